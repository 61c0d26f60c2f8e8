// Reading local novels in a real terminal: the file browser, the chapter selector, the
// reading view, saving the position on leaving and resuming it with quick.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';

const numbers = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十', '十一', '十二'];
const gbk = (text) => execFileSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
const paragraph = (seed, n) => '　　' + Array.from({ length: n }, (_, i) => '天地玄黄宇宙洪荒日月盈昃辰宿列张'[(seed * 7 + i * 3) % 16]).join('') + '。\n';
const body = (tag, lines) => Array.from({ length: lines }, (_, i) => paragraph(i, 30 + (i % 5) * 20).replace('。', `${tag}${i}。`)).join('');

// The fixture folder: every kind of file the browser and the reader meet.
function writeNovels() {
  const dir = tempDir('quire-e2e-novels-');
  let text = '序言\n' + paragraph(1, 40);
  numbers.forEach((n, i) => { text += `第${n}章 风起${i + 1}\n` + body(`段${i + 1}-`, 60); });
  writeFileSync(join(dir, 'gbk.txt'), gbk(text));
  writeFileSync(join(dir, 'utf8bom.txt'), Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]),
    Buffer.from('第一章 开始\n' + body('甲', 20) + '第二章 继续\n' + body('乙', 20))]));
  mkdirSync(join(dir, 'sub'));
  writeFileSync(join(dir, 'sub', 'utf16.txt'), Buffer.concat([Buffer.from([0xff, 0xfe]),
    Buffer.from('第一章 十六位\n' + body('丙', 20) + '第二章 再会\n' + body('丁', 20), 'utf16le')]));
  writeFileSync(join(dir, 'plain.txt'), '没有标题的开头\n' + body('无', 40) + '全文的最后一行\n');
  writeFileSync(join(dir, 'bad.txt'), Buffer.from([0x61, 0x80, 0xff, 0xff, 0xc3, 0x28, 0xfe, 0x20]));
  writeFileSync(join(dir, 'Zeta.txt'), '第一章 Z\nz\n');
  writeFileSync(join(dir, 'alpha.txt'), '第一章 a\na\n');
  writeFileSync(join(dir, 'notes.md'), 'not a novel\n');
  writeFileSync(join(dir, 'ctrl.txt'), '第一章 控制\n' +
    'A\x1b[6nB\x1b]52;c;SEVMTE8=\x07C\x1bP+q544e\x1b\\D\u009b2JE\u0085F\u202eevil\u2066G\u2069\u200fH\n');
  return dir;
}

function lastRow(s) {
  const rows = s.screen().split('\n').filter((r) => r.length);
  return rows[rows.length - 1];
}
// "12/180 行" on the frame's lower edge: [scroll, max].
function counter(s) {
  const m = s.screen().match(/(\d+)\/(\d+) 行/);
  assert.ok(m, `no line counter on:\n${s.screen()}`);
  return [Number(m[1]), Number(m[2])];
}
// The same, or [-1, -1] while a capture holds no counter (inside waits).
function counterNow(s) {
  const m = s.screen().match(/(\d+)\/(\d+) 行/);
  return m ? [Number(m[1]), Number(m[2])] : [-1, -1];
}
// The chapter selector's column (left of the reader).
const selectorText = (s) => s.screen().split('\n').map((r) => r.split(/││|┐┌|┘└/)[0]).join('\n');
async function typeText(s, text) {
  s.tmux('send-keys', '-t', s.name, '-l', text);
  await sleep(150);
}
const start = (s, args, ready) => s.launch(args, { clear: true, ready, settleMs: 200 });

test('file browser: the tree in byte order, the path input, a wrong file type', async () => {
  const dir = writeNovels();
  const s = new TmuxSession({ cols: 80, rows: 24 });
  try {
    await start(s, `local '${dir}'`, 'Zeta.txt');
    const rows = s.screen().split('\n');
    const at = (name) => rows.findIndex((r) => r.includes(name));
    assert.ok(rows[at('sub')].includes('▶ sub'), 'folders start collapsed with a closed marker');
    assert.ok(at('sub') < at('Zeta.txt') && at('Zeta.txt') < at('alpha.txt') && at('alpha.txt') < at('gbk.txt'));
    assert.ok(!s.screen().includes('notes.md') && !s.screen().includes('utf16.txt'));
    s.keys('l');
    await s.waitForText('▼ sub');
    assert.ok(s.screen().includes('utf16.txt'));

    s.keys('s');
    await sleep(200);
    s.keys('C-u');
    await typeText(s, `${dir}/missing`);
    await s.waitForText('路径不存在');
    s.keys('Enter');
    await sleep(400);
    await typeText(s, 'bq');  // still editing: typed, not back or quit
    assert.ok(s.screen().includes('missingbq') && s.screen().includes('路径不存在'), s.screen());
    s.keys('C-u');
    await typeText(s, `${dir}/notes.md`);
    await s.waitForText('文件格式不正确');
    s.keys('Enter');
    await s.waitForText('加载失败:不支持的文件类型');
    assert.ok(s.screen().includes('错误') && s.screen().includes('按q退出'));
    // The page keeps working under the dialog.
    s.keys('s');
    await sleep(200);
    s.keys('C-u');
    await typeText(s, dir);
    s.keys('Enter');
    await s.waitForText('Zeta.txt');
    assert.ok(s.screen().includes('加载失败:不支持的文件类型'), 'the dialog stays');
    s.keys('i');
    await s.waitForText('展开文件夹');
    for (const t of ['折叠文件夹', '选择下一个', '选择上一个', '选择小说文件', '开始输入路径']) assert.ok(s.screen().includes(t), t);
    s.keys('i');
    await s.quit();
    const history = JSON.parse(readFileSync(join(s.home, '.novel', 'history.json'), 'utf8'));
    assert.equal(history.local_path, realpathSync(dir));
  } finally {
    s.kill();
  }
});

test('reading the GBK novel: filters, moves, help, saving on leaving, quick and a resize', async () => {
  const dir = writeNovels();
  const s = new TmuxSession({ cols: 80, rows: 24 });
  try {
    await start(s, `local '${dir}/gbk.txt'`, 'gbk.txt');
    s.keys('Enter');
    await s.waitForText('目录');
    await s.waitForText('1/12');
    for (const n of numbers) assert.ok(s.screen().includes(`第${n}章 风起`), n);
    assert.ok(s.screen().includes('序言'), 'chapter 0 starts with the preface');

    s.keys('s');
    await typeText(s, '$11');
    s.keys('Enter');
    await s.waitForText('1/1');
    assert.ok(selectorText(s).includes('第十二章 风起12') && !selectorText(s).includes('第十一章'), s.screen());
    s.keys('s');
    await sleep(150);
    s.keys('Escape');
    await s.waitForText('第十一章');
    s.keys('s');
    await typeText(s, '十');
    assert.ok(selectorText(s).includes('第一章 风起1'), 'typing alone does not filter');
    s.keys('Enter');
    await s.waitForText('1/3');
    const filtered = selectorText(s);
    assert.ok(!filtered.includes('第一章 风起1') && filtered.includes('第十章') && filtered.includes('第十二章'), filtered);

    s.keys('j');
    s.keys('Enter');
    await s.waitFor((x) => x.screen().split('\n')[0].startsWith('┌第十一章 风起11'), 'chapter 11 in reading mode');
    assert.ok(!s.screen().includes('目录'));
    assert.equal(counter(s)[0], 0);
    const max = counter(s)[1];
    assert.ok(max > 20, `a long chapter: ${max}`);
    for (const [key, want] of [['j', 1], ['PageDown', 6], ['End', max], ['Home', 0], ['Down', 1]]) {
      s.keys(key);
      await s.waitFor((x) => counterNow(x)[0] === want, `${key} -> ${want}`);
      assert.equal(counter(s)[1], max);
    }
    assert.match(lastRow(s), /83\.33% \d\d:\d\d┘$/);  // 10 / 12
    s.keys('Right');
    await s.waitFor((x) => x.screen().split('\n')[0].startsWith('┌第十二章 风起12'), 'the next chapter');
    assert.equal(counter(s)[0], 0);
    assert.ok(s.screen().includes('第十二章 风起12\n') || s.screen().split('\n')[1].includes('第十二章 风起12'));

    s.keys('i');
    await s.waitForText('跳到结尾');
    for (const t of ['切换章节选择模式', '打开TTS设置模式', '播放/暂停', '增大音量', '减小音量', '向上滚动', '向下滚动',
      '上一章', '下一章', '上一页', '下一页', '跳到开头']) assert.ok(s.screen().includes(t), t);
    s.keys('i');
    await s.waitFor((x) => !x.screen().includes('跳到结尾'), 'the help to close');
    s.keys('PageDown');
    s.keys('PageDown');
    await s.waitFor((x) => counterNow(x)[0] === 10, 'two pages down');
    const [, max12] = counter(s);

    s.keys('b');
    await s.waitForText('选择小说文件');
    const caches = readdirSync(join(s.home, '.novel', 'local'));
    assert.equal(caches.length, 1);
    assert.match(caches[0], /^[0-9a-f]{32}\.json$/);
    const cache = JSON.parse(readFileSync(join(s.home, '.novel', 'local', caches[0]), 'utf8'));
    assert.equal(cache.encoding, 'GBK');
    assert.equal(cache.current_chapter, 11);
    assert.equal(cache.chapters.length, 12);
    assert.equal(cache.line_percent, 10 / max12);
    const history = JSON.parse(readFileSync(join(s.home, '.novel', 'history.json'), 'utf8'));
    assert.equal(history.histories[0][0], realpathSync(join(dir, 'gbk.txt')));
    assert.equal(history.histories[0][1].current_chapter, '第十二章 风起12');
    assert.equal(history.histories[0][1].title, 'gbk.txt');
    await s.quit();

    await start(s, 'quick', '目录');
    await s.waitForText('12/12');
    s.keys('Tab');
    await s.waitFor((x) => !x.screen().includes('目录'), 'reading mode');
    assert.deepEqual(counter(s), [10, max12], 'the same chapter and line');
    assert.ok(s.screen().split('\n')[0].startsWith('┌第十二章 风起12'));

    s.tmux('resize-window', '-t', s.name, '-x', '200', '-y', '60');
    // A capture taken while the terminal repaints may not hold the counter yet.
    await s.waitFor((x) => ![-1, max12].includes(counterNow(x)[1]), 'the re-wrapped chapter');
    const [scroll2, max2] = counter(s);
    const milli = Math.round((10 / max12) * max2 * 1000);
    assert.equal(scroll2, Math.floor(milli / 1000), `line percent kept: ${scroll2}/${max2}`);
    await s.quit();
  } finally {
    s.kill();
  }
});

test('other encodings, a file without headings, an undecodable file', async () => {
  const dir = writeNovels();
  const s = new TmuxSession({ cols: 80, rows: 24 });
  try {
    for (const [file, first, second, line] of [['utf8bom.txt', '第一章 开始', '第二章 继续', '甲0'],
      ['sub/utf16.txt', '第一章 十六位', '第二章 再会', '丙0']]) {
      await start(s, `local '${dir}/${file}'`, file.split('/').pop());
      s.keys('Enter');
      await s.waitForText('1/2');
      assert.ok(s.screen().includes(first) && s.screen().includes(second) && s.screen().includes(line), s.screen());
      assert.ok(!s.screen().includes('\ufeff'));
      await s.quit();
    }

    await start(s, `local '${dir}/plain.txt'`, 'plain.txt');
    s.keys('Enter');
    await s.waitForText('暂无章节');
    assert.ok(s.screen().includes('没有标题的开头'));
    s.keys('Tab');
    await s.waitFor((x) => !x.screen().includes('暂无章节'), 'reading mode');
    assert.ok(s.screen().split('\n')[0].startsWith('┌────'), 'an empty chapter title');
    s.keys('End');
    await s.waitForText('全文的最后一行');
    assert.match(lastRow(s), /100\.00% \d\d:\d\d┘$/);
    await s.quit();
    const plain = JSON.parse(readFileSync(join(s.home, '.novel', 'history.json'), 'utf8'));
    assert.equal(plain.histories[0][1].current_chapter, '');
    assert.equal(plain.histories[0][1].percent, 100);
    const before = readFileSync(join(s.home, '.novel', 'history.json'), 'utf8');
    const cachesBefore = readdirSync(join(s.home, '.novel', 'local')).length;

    await start(s, `local '${dir}/bad.txt'`, 'bad.txt');
    s.keys('Enter');
    await s.waitForText('加载失败:无法识别编码');
    s.keys('b');
    await s.waitForText('选择小说文件');
    await s.quit();
    assert.equal(readFileSync(join(s.home, '.novel', 'history.json'), 'utf8'), before);
    assert.equal(readdirSync(join(s.home, '.novel', 'local')).length, cachesBefore);
  } finally {
    s.kill();
  }
});

test('control sequences in a chapter are drawn replaced, never written raw', async () => {
  const dir = writeNovels();
  const s = new TmuxSession({ cols: 80, rows: 24 });
  const log = join(tempDir('quire-e2e-log-'), 'out.bin');
  try {
    s.tmux('pipe-pane', '-o', '-t', s.name, `cat >> '${log}'`);
    await start(s, `local '${dir}/ctrl.txt'`, 'ctrl.txt');
    s.keys('Enter');
    await s.waitForText('第一章 控制');
    s.keys('Tab');
    await s.waitForText('evil');
    await sleep(300);
    // The text as drawn, the frame and the wrap taken out.
    const screen = s.screen().split('\n').slice(2).map((r) => r.replace(/^│|\s*│$/g, '')).join('');
    assert.ok(screen.includes('A\ufffd[6nB\ufffd]52;c;SEVMTE8=\ufffdC\ufffdP+q544e\ufffd\\D\ufffd2JE\ufffdF\ufffdevil\ufffdG\ufffd\ufffdH'), screen);
    const raw = readFileSync(log).toString('latin1');
    for (const bad of ['\x1b[6n', '\x1b]52', '\x07', '\x1bP+q', '\xc2\x9b', '\xc2\x85', '\xe2\x80\xae', '\xe2\x81\xa6', '\xe2\x80\x8f']) {
      assert.ok(!raw.includes(bad), `raw ${JSON.stringify(bad)} in the output`);
    }
    assert.ok(raw.includes('SEVMTE8='), 'the text itself was drawn');
    await s.quit();
  } finally {
    s.kill();
  }
});
