// What loads with the module: quire.node holds the command line alone, and quire_app.so
// opens libcurl, eSpeak NG, PortAudio and libcrypto only when they are first used.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = join(root, 'build');

// The shared objects a file names as needed (its DT_NEEDED entries).
function needed(file) {
  const out = execFileSync('readelf', ['-d', file], { encoding: 'utf8' });
  return [...out.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]);
}

test('quire.node needs only the C and C++ runtimes', () => {
  const libs = needed(join(build, 'quire.node'));
  for (const lib of libs) {
    assert.match(lib, /^(libstdc\+\+|libm|libgcc_s|libc)\.so/, `quire.node needs ${lib}`);
  }
});

test('quire_app.so does not load libcurl, eSpeak NG, PortAudio or libcrypto with itself', () => {
  const libs = needed(join(build, 'quire_app.so'));
  assert.ok(libs.some((l) => l.startsWith('libicuuc')), `it links the libraries: ${libs}`);
  for (const lib of libs) {
    assert.doesNotMatch(lib, /^lib(curl|espeak-ng|portaudio|crypto)\./, `quire_app.so needs ${lib}`);
  }
});

test('-V and a usage error never open quire_app.so', () => {
  const home = mkdtempSync(join(tmpdir(), 'quire-host-'));
  try {
    for (const [args, code] of [[['-V'], 0], [['bogus'], 2]]) {
      const r = spawnSync(process.execPath, [join(root, 'bin', 'quire.js'), ...args], {
        env: { ...process.env, HOME: home, LD_DEBUG: 'files' },
        encoding: 'utf8',
        timeout: 30000,
      });
      assert.equal(r.status, code, r.stderr.slice(-500));
      assert.ok(r.stderr.includes('quire.node'), 'the loader reports what it opens');
      assert.ok(!r.stderr.includes('quire_app.so'), `${args}: quire_app.so was opened`);
    }
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
