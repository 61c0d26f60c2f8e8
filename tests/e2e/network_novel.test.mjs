// The network side in a real terminal against a site on 127.0.0.1: importing book
// sources, deleting one, browsing categories and pages, searching, the detail page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';
import { startSite, siteSource } from './novel_site.mjs';

function newHome(files = {}) {
  const home = tempDir('quire-e2e-home-');
  mkdirSync(join(home, '.novel'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(home, '.novel', name), text);
  return home;
}
const stored = (home) => JSON.parse(readFileSync(join(home, '.novel', 'book_sources.json'), 'utf8')).book_sources;

const start = (s, args, ready) => s.launch(args, { ready, settleMs: 150 });

// Types an address into the import input and submits it.
async function submitAddress(s, address) {
  s.keys('s');
  s.keys('C-u');
  s.keys('-l', address);
  s.keys('Enter');
}

test('import from http and from a file, import again, delete the first source', async () => {
  const site = await startSite();
  const home = newHome();
  const docFile = join(home, 'sources.json');
  writeFileSync(docFile, JSON.stringify(siteSource(site.base, { bookSourceName: '文件站' })));
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'network', '暂无书源，请先导入书源');
    s.keys('Tab');
    await s.waitForText('按s输入书源地址 (支持 http, https, file)', 30000);

    // Neither http nor an existing path: refused, and nothing is requested.
    const before = site.seen.length;
    await submitAddress(s, 'ftp://nowhere/x.json');
    await s.waitForText('请输入正确的书源地址', 30000);
    assert.equal(site.seen.length, before);
    s.keys('Escape');

    // The document holds two valid sources and one invalid element.
    await submitAddress(s, `${site.base}/sources.json`);
    await s.waitForText('无分类站', 30000);
    assert.ok(!s.screen().includes('坏的'), 'the invalid element is no candidate');
    s.keys('j', 'Space', 'j', 'Space');
    await s.waitFor((x) => (x.screen().match(/✔/g) ?? []).length === 2, 'two ticks', 30000);
    s.keys('Enter');
    await s.waitFor(() => { try { return stored(home).length === 2; } catch { return false; } }, 'two stored sources', 30000);
    // Importing the same document again leaves one copy of each.
    s.keys('Enter');
    await sleep(300);
    assert.deepEqual(stored(home).map((x) => x.bookSourceName), ['本地站', '无分类站']);

    await submitAddress(s, docFile);
    await s.waitForText('文件站', 30000);
    s.keys('j', 'Space', 'Enter');
    await s.waitFor(() => stored(home).length === 3, 'three stored sources', 30000);
    const keys = Object.keys(stored(home)[2]);
    assert.equal(keys.length, 15);

    // A body that is not JSON: the error in place of the list.
    await submitAddress(s, `${site.base}/not-json`);
    await s.waitForText('解析失败:', 30000);

    s.keys('Tab');
    await s.waitForText('选择书源 (回车确认)', 30000);
    assert.ok(s.screen().includes('网址:' + site.base));
    assert.ok(s.screen().includes('最后更新:1970-01-01 00:00:00'));
    s.keys('d'); // the first source is highlighted from the start
    await s.waitForText('确认删除该书源吗？', 30000);
    s.keys('y');
    await s.waitFor(() => stored(home).length === 2, 'the first source deleted', 30000);
    assert.deepEqual(stored(home).map((x) => x.bookSourceName), ['无分类站', '文件站']);
    await s.quit('C-c');
  } finally {
    s.kill();
    await site.close();
  }
});

test('browse categories and pages, search, details; a source without ruleExplore', async () => {
  const site = await startSite();
  const home = newHome({
    'book_sources.json': JSON.stringify({ book_sources: [siteSource(site.base),
      { ...siteSource(site.base, { bookSourceName: '无分类站' }), ruleExplore: null }] }),
  });
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'network', '本地站');
    s.keys('Enter');
    await s.waitForText('按s键搜索书籍, 按tab键切换频道', 30000);
    assert.ok(s.screen().includes('暂无书籍'));
    s.keys('Tab');
    await s.waitForText('选择分类', 30000);
    s.keys('j', 'Enter'); // the second category
    await s.waitForText('都市书1-1', 30000);
    assert.ok(s.screen().includes('选择书籍 (都市)'));
    assert.ok(s.screen().includes('第 1 页, 1/3'));
    s.keys('l');
    await s.waitForText('都市书2-1', 30000);
    assert.ok(s.screen().includes('第 2 页'));
    s.keys('h');
    await s.waitForText('都市书1-1', 30000);
    s.keys('h'); // page 1 stays page 1
    await sleep(300);
    assert.ok(s.screen().includes('第 1 页'));

    s.keys('s');
    s.keys('-l', '斗气');
    s.keys('Enter');
    await s.waitForText('搜斗气1-1', 30000);
    s.keys('j', 'j', 'j');
    await s.waitForText('第 1 页, 3/3', 30000);
    s.keys('Enter');
    await s.waitForText('小说详情', 30000);
    await s.waitForText('简介：少年的故事。', 30000);
    for (const label of ['名称：斗气大陆', '作者：天蚕', '类型：玄幻', '字数：30万字', '最新章节：第三章 风雪']) {
      assert.ok(s.screen().includes(label), label);
    }

    // Back to the manager, the source without ruleExplore.
    s.keys('b', 'b');
    await s.waitForText('选择书源 (回车确认)', 30000);
    s.keys('j', 'Enter');
    await s.waitForText('按s键搜索书籍', 30000);
    s.keys('Tab', 'Enter');
    await s.waitForText('玄幻书1-1', 30000); // the search rules read its categories
    await s.quit('C-c');
  } finally {
    s.kill();
    await site.close();
  }
});

test('a book_sources.json that is not a source list stops the start and is left alone', async () => {
  const bad = '{"book_sources": [{"bookSourceName": "x"}]}';
  const home = newHome({ 'book_sources.json': bad });
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'network', '按q退出');
    assert.ok(s.screen().replace(/[│\s]/g, '').includes('missingfield'), s.screen());
    await s.quit('q');
    assert.equal(readFileSync(join(home, '.novel', 'book_sources.json'), 'utf8'), bad);
  } finally {
    s.kill();
  }
});

test('faults give their error in place and the pages stay usable; outside text never raw', async () => {
  const site = await startSite();
  const home = newHome({
    'book_sources.json': JSON.stringify({ book_sources: [siteSource(site.base, { httpConfig: { timeout: 500 } })] }),
  });
  const log = join(tempDir('quire-e2e-log-'), 'out.bin');
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    s.tmux('pipe-pane', '-o', '-t', s.name, `cat >> '${log}'`);
    await start(s, 'network', '本地站');
    s.keys('Tab');
    await s.waitForText('按s输入书源地址', 30000);
    await submitAddress(s, `${site.base}/missing`); // a 404 page that is no JSON
    await s.waitForText('解析失败:', 30000);
    await submitAddress(s, `${site.base}/cut`); // the connection closes mid-body
    await s.waitFor((x) => x.screen().includes('解析失败:') && !x.screen().includes('expected'), 'the cut body error', 30000);
    const cut = s.screen();
    await submitAddress(s, `${site.base}/sources.json`); // still usable
    await s.waitForText('无分类站', 30000);
    assert.notEqual(cut, s.screen());

    s.keys('Tab', 'Enter');
    await s.waitForText('按s键搜索书籍', 30000);
    s.keys('s');
    s.keys('-l', 'slow');
    s.keys('Enter');
    await s.waitForText('搜索中...', 30000);
    // Slower than the source's 500 ms: the timeout's error in the result area.
    await s.waitFor((x) => x.screen().replace(/[│\s]/g, '').match(/timedoutafter\d+milliseconds/), 'the timeout', 30000);
    assert.ok(!s.screen().includes('慢1-1'));
    s.keys('s', 'C-u');
    s.keys('-l', 'evil');
    s.keys('Enter');
    await s.waitForText('名称：书', 30000);
    s.keys('s', 'C-u');
    s.keys('-l', 'ok');
    s.keys('Enter');
    await s.waitForText('搜ok1-1', 30000); // usable after every fault
    await s.quit('C-c');
    const raw = readFileSync(log);
    const text = raw.toString('latin1');
    assert.ok(!text.includes('\x1b]'), 'no OSC string');
    assert.ok(!text.includes('\x07'), 'no BEL');
    assert.ok(!raw.includes(Buffer.from([0xc2, 0x9b])), 'no C1 CSI');
    assert.ok(!raw.includes(Buffer.from('\u202e')), 'no bidi override');
  } finally {
    s.kill();
    await site.close();
  }
});

test('read a web novel, leave, reopen it from the history; a deleted source is not found', async () => {
  const site = await startSite();
  const home = newHome({ 'book_sources.json': JSON.stringify({ book_sources: [siteSource(site.base)] }) });
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  const cacheFile = join(home, '.novel', 'network', `${createHash('md5').update(`${site.base}/book/1`).digest('hex')}.json`);
  try {
    await start(s, 'network', '本地站');
    s.keys('Enter');
    await s.waitForText('按s键搜索书籍', 30000);
    s.keys('s');
    s.keys('-l', '斗气');
    s.keys('Enter');
    await s.waitForText('搜斗气1-1', 30000);
    s.keys('j', 'Enter');
    await s.waitForText('简介：少年的故事。', 30000);
    s.keys('Enter');
    await s.waitForText('第二章 远行', 30000); // the chapter selector, absolute link included
    s.keys('j', 'j', 'Enter');
    await s.waitForText('第三章的正文：风雪夜归人。', 30000); // GBK, by the response charset
    s.keys('Tab');
    await s.waitForText('目录', 30000);
    s.keys('k', 'k', 'Enter');
    await s.waitForText('第1章第1行。', 30000);
    for (let i = 0; i < 8; i++) s.keys('j');
    await s.waitForText('第1章第9行。', 30000);
    await sleep(300);
    const counter = s.screen().match(/\d+\/\d+ 行/)[0];
    assert.ok(!existsSync(cacheFile));
    s.keys('b');
    await s.waitForText('小说详情', 30000);
    await s.waitFor(() => existsSync(cacheFile), 'the cache file', 30000);
    const cached = JSON.parse(readFileSync(cacheFile, 'utf8'));
    assert.equal(cached.book_url, `${site.base}/book/1`); // resolved against the result page
    assert.equal(cached.current_chapter, 0);
    assert.equal(cached.current_chapter_name, '第一章 开端');
    assert.ok(cached.line_percent > 0);
    assert.equal(cached.book_source_name, '本地站');
    const [key, item] = JSON.parse(readFileSync(join(home, '.novel', 'history.json'), 'utf8')).histories[0];
    assert.equal(key, `${site.base}/book/1`);
    assert.equal(item.type, 'Network');
    assert.equal(item.book_source, '本地站');
    await s.quit('C-c');

    // From the history: the detail page again, then the stored chapter.
    s.type('clear');
    await start(s, 'history', '书源：本地站');
    s.keys('j', 'Enter');
    await s.waitForText('名称：斗气大陆', 30000);
    s.keys('Enter');
    await s.waitForText(counter, 30000); // the same chapter and line
    assert.ok(s.screen().includes('第1章第9行。'));
    await s.quit('C-c');

    // The source deleted: the same entry cannot find it.
    s.type('clear');
    await start(s, 'network', '本地站');
    s.keys('d');
    await s.waitForText('确认删除该书源吗？', 30000);
    s.keys('y');
    await s.waitForText('暂无书源，请先导入书源', 30000);
    await s.quit('C-c');
    s.type('clear');
    await start(s, 'history', '书源：本地站');
    s.keys('j', 'Enter');
    await s.waitForText('book source not found', 30000);
    await s.quit('C-c');
  } finally {
    s.kill();
    await site.close();
  }
});

// The OS threads of `pid`, from /proc.
function threads(pid) {
  try {
    return readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return 0;
  }
}

test('pressing l 300 times on slow chapters never holds a thread per fetch', async () => {
  const site = await startSite();
  const home = newHome({ 'book_sources.json': JSON.stringify({ book_sources: [siteSource(site.base)] }) });
  const s = new TmuxSession({ cols: 80, rows: 24, home });
  try {
    await start(s, 'network', '本地站');
    s.keys('Enter');
    await s.waitForText('按s键搜索书籍', 30000);
    s.keys('s');
    s.keys('-l', 'big');
    s.keys('Enter');
    await s.waitForText('大书', 30000);
    s.keys('j', 'Enter');
    await s.waitForText('简介：很长。', 30000);
    s.keys('Enter');
    await s.waitForText('大书第1章的正文。', 30000);
    s.keys('Tab');
    const pid = s.programPid();
    assert.ok(pid, 'the program runs');
    let most = threads(pid);
    for (let i = 0; i < 30; i++) {
      s.keys(...Array(10).fill('l'));
      most = Math.max(most, threads(pid));
      await sleep(20);
    }
    for (let i = 0; i < 50; i++) {
      most = Math.max(most, threads(pid));
      await sleep(20);
    }
    // Every fetch the reader passed by stopped; the one it stopped at comes.
    await s.waitForText('大书第301章的正文。', 30000);
    assert.ok(most < 40, `${most} threads at most`);
    await s.quit('C-c');
  } finally {
    s.kill();
    await site.close();
  }
});
