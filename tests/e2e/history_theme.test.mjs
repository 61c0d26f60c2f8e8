// The history page and the theme settings in a real terminal, with the files on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';

// A fixed zone eight hours east of UTC, so local times are known.
const tz = 'TZ=CST-8';

function newHome(files = {}) {
  const home = tempDir('quire-e2e-home-');
  mkdirSync(join(home, '.novel'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(home, '.novel', name), text);
  return home;
}

const readJson = (home, name) => JSON.parse(readFileSync(join(home, '.novel', name), 'utf8'));

// The foreground colour code in force where `text` starts on its row (39 for the
// default), following every SGR sequence before it on that row.
function fgBefore(s, text) {
  const row = s.tmux('capture-pane', '-p', '-e', '-t', s.name).split('\n').find((r) => r.includes(text));
  assert.ok(row, `no row with ${text}`);
  let fg = 39;
  for (const m of row.slice(0, row.indexOf(text)).matchAll(/\x1b\[([0-9;]*)m/g)) {
    const p = m[1] === '' ? [0] : m[1].split(';').map(Number);
    for (let i = 0; i < p.length; i++) {
      if (p[i] === 0 || p[i] === 39) fg = 39;
      else if ((p[i] >= 30 && p[i] <= 37) || (p[i] >= 90 && p[i] <= 97)) fg = p[i];
      else if (p[i] === 38) { fg = p.slice(i, i + (p[i + 1] === 5 ? 3 : 5)).join(';'); i += p[i + 1] === 5 ? 2 : 4; }
      else if (p[i] === 48) i += p[i + 1] === 5 ? 2 : 4;
    }
  }
  return fg;
}
const hasFg = (s, text, code) => fgBefore(s, text) === code;

const start = (s, args, ready, log) => s.launch(args, { env: tz, ready, log, settleMs: 150 });

function historyOf(n) {
  const histories = [];
  for (let i = 1; i <= n; i++) {
    histories.push([`/books/novel${i}.txt`, {
      type: 'Local', current_chapter: `第${i}章`, last_read_at: `2024-05-0${i}T21:05:00Z`,
      percent: i === 1 ? 12.5 : 40, title: `novel${i}.txt`,
    }]);
  }
  return JSON.stringify({ local_path: null, histories }, null, 2);
}

test('history page: empty, entries, delete with confirmation, back home', async () => {
  const empty = new TmuxSession({ cols: 80, rows: 24, home: newHome() });
  try {
    await start(empty, 'history', '暂无历史记录');
    assert.ok(empty.screen().includes('1/0 条'));
    await empty.quit('C-c');
  } finally {
    empty.kill();
  }

  const home = newHome({ 'history.json': historyOf(5) });
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'history', 'novel1.txt');
    // 21:05 UTC is 05:05 the next day, eight hours east.
    assert.ok(s.screen().includes('12.50% 2024-05-02 05:05:00'), s.screen());
    assert.ok(s.screen().includes('本地小说'));
    assert.ok(s.screen().includes('1/5 条'));

    s.keys('j', 'j', 'j');
    await s.waitForText('3/5 条', 30000);
    s.keys('D');
    await s.waitForText('确认删除该历史记录吗？', 30000);
    s.keys('Enter'); // the focus starts on 取消
    await s.waitFor((x) => !x.screen().includes('确认删除该历史记录吗？'), 'the dialog to close', 30000);
    assert.equal(readJson(home, 'history.json').histories.length, 5);

    s.keys('D');
    await s.waitForText('确认删除该历史记录吗？', 30000);
    s.keys('y');
    await s.waitForText('2/4 条', 30000);
    // On disk at once, before leaving the page.
    const left = readJson(home, 'history.json').histories.map(([k]) => k);
    assert.deepEqual(left, ['/books/novel1.txt', '/books/novel2.txt', '/books/novel4.txt', '/books/novel5.txt']);
    assert.ok(hasFg(s, '第2章', 92), 'the second entry is under the cursor (selected style)');

    s.keys('b');
    await s.waitForText('终端小说阅读器', 30000);
    await s.quit('C-c');
  } finally {
    s.kill();
  }
});

test('history entries with control sequences never reach the terminal raw', async () => {
  const evil = '\x1b]52;c;SGVsbG8=\x07\x1b]0;pwned\x07\u009b2J\x1bPq\x1b\\';
  const history = JSON.stringify({ local_path: null, histories: [
    ['/books/evil.txt', { type: 'Local', current_chapter: `章${evil}末`, last_read_at: '2024-05-01T08:30:00Z',
      percent: 0, title: `书${evil}名` }],
    ['https://example.invalid/b', { type: 'Network', current_chapter: `网${evil}`, last_read_at: '2024-05-01T08:30:00Z',
      percent: 50, title: 'net', book_source: `源${evil}` }],
  ] });
  const home = newHome({ 'history.json': history });
  const log = join(tempDir('quire-e2e-log-'), 'out.bin');
  const s = new TmuxSession({ cols: 100, rows: 30, home });
  try {
    await start(s, 'history', '书', log);
    s.keys('j', 'j');
    await s.waitForText('2/2 条', 30000);
    await s.quit('C-c');
    const raw = readFileSync(log);
    const text = raw.toString('latin1');
    assert.ok(!text.includes('\x1b]'), 'no OSC string');
    assert.ok(!text.includes('\x07'), 'no BEL');
    assert.ok(!text.includes('\x1bP'), 'no DCS string');
    assert.ok(!raw.includes(Buffer.from([0xc2, 0x9b])), 'no C1 CSI');
    const shown = raw.toString('utf8');
    assert.ok(shown.includes('书\uFFFD]52;c;SGVsbG8=\uFFFD'), 'replacement characters in their place');
    assert.ok(shown.includes('源\uFFFD'));
  } finally {
    s.kill();
  }
});

test('theme page: presets, typed colours, bad colours, reset, letters typed into the box', async () => {
  const home = newHome();
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'history', '暂无历史记录');
    s.keys('b'); // to the home page, then to "主题设置"
    await s.waitForText('主题设置', 30000);
    s.keys('j', 'j', 'j', 'Enter');
    await s.waitForText('Primary Color', 30000);
    assert.ok(hasFg(s, 'Text Color', 94), 'the highlighted row is light blue');

    // Primary Color -> the LightRed preset.
    s.keys('j', 'Enter');
    await s.waitForText('输入颜色名称如: Red 或 #FF0000', 30000);
    assert.ok(s.screen().includes('➤ LightBlue'));
    s.keys('k', 'k', 'k');
    await s.waitForText('➤ LightRed', 30000);
    s.keys('Enter');
    await s.waitFor((x) => x.screen().includes('主题设置') && x.screen().includes('Info Color'), 'the colour list', 30000);
    await s.waitFor((x) => hasFg(x, 'Primary Color', 91), 'the highlighted row in light red', 30000);
    let saved = readJson(home, 'theme.json');
    assert.equal(saved.colors.primaryColor, 'LightRed');
    assert.equal(saved.highlight.fg, 'LightRed');
    assert.equal(saved.basic.border_title.fg, 'LightRed');
    assert.equal(saved.novel.chapter.fg, 'LightRed');
    assert.equal(saved.loadingModal.text.fg, 'LightRed');

    // Success Color typed as #00ff00; q and b are typed, not quit or back.
    s.keys('j', 'j', 'j', 'Enter');
    await s.waitForText('Success Color', 30000);
    s.keys('s');
    s.keys('-l', 'qb');
    await s.waitForText('Failed to parse Colors', 30000);
    assert.ok(s.alternateScreen() && s.screen().includes('qb'), 'q and b went into the box');
    s.keys('Enter'); // a bad colour keeps editing
    await sleep(300);
    assert.ok(s.screen().includes('Failed to parse Colors'));
    s.keys('BSpace', 'BSpace');
    s.keys('-l', '#00ff00');
    await s.waitFor((x) => !x.screen().includes('Failed to parse Colors'), 'a valid colour', 30000);
    s.keys('Enter');
    await s.waitForText('#00FF00', 30000);
    assert.equal(readJson(home, 'theme.json').colors.successColor, '#00FF00');

    // Info Color typed as cyan, which is not a preset.
    s.keys('j', 'Enter', 's');
    s.keys('-l', 'cyan');
    s.keys('Enter');
    await s.waitFor((x) => /Info Color\s+Cyan/.test(x.screen()), 'Cyan in the list', 30000);
    assert.equal(readJson(home, 'theme.json').colors.infoColor, 'Cyan');

    // Reset over a hand-edited file.
    saved = readJson(home, 'theme.json');
    saved.empty.fg = 'Magenta';
    writeFileSync(join(home, '.novel', 'theme.json'), JSON.stringify(saved, null, 2));
    s.keys('d');
    await s.waitForText('是否确定要重置主题？', 30000);
    s.keys('y');
    await s.waitFor((x) => /Primary Color\s+LightBlue/.test(x.screen()), 'the built-in colours', 30000);
    saved = readJson(home, 'theme.json');
    assert.equal(saved.colors.primaryColor, 'LightBlue');
    assert.equal(saved.colors.successColor, 'LightGreen');
    assert.equal(saved.empty.fg, 'LightYellow');
    await s.quit('C-c');
  } finally {
    s.kill();
  }
});

test('theme page with a data directory that cannot be written still applies the colour', async () => {
  const home = newHome();
  // A folder where the file would go stops the save even for root; the mode stops others.
  mkdirSync(join(home, '.novel', 'theme.json'));
  chmodSync(join(home, '.novel'), 0o555);
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'history', '暂无历史记录');
    s.keys('b');
    await s.waitForText('主题设置', 30000);
    s.keys('j', 'j', 'j', 'Enter');
    await s.waitForText('Primary Color', 30000);
    s.keys('j', 'Enter', 'k', 'k', 'k', 'Enter');
    await s.waitFor((x) => hasFg(x, 'Primary Color', 91), 'the new colour on screen', 30000);
    assert.ok(!s.screen().includes('错误'), 'no error shown');
    assert.ok(/Primary Color\s+LightRed/.test(s.screen()));
    await s.quit('C-c');
  } finally {
    chmodSync(join(home, '.novel'), 0o755);
    s.kill();
  }
});
