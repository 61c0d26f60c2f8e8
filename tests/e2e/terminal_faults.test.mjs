// Faults of the terminal: windows of 1x1 and 2x2 and a storm of resizes on every page,
// ending signals from outside, an ignored SIGPIPE, the terminal going away while a page
// draws, and the reading position kept through a SIGTERM or a closed terminal. The program
// never crashes, restores the terminal where one is left, and never leaves a file of
// ~/.novel truncated.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';

// A data folder with a history of a few novels and the default theme saved once.
function seedHome(home) {
  const dir = join(home, '.novel');
  mkdirSync(dir, { recursive: true });
  const histories = [];
  for (let i = 0; i < 5; i++) {
    histories.push([`/nowhere/小说${i}.txt`, {
      type: 'Local', current_chapter: `第${i}章`, last_read_at: '2024-05-01T08:30:00+08:00',
      percent: i * 10, title: `小说${i}.txt`,
    }]);
  }
  const history = JSON.stringify({ local_path: null, histories }, null, 2);
  writeFileSync(join(dir, 'history.json'), history);
  return { dir, history };
}

// Every file of the data folder parses as JSON (none is empty or cut short). A save's
// temporary file ("<name>.tmp-<pid>-<hex>") may stay behind when the process dies inside the
// save; the target is whole then, and the next save of it removes the leftover.
function assertFilesWhole(dir, what) {
  const files = execFileSync('find', [dir, '-type', 'f'], { encoding: 'utf8' }).split('\n')
    .filter((f) => f && !/\.tmp-\d+-[0-9a-f]+$/.test(f));
  for (const f of files) {
    const text = readFileSync(f, 'utf8');
    assert.ok(text.length > 0, `${what}: ${f} is empty`);
    assert.doesNotThrow(() => JSON.parse(text), `${what}: ${f} does not parse`);
  }
}

// The pid of the program the shell in the pane started.
const programPid = (s) => s.programPid();

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const startHome = (s) => s.launch('', { redirect: '2>/dev/null', ready: '本地小说', settleMs: 200 });

// Shrinks the window to 1x1 and 2x2, then resizes it at random for `ms`, then gives it
// back its size; the page must come back whole.
async function shake(s, ms, seed) {
  let x = seed;
  const next = (n) => {
    x = (x * 1103515245 + 12345) % 2147483648;
    return 1 + (x % n);
  };
  for (const [c, r] of [[1, 1], [2, 2], [1, 1]]) {
    s.tmux('resize-window', '-t', s.name, '-x', String(c), '-y', String(r));
    await sleep(100);
  }
  const end = Date.now() + ms;
  while (Date.now() < end) {
    s.tmux('resize-window', '-t', s.name, '-x', String(next(220)), '-y', String(next(70)));
    await sleep(10);
  }
  s.tmux('resize-window', '-t', s.name, '-x', '100', '-y', '30');
  await sleep(300);
}

test('tiny windows and resize storms on every page never end the program', async () => {
  const s = new TmuxSession({ cols: 100, rows: 30 });
  try {
    const { dir } = seedHome(s.home);
    await startHome(s);
    await shake(s, 5000, 1);
    await s.waitForText('本地小说', 10000);
    // Each page of the home menu, in its order.
    const pages = [['本地小说', 0], ['网络小说', 1], ['历史记录', 2], ['主题设置', 3]];
    for (const [name, downs] of pages) {
      for (let i = 0; i < downs; i++) s.keys('j');
      s.keys('Enter');
      await sleep(500);
      await shake(s, 1000, downs + 7);
      assert.ok(programPid(s), `the program ended on the page ${name}\n${s.screen()}`);
      s.keys('b');
      await s.waitForText('本地小说', 10000);
      // Back on the home page: the cursor is at the top again after a fresh visit.
      for (let i = 0; i < downs; i++) s.keys('k');
    }
    s.keys('q');
    await s.waitForText('exit=0', 10000);
    assert.equal(s.alternateScreen(), false);
    assertFilesWhole(dir, 'after the storms');
  } finally {
    s.kill();
  }
});

test('SIGTERM, SIGHUP and SIGINT from outside restore the terminal; SIGPIPE is ignored', async () => {
  for (const sig of ['SIGPIPE', 'SIGTERM', 'SIGHUP', 'SIGINT']) {
    const s = new TmuxSession({ cols: 100, rows: 30 });
    try {
      const { dir } = seedHome(s.home);
      await startHome(s);
      s.keys('j', 'j', 'Enter'); // the history page, drawing the seeded entries
      await s.waitForText('小说0.txt', 10000);
      const pid = programPid(s);
      assert.ok(pid, 'the program runs');
      process.kill(pid, sig);
      if (sig === 'SIGPIPE') {
        await sleep(500);
        assert.ok(alive(pid), 'SIGPIPE ended the program');
        s.keys('q');
        await s.waitForText('exit=0', 10000);
      } else {
        // (bash drops the rest of the line after a child killed by SIGINT: no exit= then)
        await s.waitFor(() => !alive(pid), `the end after ${sig}`, 10000);
        await sleep(200);
      }
      assert.equal(s.alternateScreen(), false, `${sig}: still on the alternate screen`);
      s.type('stty -a | tr " " "\\n" | grep -xE -- "-?(icanon|echo)" | tr "\\n" " "; echo');
      await s.waitFor((t) => /(^|\s)icanon echo\s/.test(t.screen()) || /-icanon|-echo/.test(t.screen()),
        'the terminal modes', 5000);
      assert.match(s.screen(), /(^|\s)icanon echo\s/, `${sig}: line mode and echo are not back`);
      assertFilesWhole(dir, sig);
    } finally {
      s.kill();
    }
  }
});

test('the terminal going away while a page draws leaves every file whole', async () => {
  const s = new TmuxSession({ cols: 100, rows: 30 });
  let pid = null;
  try {
    const { dir, history } = seedHome(s.home);
    await startHome(s);
    s.keys('j', 'j', 'Enter');
    await s.waitForText('小说0.txt', 10000);
    pid = programPid(s);
    // Resizes keep the page drawing while the session is killed under it.
    for (let i = 0; i < 20; i++) {
      s.tmux('resize-window', '-t', s.name, '-x', String(40 + i * 5), '-y', String(10 + i));
    }
    s.tmux('kill-session', '-t', s.name);
    const end = Date.now() + 10000;
    while (pid && alive(pid) && Date.now() < end) await sleep(100);
    assert.ok(!pid || !alive(pid), 'the program outlived its terminal by 10 s');
    assertFilesWhole(dir, 'after the terminal went away');
    const saved = JSON.parse(readFileSync(join(dir, 'history.json'), 'utf8'));
    assert.deepEqual(saved.histories.map(([k]) => k), JSON.parse(history).histories.map(([k]) => k));
  } finally {
    if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
    s.kill();
  }
});

// A novel of four chapters of 40 paragraphs; returns its path.
function writeNovel() {
  const novels = tempDir('quire-e2e-novels-');
  const para = (i) => '　　' + '天地玄黄宇宙洪荒日月盈昃辰宿列张'.repeat(2 + (i % 4)) + '。\n';
  let text = '';
  for (let c = 1; c <= 4; c++) {
    text += `第${c}章 起${c}\n` + Array.from({ length: 40 }, (_, i) => para(i)).join('');
  }
  const file = join(novels, 'novel.txt');
  writeFileSync(file, text);
  return file;
}

// Starts the reader on `file` and opens its third chapter in reading mode.
async function readThirdChapter(s, file) {
  await s.launch(`local '${file}'`, { redirect: '2>/dev/null', ready: '>   novel.txt' });
  s.keys('Enter');
  // The list itself, not the empty frame "目录" drawn while the novel opens: keys before it
  // would find no chapter list yet.
  await s.waitForText('第2章 起2', 10000);
  s.keys('j', 'j', 'Enter');
  await s.waitFor((x) => x.screen().startsWith('┌第3章 起3'), 'chapter 3');
}

test('resize storms while reading and choosing a chapter never end the program', async () => {
  const file = writeNovel();
  const s = new TmuxSession({ cols: 100, rows: 30 });
  try {
    await readThirdChapter(s, file);
    s.keys('PageDown');
    await shake(s, 3000, 11);
    assert.ok(programPid(s), `the program ended while reading\n${s.screen()}`);
    await s.waitFor((x) => x.screen().startsWith('┌第3章 起3') && / 行─/.test(x.screen()),
      'the chapter drawn again', 10000);
    s.keys('Tab'); // the chapter selector beside the text
    await s.waitForText('目录', 10000);
    await shake(s, 2000, 12);
    assert.ok(programPid(s), `the program ended in the chapter selector\n${s.screen()}`);
    await s.waitForText('目录', 10000);
    s.keys('q');
    await s.waitForText('exit=0', 10000);
  } finally {
    s.kill();
  }
});

test('closing the terminal or SIGTERM while reading keeps the reading position', async () => {
  const file = writeNovel();
  for (const ending of ['SIGTERM', 'hang-up']) {
    const s = new TmuxSession({ cols: 80, rows: 24 });
    let pid = null;
    try {
      await readThirdChapter(s, file);
      s.keys('PageDown');
      await s.waitFor((x) => /\b5\/\d+ 行/.test(x.screen()), 'a page down');
      const max = Number(s.screen().match(/5\/(\d+) 行/)[1]);
      pid = programPid(s);
      assert.ok(pid, 'the program runs');
      if (ending === 'SIGTERM') {
        process.kill(pid, 'SIGTERM');
        await s.waitForText('exit=143', 10000);
        assert.equal(s.alternateScreen(), false);
      } else {
        s.tmux('kill-session', '-t', s.name);
      }
      const end = Date.now() + 10000;
      while (alive(pid) && Date.now() < end) await sleep(100);
      assert.ok(!alive(pid), `${ending}: the program did not end`);
      const dir = join(s.home, '.novel');
      assertFilesWhole(dir, ending);
      const [cacheFile] = readdirSync(join(dir, 'local')).filter((f) => f.endsWith('.json'));
      assert.ok(cacheFile, `${ending}: the reading position was not saved`);
      const cache = JSON.parse(readFileSync(join(dir, 'local', cacheFile), 'utf8'));
      assert.equal(cache.current_chapter, 2, ending);
      assert.equal(cache.line_percent, 5 / max, ending);
      const history = JSON.parse(readFileSync(join(dir, 'history.json'), 'utf8'));
      assert.equal(history.histories[0][1].current_chapter, '第3章 起3', ending);
    } finally {
      if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
      s.kill();
    }
  }
});
