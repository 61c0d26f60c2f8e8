// The home page in a real terminal: loading screen, title, menu keys, shortcut panel, Q.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';

// The screen with colours, one string per row.
function colouredRows(s) {
  return s.tmux('capture-pane', '-p', '-e', '-t', s.name).split('\n');
}

// The SGR parameters in force where `text` starts on its row.
function sgrBefore(s, text) {
  const row = colouredRows(s).find((r) => r.includes(text));
  assert.ok(row, `no row with ${text}`);
  const head = row.slice(0, row.indexOf(text));
  const sgrs = [...head.matchAll(/\x1b\[([0-9;]*)m/g)].map((m) => m[1]);
  return sgrs.length ? sgrs[sgrs.length - 1] : '';
}

const highlighted = (s, text) => /(^|;)94(;|$)/.test(sgrBefore(s, text));

const startHome = (s, log) => s.launch('', { ready: '本地小说', log, settleMs: 200 });

test('home page: loading text, large title, menu keys, shortcut panel and Q', async () => {
  const s = new TmuxSession({ cols: 100, rows: 30 });
  const log = join(tempDir('quire-e2e-log-'), 'out.bin');
  try {
    await startHome(s, log);
    const raw = readFileSync(log).toString('utf8');
    const loadingAt = raw.indexOf('加载缓存中...');
    assert.ok(loadingAt >= 0, 'the loading text was drawn');
    assert.ok(loadingAt < raw.lastIndexOf('本地小说'), 'before the home page');

    const screen = s.screen();
    assert.match(screen, /██/, 'the large title');
    assert.ok(screen.indexOf('██') < screen.indexOf('终端小说阅读器 (Terminal reader for novel)'));
    for (const entry of ['本地小说', '网络小说', '历史记录', '主题设置']) assert.ok(screen.includes(entry), entry);
    assert.ok(highlighted(s, '本地小说'), '本地小说 is highlighted');
    assert.ok(!highlighted(s, '网络小说'));

    const steps = [['j', '网络小说'], ['J', '网络小说'], ['j', '历史记录'], ['k', '网络小说'], ['K', '网络小说'],
      ['Down', '历史记录'], ['Up', '网络小说']];
    for (const [key, want] of steps) {
      s.keys(key);
      await s.waitFor((x) => highlighted(x, want), `${key} highlights ${want}`, 30000);
      for (const other of ['本地小说', '网络小说', '历史记录', '主题设置']) {
        if (other !== want) assert.ok(!highlighted(s, other), `${key}: ${other} not highlighted`);
      }
    }

    s.keys('i');
    await s.waitForText('选择下一个', 30000);
    for (const key of ['Enter', 'j', 'b']) {
      s.keys(key);
      await sleep(300);
      assert.ok(s.screen().includes('选择下一个'), `${key} leaves the panel open`);
    }
    s.keys('i');
    await s.waitFor((x) => !x.screen().includes('选择下一个'), 'the panel to close', 30000);
    assert.ok(highlighted(s, '网络小说'), 'keys behind the panel did nothing');

    // The global keys stay on under the panel: Q quits from it.
    s.keys('i');
    await s.waitForText('选择下一个', 30000);
    s.keys('Q');
    await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
    await s.waitForText('exit=0', 30000);
    // Nothing changed, so nothing was written.
    assert.ok(!existsSync(join(s.home, '.novel', 'history.json')));
    assert.ok(!existsSync(join(s.home, '.novel', 'theme.json')));
  } finally {
    s.kill();
  }
});

test('a malformed history.json shows the error dialog; Esc does nothing and q quits', async () => {
  const home = tempDir('quire-e2e-home-');
  mkdirSync(join(home, '.novel'));
  writeFileSync(join(home, '.novel', 'history.json'), '{"local_path": null, "histories": [}');
  const s = new TmuxSession({ cols: 100, rows: 30, home });
  try {
    await s.launch('', { ready: '按q退出' });
    const screen = s.screen();
    assert.match(screen, /错误/);
    // The file, the place and the parser's message, wrapped inside the dialog, and the
    // offer to move the file aside.
    const flat = screen.replace(/[│\s]+/g, '');
    assert.match(flat, /history\.json第1行第36列:.*unexpected'}'/);
    assert.match(flat, /按r将此文件改名为history\.json\.bad-<时间>并继续，按q退出/);
    s.keys('Escape');
    await sleep(400);
    assert.ok(s.alternateScreen() && s.screen().includes('按q退出'), 'Esc does nothing');
    s.keys('Q');
    await sleep(400);
    assert.ok(s.screen().includes('按q退出'), 'upper-case Q does nothing in the error dialog');
    s.keys('q');
    await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
    await s.waitForText('exit=0', 30000);
    assert.equal(readFileSync(join(home, '.novel', 'history.json'), 'utf8'), '{"local_path": null, "histories": [}');
    assert.ok(!existsSync(join(home, '.novel', 'theme.json')));
  } finally {
    s.kill();
  }
});

test('quick with a local entry first leaves the home page; B comes back and Ctrl+C ends', async () => {
  const home = tempDir('quire-e2e-home-');
  mkdirSync(join(home, '.novel'));
  const history = JSON.stringify({
    local_path: null,
    histories: [['/books/first.txt', { type: 'Local', current_chapter: '第一章',
      last_read_at: '2024-05-01T08:30:00+08:00', percent: 0.0, title: 'first.txt' }]],
  }, null, 2);
  writeFileSync(join(home, '.novel', 'history.json'), history);
  const s = new TmuxSession({ cols: 100, rows: 30, home });
  const log = join(tempDir('quire-e2e-log-'), 'out.bin');
  try {
    await s.launch('quick', { log });
    // Loading has ended once its text was drawn and then taken off the screen.
    await s.waitFor((x) => x.alternateScreen() && readFileSync(log).toString('utf8').includes('加载缓存中...') &&
      !x.screen().includes('加载缓存中...'), 'the end of the loading screen', 120000);
    assert.ok(!s.screen().includes('本地小说'), 'the home page is not shown');
    s.keys('b');
    await s.waitForText('本地小说', 30000);
    s.keys('C-c');
    await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
    await s.waitForText('exit=0', 30000);
    assert.equal(readFileSync(join(home, '.novel', 'history.json'), 'utf8'), history);
  } finally {
    s.kill();
  }
});
