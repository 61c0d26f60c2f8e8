// Hostile input at the edges: storms of escape bytes end at the Ctrl+C with the terminal
// restored, and stored files that are not regular files never hold up the start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, symlinkSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { TmuxSession } from './tmux.mjs';

// A small seeded generator (mulberry32), so that a failing seed can be replayed.
function generator(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Random escape, CSI, OSC, DCS, APC, PM and SOS pieces, whole or cut off, as bytes. The
// strings hold b, g and q; no CSI ends in u, which reports a key by its code.
function storm(seed) {
  const rnd = generator(seed);
  const pick = (s) => s[Math.floor(rnd() * s.length)];
  const some = (s, most) => Array.from({ length: Math.floor(rnd() * (most + 1)) }, () => pick(s)).join('');
  const params = '0123456789;:<=>?';
  const intermediates = ' !"#$%&\'()*+,-./';
  const content = 'bgqBGQjkiIhl0123456789;=/+ ?$[]';
  const bytes = [];
  const add = (text) => { for (const ch of text) bytes.push(ch.charCodeAt(0)); };
  for (let i = 0; i < 60; i++) {
    switch (Math.floor(rnd() * 8)) {
      case 0: add('\x1b'); break;
      case 1: add('\x1b[' + some(params, 6) + pick('ABCDHFPQRSZmhlJKrtcnsx~')); break;
      case 2: add('\x1b[' + some(params, 3) + some(intermediates, 2) + pick('ABCDEFHPQRSZmpqy')); break;
      case 3: add('\x1b[' + some(params, 4)); break;
      case 4: add('\x1b' + pick(']P_^X') + some(content, 30) + (rnd() < 0.5 ? '\x07' : '\x1b\\')); break;
      case 5: add('\x1b' + pick(']P_^X') + some(content, 10)); break;
      case 6: add('\x1b' + pick('O[]PX')); break;
      default: bytes.push([0x07, 0x18, 0x9b, 0x9d][Math.floor(rnd() * 4)]);
    }
  }
  return bytes;
}

const hex = (bytes) => bytes.map((b) => b.toString(16).padStart(2, '0'));

async function restoredShell(s) {
  s.type('stty -a | tr " " "\\n" | grep -xE -- "-?(icanon|echo)" | tr "\\n" " "; echo END');
  await s.waitFor((x) => /^-?icanon -?echo END/m.test(x.screen()), 'the stty output', 30000);
  return /^icanon echo END/m.test(s.screen());
}

test('20 storms of escape bytes each end at the final Ctrl+C with the terminal restored', async () => {
  const seeds = Array.from({ length: 20 }, (_, i) => 1000 + i);
  const outcomes = await Promise.all(seeds.map(async (seed) => {
    const s = new TmuxSession({ cols: 80, rows: 24 });
    try {
      await s.launch('', { ready: '本地小说' });
      const bytes = hex(storm(seed));
      for (let at = 0; at < bytes.length; at += 64) s.tmux('send-keys', '-t', s.name, '-H', ...bytes.slice(at, at + 64));
      // Still running: nothing in the storm was a quitting key.
      await new Promise((r) => setTimeout(r, 300));
      if (!s.alternateScreen() || s.screen().includes('exit=')) return `seed ${seed}: ended before the Ctrl+C`;
      s.keys('C-c');
      await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
      await s.waitForText('exit=0', 30000);
      if (!(await restoredShell(s))) return `seed ${seed}: the terminal was not restored`;
      return null;
    } catch (e) {
      return `seed ${seed}: ${e.message}`;
    } finally {
      s.kill();
    }
  }));
  assert.deepEqual(outcomes.filter((o) => o !== null), []);
});

test('a FIFO or a link to /dev/zero as a stored file never holds up the start', async () => {
  const cases = [
    { file: 'history.json', fifo: true, shows: 'regular file but a FIFO' },
    { file: 'theme.json', fifo: true, shows: '本地小说' },
    { file: 'theme.json', fifo: false, shows: '本地小说' },
  ];
  await Promise.all(cases.map(async (c) => {
    const s = new TmuxSession({ cols: 120, rows: 30 });
    try {
      const dir = join(s.home, '.novel');
      mkdirSync(dir);
      if (c.fifo) execFileSync('mkfifo', [join(dir, c.file)]);
      else symlinkSync('/dev/zero', join(dir, c.file));
      await s.launch('', { ready: c.shows });
      s.keys(c.shows === '本地小说' ? 'C-c' : 'q');
      await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
      await s.waitForText('exit=0', 30000);
    } finally {
      s.kill();
    }
  }));
});
