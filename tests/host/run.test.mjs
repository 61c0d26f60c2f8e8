// The contract of the module's `run` export and the launcher's exit codes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, rmSync, writeFileSync, statSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { tempDir } from '../support/temp.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const launcher = join(root, 'bin', 'quire.js');
const modulePath = join(root, 'build', 'quire.node');

// Removed after the test.
function freshHome() {
  return tempDir('quire-host-');
}

// Runs a snippet in a child node whose HOME is a fresh folder.
function node(args, { home = freshHome(), input } = {}) {
  const r = spawnSync(process.execPath, args, {
    env: { ...process.env, HOME: home },
    encoding: 'utf8',
    input,
    timeout: 30000,
  });
  return { ...r, home };
}

test('the module exports exactly run', () => {
  const require = createRequire(import.meta.url);
  const q = require(modulePath);
  assert.deepEqual(Object.keys(q), ['run']);
  assert.equal(typeof q.run, 'function');
  assert.equal(q.run.name, 'run');
});

test('synchronous argument errors', () => {
  const require = createRequire(import.meta.url);
  const { run } = require(modulePath);
  const cases = [
    [() => run('x'), /^Given napi value is not an array$/],
    [() => run(), /^Given napi value is not an array$/],
    [() => run({ length: 1 }), /^Given napi value is not an array$/],
    [() => run([1]), /^Failed to convert element 0 to a string: it is number 1$/],
    [() => run(['quire', null]), /^Failed to convert element 1 to a string: it is null$/],
    [() => run(['quire', 'local', undefined]), /^Failed to convert element 2 to a string: it is undefined$/],
  ];
  for (const [call, message] of cases) {
    assert.throws(call, (err) => message.test(err.message), String(call));
  }
});

test('clear resolves to undefined, twice, and leaves no data directory', () => {
  const script = `
    const { run } = require(${JSON.stringify(modulePath)});
    const p = run(['quire', 'clear']);
    let settled = false;
    p.then(() => { settled = true; });
    // The promise is returned before the invocation has ended.
    console.log('pending', p instanceof Promise, settled);
    p.then((v) => { console.log('first', v === undefined); return run(['quire', 'clear']); })
     .then((v) => console.log('second', v === undefined))
     .catch((e) => console.log('rejected', e.message));
  `;
  const home = freshHome();
  writeFileSync(join(home, 'marker'), '');
  const r = node(['-e', script], { home });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /pending true false/);
  assert.match(r.stdout, /first true/);
  assert.match(r.stdout, /second true/);
  assert.equal(existsSync(join(home, '.novel')), false);
  rmSync(home, { recursive: true, force: true });
});

test('clear rejects with the file-system error when the data path cannot be deleted', () => {
  // ".novel" inside a folder whose entries cannot be removed: make ".novel" a file inside a
  // read-only bind is not portable, so use a path whose parent is a file instead.
  const home = join(freshHome(), 'file-not-folder');
  writeFileSync(home, '');
  const script = `
    require(${JSON.stringify(modulePath)}).run(['quire', 'clear'])
      .then(() => console.log('resolved'), (e) => console.log('rejected:' + e.message));
  `;
  const r = node(['-e', script], { home });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'rejected:Not a directory (os error 20)\n');
});

test('launcher: help and version exit 0, usage errors exit 2', () => {
  // The about text opens the help, and the subcommands follow it.
  const about = /^\n(.{40}\n){6} {44}\n  终端小说阅读器 \(Terminal reader for novel\)\n[\s\S]*star，谢谢！\n[\s\S]*quick, -q[\s\S]*history, -H/;
  const cases = [
    [['-V'], 0, /^quire 0\.8\.2\n$/, 'stdout'],
    [['--version'], 0, /^quire 0\.8\.2\n$/, 'stdout'],
    [['--help'], 0, about, 'stdout'],
    [['-h'], 0, about, 'stdout'],
    [['help'], 0, about, 'stdout'],
    [['help', 'local'], 0, /PATH[\s\S]*小说文件夹路径/, 'stdout'],
    [['bogus'], 2, /Usage: quire[\s\S]*--help/, 'stderr'],
    [['local', 'a', 'b'], 2, /Usage: quire[\s\S]*--help/, 'stderr'],
  ];
  for (const [args, code, pattern, stream] of cases) {
    const r = node([launcher, ...args]);
    assert.equal(r.status, code, `${args}: ${r.stderr}`);
    assert.match(r[stream], pattern, args.join(' '));
    const other = stream === 'stdout' ? r.stderr : r.stdout;
    assert.equal(other, '', `${args}: nothing else is printed`);
    assert.equal(existsSync(join(r.home, '.novel')), false, 'parsing touches no files');
  }
});

test('help output is complete when piped (flushed before exit)', () => {
  const r = node([launcher, '--help']);
  assert.equal(r.status, 0);
  assert.match(r.stdout, /如果您觉得还不错，请考虑给项目点个 star，谢谢！/);
  assert.match(r.stdout, /history, -H/);
});

test('without a terminal the promise is rejected with "failed to initialize terminal"', () => {
  // setsid: no controlling terminal, so neither standard input nor /dev/tty is a terminal.
  const home = freshHome();
  const r = spawnSync('setsid', ['-w', process.execPath, launcher], {
    env: { ...process.env, HOME: home },
    encoding: 'utf8',
    input: '',
    timeout: 30000,
  });
  assert.equal(r.status, 1, r.stderr);
  assert.match(r.stderr, /failed to initialize terminal/);
  assert.equal(existsSync(join(home, '.novel', 'history.json')), false);
});
