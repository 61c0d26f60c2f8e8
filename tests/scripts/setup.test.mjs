// The set-up decisions of scripts/setup, scripts/quire and scripts/test, run on a copy of
// the scripts with fake dpkg-query, apt-get, sudo, id, npm, cmake, ninja, node and ctest on
// PATH (the machine's other commands linked beside them): which packages each command asks
// for, sudo or a message when not root, exit codes, what is configured and built, the quiet
// start, and the home-folder check of scripts/test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  statSync, symlinkSync, writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// Each fake logs its command line to $FAKE/log.
const fakes = {
  'dpkg-query': `
status=0
for p in "$@"; do
  case $p in -*) continue ;; esac
  if grep -qx -- "$p" "$FAKE/missing"; then
    echo "dpkg-query: no packages found matching $p" >&2; status=1
  else
    echo "$p install ok installed"
  fi
done
exit $status`,
  'apt-get': `
echo "apt-get $*" >>"$FAKE/log"
if [ "$1" = install ]; then
  for p in "$@"; do
    grep -vx -- "$p" "$FAKE/missing" >"$FAKE/missing.new"; mv "$FAKE/missing.new" "$FAKE/missing"
    case $p in nodejs) cp "$FAKE/debian/node" "$FAKE/bin/" ;; npm) cp "$FAKE/debian/npm" "$FAKE/bin/" ;; esac
  done
fi`,
  sudo: `echo "sudo $*" >>"$FAKE/log"; exec "$@"`,
  id: `[ "$1" = -u ] && echo "$FAKE_UID"`,
  npm: `echo "npm $*" >>"$FAKE/log"; mkdir -p node_modules`,
  cmake: `
echo "cmake $*" >>"$FAKE/log"
dir= tests=
for a in "$@"; do
  case $a in -DQUIRE_TESTS=*) tests=\${a#-DQUIRE_TESTS=} ;; esac
  [ "$prev" = -B ] && dir=$a
  prev=$a
done
mkdir -p "$dir"; : >"$dir/build.ninja"; echo "QUIRE_TESTS:BOOL=$tests" >"$dir/CMakeCache.txt"
rm -f "$FAKE/built"`,
  ninja: `
echo "ninja $*" >>"$FAKE/log"
case " $* " in
  *" -n "*) if [ -f "$FAKE/built" ]; then echo "ninja: no work to do."; else echo "[1/1] Linking"; fi ;;
  *" build.ninja ") echo "[0/2] Re-checking globbed directories..."; echo "ninja: no work to do." ;;
  *) echo "[1/1] Linking"; : >"$FAKE/built" ;;
esac`,
  node: `echo "node $*" >>"$FAKE/log"`,
  ctest: `
echo "ctest HOME=$HOME XDG_CONFIG_HOME=$XDG_CONFIG_HOME XDG_CACHE_HOME=$XDG_CACHE_HOME XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR PULSE_RUNTIME_PATH=$PULSE_RUNTIME_PATH TMPDIR=$TMPDIR" >>"$FAKE/log"
# As CTest does, its own records in the build folder.
for a in "$@"; do [ "$prev" = --test-dir ] && mkdir -p "$a/Testing/Temporary"; prev=$a; done
[ -n "$FAKE_LEAK" ] && mkdir -p "$FAKE_LEAK" && : >"$FAKE_LEAK/leaked.txt"
[ -n "$FAKE_TMP_LEAK" ] && mkdir -p "$TMPDIR/$FAKE_TMP_LEAK" && : >"$TMPDIR/$FAKE_TMP_LEAK/left.txt" &&
  chmod 555 "$TMPDIR/$FAKE_TMP_LEAK"
echo "100% tests passed, 0 tests failed out of 3"`,
};

// A machine: a copy of the scripts in a repository of its own (a clone directly under the
// home folder with `cloneInHome`), a home folder and a PATH.
function machine({ sudo = false, node = true, uid = 0, missing = [], cloneInHome = false } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'quire-setup-test-'));
  const repo = join(dir, cloneInHome ? 'home/quire' : 'repo');
  mkdirSync(join(repo, 'scripts'), { recursive: true });
  for (const s of ['setup', 'quire', 'test', 'check-format']) copyFileSync(join(root, 'scripts', s), join(repo, 'scripts', s));
  writeFileSync(join(repo, 'package-lock.json'), '{}\n');
  const bin = join(dir, 'bin');
  mkdirSync(bin);
  // Node.js and npm missing from PATH come with the Debian packages apt-get installs.
  mkdirSync(join(dir, 'debian'));
  const faked = new Set(Object.keys(fakes));
  for (const [name, body] of Object.entries(fakes)) {
    const absent = (name === 'sudo' && !sudo) || ((name === 'node' || name === 'npm') && !node);
    const file = join(absent ? join(dir, 'debian') : bin, name);
    writeFileSync(file, `#!/bin/bash\n${body}\n`);
    chmodSync(file, 0o755);
  }
  for (const d of (process.env.PATH ?? '').split(delimiter)) {
    let names = [];
    try { names = readdirSync(d); } catch { continue; }
    for (const n of names) {
      if (faked.has(n) || existsSync(join(bin, n))) continue;
      try {
        if (statSync(join(d, n)).isFile()) symlinkSync(join(d, n), join(bin, n));
      } catch { /* a dangling link */ }
    }
  }
  const home = join(dir, 'home');
  mkdirSync(home, { recursive: true });
  writeFileSync(join(dir, 'missing'), missing.map((p) => `${p}\n`).join(''));
  writeFileSync(join(dir, 'log'), '');
  const env = { PATH: bin, HOME: home, TMPDIR: dir, FAKE: dir, FAKE_UID: String(uid), LANG: 'C.UTF-8' };
  const m = {
    dir, repo, home,
    run(cmd, extraEnv = {}) {
      writeFileSync(join(dir, 'log'), '');
      const r = spawnSync(join(repo, cmd[0]), cmd.slice(1), {
        cwd: repo, env: { ...env, ...extraEnv }, encoding: 'utf8', timeout: 60000,
      });
      const log = readFileSync(join(dir, 'log'), 'utf8').split('\n').filter(Boolean);
      return { code: r.status, stdout: r.stdout, stderr: r.stderr, log };
    },
    cleanup() { rmSync(dir, { recursive: true, force: true }); },
  };
  return m;
}

// Runs `body` with a new machine, removed afterwards.
function withMachine(options, body) {
  const m = machine(options);
  try {
    body(m);
  } finally {
    m.cleanup();
  }
}

// The packages of the `apt-get install` in the log, sorted; null when nothing was installed.
function installed(log) {
  const line = log.find((l) => / ?apt-get install /.test(l) && !l.startsWith('sudo '));
  if (!line) return null;
  return line.replace(/^.*apt-get install -y -q /, '').split(' ').sort();
}

const some = ['libtermkey-dev', 'libgtest-dev', 'tmux', 'hyperfine', 'libbenchmark-dev'];

const cases = [
  { name: 'scripts/quire as root installs only what running needs',
    cmd: ['scripts/quire', 'history'], missing: some,
    code: 0, packages: ['libtermkey-dev'], tests: 'OFF', target: 'quire.node', starts: true },
  { name: 'scripts/setup test adds the test tools and builds everything',
    cmd: ['scripts/setup', 'test'], missing: some,
    code: 0, packages: ['libgtest-dev', 'libtermkey-dev', 'tmux'], tests: 'ON', target: 'all' },
  { name: 'scripts/setup bench adds the benchmark tools',
    cmd: ['scripts/setup', 'bench'], missing: some,
    code: 0, packages: ['hyperfine', 'libbenchmark-dev', 'libtermkey-dev'], tests: 'OFF', target: 'quire.node' },
  { name: 'scripts/quire as a user with sudo installs through sudo',
    cmd: ['scripts/quire'], missing: some, uid: 1000, sudo: true,
    code: 0, packages: ['libtermkey-dev'], viaSudo: true, tests: 'OFF', target: 'quire.node', starts: true },
  { name: 'scripts/quire as a user without sudo names the packages and the command, and stops',
    cmd: ['scripts/quire'], missing: some, uid: 1000,
    code: 1, packages: null, message: ['libtermkey-dev'] },
  { name: 'scripts/test as a user without sudo names the run and test packages, and fails',
    cmd: ['scripts/test'], missing: some, uid: 1000,
    code: 1, packages: null, message: ['libtermkey-dev', 'libgtest-dev', 'tmux'], summary: '0 passed, 1 failed' },
  { name: 'a user without sudo who has every package needs no root',
    cmd: ['scripts/quire'], missing: [], uid: 1000,
    code: 0, packages: null, tests: 'OFF', target: 'quire.node', starts: true },
  { name: 'Node.js and npm missing from PATH are installed from Debian',
    cmd: ['scripts/setup'], missing: [], node: false,
    code: 0, packages: ['nodejs', 'npm'], tests: 'OFF', target: 'quire.node' },
  { name: 'scripts/setup --no-build fuzz adds clang 19 and builds nothing',
    cmd: ['scripts/setup', '--no-build', 'fuzz'], missing: [...some, 'clang-19'],
    code: 0, packages: ['clang-19', 'libtermkey-dev'], npmOnly: true },
  { name: 'an unknown purpose is a usage error',
    cmd: ['scripts/setup', 'tset'], missing: some,
    code: 2, packages: null, usage: true },
];

for (const c of cases) {
  test(`set-up: ${c.name}`, () => {
    withMachine(c, (m) => {
      const r = m.run(c.cmd);
      const what = `${c.cmd.join(' ')}\nstderr: ${r.stderr}\nlog:\n${r.log.join('\n')}`;
      assert.equal(r.code, c.code, what);
      assert.deepEqual(installed(r.log), c.packages, what);
      if (c.packages) {
        const update = r.log.findIndex((l) => /apt-get update/.test(l));
        assert.ok(update >= 0 && update < r.log.findIndex((l) => /apt-get install/.test(l)), 'update first');
        assert.equal(r.log.some((l) => l.startsWith('sudo ')), Boolean(c.viaSudo), what);
        if (c.viaSudo) assert.ok(r.log.some((l) => /^sudo env .*apt-get install -y -q libtermkey-dev$/.test(l)), what);
      }
      assert.doesNotMatch(r.stderr + r.stdout, /command not found/);
      if (c.message) {
        const sorted = [...c.message];
        for (const p of sorted) assert.match(r.stderr, new RegExp(`missing: .*\\b${p}\\b`), what);
        const cmd = r.stderr.match(/apt-get install (.*)$/m);
        assert.ok(cmd, `the command to run as root: ${r.stderr}`);
        assert.deepEqual(cmd[1].split(' ').sort(), sorted.sort(), 'exactly the missing packages');
        assert.ok(!r.log.some((l) => /apt-get/.test(l)), 'nothing was tried');
      }
      if (c.summary) assert.match(r.stdout, new RegExp(`^${c.summary}$`, 'm'));
      if (c.usage) assert.match(r.stderr, /unknown purpose 'tset' \(known: .*\btest\b.*\)/);
      if (c.tests) {
        assert.ok(r.log.some((l) => l.startsWith('cmake ') && l.includes(`-DQUIRE_TESTS=${c.tests}`)), what);
        const builds = r.log.filter((l) => l.startsWith('ninja ') && !/ -n | build\.ninja$/.test(l));
        assert.equal(builds.length, 1, what);
        assert.ok(builds[0].endsWith(` ${c.target}`), what);
      } else if (c.npmOnly) {
        // The npm packages are set up (the fuzz build needs them), nothing is built.
        assert.ok(r.log.some((l) => /^npm ci /.test(l)), what);
        assert.ok(!r.log.some((l) => /^(cmake|ninja) /.test(l)), `nothing built\n${what}`);
      } else {
        assert.ok(!r.log.some((l) => /^(cmake|ninja|npm) /.test(l)), `no build after a failed set-up\n${what}`);
      }
      const started = r.log.filter((l) => l.startsWith('node '));
      if (c.starts) {
        assert.deepEqual(started, [`node ${m.repo}/bin/quire.js ${c.cmd.slice(1).join(' ')}`.trimEnd()]);
      } else {
        assert.deepEqual(started, []);
      }
    });
  });
}

test('set-up: a start with nothing to rebuild prints nothing; the tests get added to a run-only build', () => {
  withMachine({}, (m) => {
    let r = m.run(['scripts/quire']);
    assert.equal(r.code, 0, r.stderr);
    assert.ok(r.log.some((l) => l.startsWith('npm ci ')), 'npm packages on first use');
    assert.match(r.stderr, /\[1\/1\] Linking/, 'the first build shows its progress');

    r = m.run(['scripts/quire', 'quick']);
    assert.equal(r.code, 0, r.stderr);
    assert.equal(r.stderr + r.stdout, '', 'nothing printed before the reader starts');
    assert.ok(!r.log.some((l) => /^(npm|cmake) /.test(l)), r.log.join('\n'));
    assert.deepEqual(r.log.filter((l) => l.startsWith('node ')), [`node ${m.repo}/bin/quire.js quick`]);

    // A build folder configured for running alone gets the tests when they are wanted,
    // and keeps them for the next start.
    r = m.run(['scripts/setup', 'test']);
    assert.equal(r.code, 0, r.stderr);
    assert.ok(r.log.some((l) => l.startsWith('cmake ') && l.includes('-DQUIRE_TESTS=ON')), r.log.join('\n'));
    r = m.run(['scripts/quire']);
    assert.ok(!r.log.some((l) => l.startsWith('cmake ')), r.log.join('\n'));
    assert.equal(readFileSync(join(m.repo, 'build', 'CMakeCache.txt'), 'utf8').trim(), 'QUIRE_TESTS:BOOL=ON');
  });
});

test('scripts/test runs the suites with home, XDG and PulseAudio folders of its own, and removes them', () => {
  withMachine({}, (m) => {
    const r = m.run(['scripts/test']);
    assert.equal(r.code, 0, `${r.stdout}\n${r.stderr}`);
    assert.match(r.stdout, /^3 passed, 0 failed$/m);
    const line = r.log.find((l) => l.startsWith('ctest '));
    const vars = Object.fromEntries(line.slice(6).split(' ').map((kv) => kv.split('=')));
    for (const [k, v] of Object.entries(vars)) {
      assert.ok(v.startsWith(m.dir + '/'), `${k}=${v} is a temporary folder`);
      assert.ok(!v.startsWith(m.home), `${k}=${v} is outside the home folder`);
      assert.ok(!existsSync(v), `${k}=${v} is removed after the run`);
    }
    assert.equal(new Set(Object.values(vars)).size, Object.keys(vars).length, 'one folder each');
    assert.deepEqual(readdirSync(m.home), [], 'the home folder is as it was');
  });
});

test('scripts/test fails the run when a suite wrote into the real home folder', () => {
  for (const leak of ['.novel', '.config/pulse']) {
    withMachine({}, (m) => {
      const r = m.run(['scripts/test'], { FAKE_LEAK: join(m.home, leak) });
      assert.equal(r.code, 1, `${r.stdout}\n${r.stderr}`);
      assert.match(r.stdout, /changed the home folder/);
      assert.match(r.stdout, new RegExp(`> f ${leak}/leaked\\.txt`), r.stdout);
      assert.match(r.stdout, /^3 passed, 1 failed$/m);
    });
  }
});

test('scripts/test in a clone directly under the home folder passes its home check', () => {
  withMachine({ cloneInHome: true }, (m) => {
    for (const run of ['first', 'second']) {
      const r = m.run(['scripts/test']);
      assert.equal(r.code, 0, `${run}: ${r.stdout}\n${r.stderr}`);
      assert.match(r.stdout, /^3 passed, 0 failed$/m, run);
    }
    assert.ok(existsSync(join(m.repo, 'build', 'Testing')), 'the build folder was written');
  });
});

// (left read-only: the run folder still goes)
test('scripts/test fails the run when a suite left something in its TMPDIR, and names it', () => {
  withMachine({}, (m) => {
    const r = m.run(['scripts/test'], { FAKE_TMP_LEAK: 'quire-e2e-home-x' });
    assert.equal(r.code, 1, `${r.stdout}\n${r.stderr}`);
    assert.match(r.stdout, /left these in its temporary folder/);
    assert.match(r.stdout, /^d quire-e2e-home-x$/m, r.stdout);
    assert.match(r.stdout, /^f quire-e2e-home-x\/left\.txt$/m, r.stdout);
    assert.match(r.stdout, /^3 passed, 1 failed$/m);
    assert.deepEqual(readdirSync(m.dir).filter((n) => n.startsWith('quire-test.')), [], 'the run folder is removed');
  });
});

test('the real scripts/quire prints nothing but what the reader prints once set up', () => {
  const env = { ...process.env };
  const first = spawnSync(join(root, 'scripts', 'setup'), [], { cwd: root, env, encoding: 'utf8' });
  assert.equal(first.status, 0, first.stderr);
  const r = spawnSync(join(root, 'scripts', 'quire'), ['--version'], { cwd: root, env, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stderr, '');
  assert.match(r.stdout, /^\S+ \d+\.\d+\.\d+\n$/);
});
