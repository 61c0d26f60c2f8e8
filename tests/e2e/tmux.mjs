// Drives the real program inside a detached tmux session.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { tempDir } from '../support/temp.mjs';

export { tempDir };

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

// How the reader is started from the shell.
export const launchCommand = process.env.QUIRE_E2E_LAUNCH ?? 'node bin/quire.js';

// Whether `pid` is a live process (a zombie is not).
function alive(pid) {
  try {
    process.kill(pid, 0);
  } catch {
    return false;
  }
  try {
    return !/^\d+ \(.*\) Z /.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

const pause = new Int32Array(new SharedArrayBuffer(4));
const sleepSync = (ms) => Atomics.wait(pause, 0, 0, ms);

export class TmuxSession {
  // Each session has a folder of its own (removed after the test): the home folder, unless
  // `home` is given, and the program's temporary folder (TMPDIR). The shell's prompt is
  // `prompt` for every user.
  constructor({ cols = 100, rows = 30, home, prompt = '$ ' } = {}) {
    this.socket = `quire-e2e-${process.pid}-${Math.random().toString(36).slice(2, 8)}`;
    this.name = 'e2e';
    this.dir = tempDir('quire-e2e-');
    this.home = home ?? join(this.dir, 'home');
    this.tmp = join(this.dir, 'tmp');
    this.prompt = prompt;
    mkdirSync(this.home, { recursive: true });
    mkdirSync(this.tmp);
    this.tmux('new-session', '-d', '-s', this.name, '-x', String(cols), '-y', String(rows),
      '-e', `HOME=${this.home}`, '-e', `TMPDIR=${this.tmp}`, '-c', root,
      // (bash drops PS1 from the environment of a shell that is not interactive, such as
      // the one tmux starts the command with: env hands it to the interactive one)
      `env PS1='${prompt}' bash --norc --noprofile`);
    this.tmux('set-option', '-t', this.name, 'status', 'off');
    this.socketPath = this.tmux('display-message', '-p', '#{socket_path}').trim();
  }

  tmux(...args) {
    return execFileSync('tmux', ['-L', this.socket, ...args], { encoding: 'utf8' });
  }

  // Types a line into the shell.
  type(line) {
    this.tmux('send-keys', '-t', this.name, '-l', line);
    this.tmux('send-keys', '-t', this.name, 'Enter');
  }

  keys(...keys) {
    this.tmux('send-keys', '-t', this.name, ...keys);
  }

  screen() {
    return this.tmux('capture-pane', '-p', '-t', this.name);
  }

  // Starts the reader from the shell: `${env} ${launchCommand} ${args} ${redirect}` followed
  // by `echo "exit=$?"` (unless `echoExit` is false), after `clear` when asked. With `log`,
  // everything the pane shows is appended to that file from then on. Waits for `ready` on
  // screen, then `settleMs`.
  async launch(args = '', { ready, env = '', redirect = '', clear = false, echoExit = true, log,
    timeoutMs = 120000, settleMs = 0 } = {}) {
    if (log) this.tmux('pipe-pane', '-o', '-t', this.name, `cat >> '${log}'`);
    const command = [clear ? 'clear;' : '', env, launchCommand, args, redirect].filter(Boolean).join(' ');
    this.type(echoExit ? `${command}; echo "exit=$?"` : command);
    if (ready !== undefined) await this.waitForText(ready, timeoutMs);
    if (settleMs) await sleep(settleMs);
  }

  // Quits with `key` ('q', 'Q', 'C-c', ...) and waits for the main screen and "exit=0".
  async quit(key = 'q', timeoutMs = 30000) {
    this.keys(key);
    await this.waitFor((x) => !x.alternateScreen(), 'the main screen', timeoutMs);
    await this.waitForText('exit=0', timeoutMs);
  }

  // The pid of the program the shell in the pane started, or null when none runs.
  programPid() {
    const shell = this.tmux('display-message', '-p', '-t', this.name, '#{pane_pid}').trim();
    let out = '';
    try {
      out = execFileSync('ps', ['--ppid', shell, '-o', 'pid='], { encoding: 'utf8' }).trim();
    } catch {
      // ps exits 1 when the shell has no child
    }
    return out ? Number(out.split('\n')[0]) : null;
  }

  alternateScreen() {
    return this.tmux('display-message', '-p', '-t', this.name, '#{alternate_on}').trim() === '1';
  }

  async waitFor(predicate, what, timeoutMs = 60000) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      if (predicate(this)) return;
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}; screen:\n${this.screen()}`);
      await sleep(100);
    }
  }

  async waitForText(text, timeoutMs) {
    await this.waitFor((s) => s.screen().includes(text), JSON.stringify(text), timeoutMs);
  }

  // The shells of the panes and what they started.
  processes() {
    let shells = [];
    try {
      shells = this.tmux('list-panes', '-a', '-F', '#{pane_pid}').split('\n').filter(Boolean).map(Number);
    } catch {
      return [];  // the server is gone
    }
    const pids = [...shells];
    for (const shell of shells) {
      try {
        const out = execFileSync('ps', ['--ppid', String(shell), '-o', 'pid='], { encoding: 'utf8' });
        pids.push(...out.split('\n').map((l) => l.trim()).filter(Boolean).map(Number));
      } catch {
        // no child
      }
    }
    return pids;
  }

  // Ends the tmux server and waits (up to 10 s) for what ran in it to end, so that nothing
  // writes into the session's folder once it is removed; the server's socket goes too.
  kill() {
    const pids = this.processes();
    try {
      this.tmux('kill-server');
    } catch {
      // already gone
    }
    const end = Date.now() + 10000;
    while (pids.some(alive) && Date.now() < end) sleepSync(50);
    rmSync(this.socketPath, { force: true });
  }
}
