// Two readers on one data folder, each the real program in a tmux session of its own with
// the same home folder: the older one, leaving last, must not put back the chapter the
// newer one left a novel at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession } from '../e2e/tmux.mjs';

const launch = process.env.QUIRE_E2E_LAUNCH ?? 'node bin/quire.js';

// The novel's file in the browser, then the novel at the chapter whose body holds `text`.
async function open(s, file, text) {
  s.type('unset HISTFILE');  // the shells keep nothing in the home folder
  s.type(`clear; ${launch} local '${file}'; echo "exit=$?"`);
  await s.waitForText(file.split('/').pop(), 60000);
  await sleep(200);
  s.keys('Enter');
  await s.waitForText(text, 60000);
  await sleep(200);
  s.keys('Tab');  // from the chapter list to the text
  await sleep(200);
}

// The next chapter; `text` is only in its body.
async function next(s, text) {
  s.keys('l');
  await s.waitForText(text, 30000);
  await sleep(200);
}

async function quit(s) {
  s.keys('q');
  await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
  await s.waitForText('exit=0', 30000);
}

// "title:chapter" of each history entry, most recent first.
function history(home) {
  const h = JSON.parse(readFileSync(join(home, '.novel', 'history.json'), 'utf8'));
  return h.histories.map(([, item]) => `${item.title}:${item.current_chapter}`);
}

test('the older reader leaving last keeps what the newer one recorded', async () => {
  const dir = mkdtempSync(join(tmpdir(), 'quire-two-programs-'));
  const home = join(dir, 'home');
  mkdirSync(home);
  const novel = (name) => {
    const chapters = ['一', '二', '三'].map((c) => `第${c}章 ${name}${c}\n正文${name}${c}。\n`);
    writeFileSync(join(dir, `${name}.txt`), chapters.join(''));
    return join(dir, `${name}.txt`);
  };
  const a = novel('甲'), b = novel('乙');
  let older, newer;
  try {
    older = new TmuxSession({ cols: 100, rows: 30, home });
    // A first run leaves 甲 at its first chapter.
    await open(older, a, '正文甲一。');
    await quit(older);
    assert.deepEqual(history(home), ['甲.txt:第一章 甲一']);
    // The older reader starts (and loads that) and opens 乙.
    await open(older, b, '正文乙一。');
    // The newer one reads 甲 on to its third chapter and leaves.
    newer = new TmuxSession({ cols: 100, rows: 30, home });
    await open(newer, a, '正文甲一。');
    await next(newer, '正文甲二。');
    await next(newer, '正文甲三。');
    await quit(newer);
    assert.deepEqual(history(home), ['甲.txt:第三章 甲三']);
    // The older one reads on in 乙 and leaves last.
    await next(older, '正文乙二。');
    await quit(older);
    assert.deepEqual(history(home), ['乙.txt:第二章 乙二', '甲.txt:第三章 甲三']);
  } finally {
    older?.kill();
    newer?.kill();
    // A shell may still be ending while the folder goes.
    for (let i = 0; i < 20 && existsSync(dir); ++i) {
      try {
        rmSync(dir, { recursive: true, force: true });
      } catch {
        await sleep(100);
      }
    }
  }
});
