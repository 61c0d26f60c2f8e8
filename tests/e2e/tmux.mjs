// Drives the real program inside a detached tmux session.
import { execFileSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export class TmuxSession {
  constructor({ cols = 100, rows = 30, home } = {}) {
    this.socket = `quire-e2e-${process.pid}-${Math.random().toString(36).slice(2, 8)}`;
    this.name = 'e2e';
    this.home = home ?? mkdtempSync(join(tmpdir(), 'quire-e2e-home-'));
    this.tmux('new-session', '-d', '-s', this.name, '-x', String(cols), '-y', String(rows),
      '-e', `HOME=${this.home}`, '-c', root, 'bash --norc --noprofile');
    this.tmux('set-option', '-t', this.name, 'status', 'off');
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

  kill() {
    try {
      this.tmux('kill-server');
    } catch {
      // already gone
    }
  }
}
