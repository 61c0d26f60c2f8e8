// `npm pack` and a global install of what it gives, into a temporary prefix with a
// temporary npm cache (the dependencies come from the npm registry): the package carries
// the built module and no install script of its own, installs with --ignore-scripts with
// the speech runtime in place, and its `quire` command starts. The runtime's own install
// script, which downloads, is not needed: when it fails the install still succeeds without
// the runtime, and a failed install leaves no `quire` command behind.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  existsSync, lstatSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const { version } = JSON.parse(readFileSync(join(root, 'package.json'), 'utf8'));
let dir;
let tarball;

function npm(args, { env = {}, cache = join(dir, 'cache') } = {}) {
  return spawnSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], {
    cwd: dir,
    encoding: 'utf8',
    timeout: 240000,
    env: {
      ...process.env,
      HOME: join(dir, 'home'),
      npm_config_cache: cache,
      npm_config_update_notifier: 'false',
      ...env,
    },
  });
}

function install(prefix, extra = [], options = {}) {
  return npm(['install', '-g', '--prefix', join(dir, prefix), ...extra, tarball], options);
}

function quire(prefix, args) {
  return spawnSync(join(dir, prefix, 'bin', 'quire'), args, {
    encoding: 'utf8',
    timeout: 30000,
    env: { ...process.env, HOME: join(dir, 'home') },
  });
}

before(() => {
  dir = mkdtempSync(join(tmpdir(), 'quire-npm-'));
  mkdirSync(join(dir, 'home'));
  const packed = npm(['pack', root, '--pack-destination', dir, '--json']);
  assert.equal(packed.status, 0, packed.stderr);
  const [info] = JSON.parse(packed.stdout);
  tarball = join(dir, info.filename);
  assert.equal(info.filename, `quire-${version}.tgz`);
  assert.deepEqual(info.files.map((f) => f.path).sort(),
    ['README.md', 'bin/quire.js', 'build/quire.node', 'build/quire_app.so', 'package.json']);
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the package runs no install script of its own', () => {
  const r = spawnSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  const pkg = JSON.parse(r.stdout);
  for (const name of ['preinstall', 'install', 'postinstall', 'prepare']) {
    assert.equal(pkg.scripts?.[name], undefined, name);
  }
  assert.deepEqual(pkg.bin, { quire: 'bin/quire.js' });
});

test('installed with --ignore-scripts, quire starts and the speech runtime is in place', () => {
  const r = install('prefix', ['--ignore-scripts', '--prefer-offline']);
  assert.equal(r.status, 0, r.stderr);
  const v = quire('prefix', ['--version']);
  assert.equal(v.status, 0, v.stderr);
  assert.equal(v.stdout, `quire ${version}\n`);
  // Where the module looks for it: node_modules/onnxruntime-node beside the package.
  const bin = join(dir, 'prefix', 'lib', 'node_modules', 'quire', 'node_modules', 'onnxruntime-node', 'bin');
  const found = readdirSync(bin).filter((napi) =>
    existsSync(join(bin, napi, 'linux', process.arch, 'libonnxruntime.so.1')));
  assert.ok(found.length > 0, `no libonnxruntime.so.1 under ${bin}`);
});

test('the runtime\'s failing download does not fail the install nor leave a dangling quire', () => {
  // Its script downloads through this proxy, which refuses every connection.
  const r = install('prefix-scripts', ['--prefer-offline'], {
    env: { GLOBAL_AGENT_HTTPS_PROXY: 'http://127.0.0.1:9', ONNXRUNTIME_NODE_INSTALL: 'cuda12' },
  });
  assert.equal(r.status, 0, r.stderr);
  const v = quire('prefix-scripts', ['--version']);
  assert.equal(v.status, 0, v.stderr);
  assert.equal(v.stdout, `quire ${version}\n`);
});

test('a failed install leaves no quire command', () => {
  // The package cut off halfway through its module.
  const whole = readFileSync(tarball);
  const cut = join(dir, `quire-${version}-cut.tgz`);
  writeFileSync(cut, whole.subarray(0, Math.floor(whole.length / 2)));
  const r = npm(['install', '-g', '--prefix', join(dir, 'prefix-failed'), '--ignore-scripts',
    '--prefer-offline', cut]);
  assert.notEqual(r.status, 0);
  const link = join(dir, 'prefix-failed', 'bin', 'quire');
  assert.throws(() => lstatSync(link), /ENOENT/, `${link} was left behind`);
});
