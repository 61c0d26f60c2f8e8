// Temporary folders for the node suites: each is made under the temporary folder ($TMPDIR)
// and removed after the test that made it, passed or failed (folders made outside a test
// go when the process exits).
import { afterEach } from 'node:test';
import { chmodSync, lstatSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const made = new Set();

// A fresh folder named `<prefix>XXXXXX`.
export function tempDir(prefix = 'quire-test-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  made.add(dir);
  return dir;
}

// Removes `path` and all it holds, folders a test made read-only included; links are
// removed, never followed.
export function removeTree(path) {
  const open = (p) => {
    let st;
    try {
      st = lstatSync(p);
    } catch {
      return;
    }
    if (!st.isDirectory()) return;
    try {
      chmodSync(p, st.mode | 0o700);
    } catch {
      // not ours: the removal says so
    }
    let names = [];
    try {
      names = readdirSync(p);
    } catch {
      // unreadable: the removal says so
    }
    for (const name of names) open(join(p, name));
  };
  open(path);
  rmSync(path, { recursive: true, force: true, maxRetries: 5 });
}

// Removes every folder made so far.
export function removeTempDirs() {
  for (const dir of made) {
    removeTree(dir);
    made.delete(dir);
  }
}

afterEach(removeTempDirs);
process.on('exit', removeTempDirs);
