// Ctrl+Z gives the shell back as less and vim do; fg brings the page back in full.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { TmuxSession, launchCommand, tempDir } from './tmux.mjs';

const menu = ['本地小说', '网络小说', '历史记录', '主题设置'];

// Whether the menu entry `text` is drawn in the highlight colour.
function highlighted(s, text) {
  const row = s.tmux('capture-pane', '-p', '-e', '-t', s.name).split('\n').find((r) => r.includes(text));
  if (!row) return false;
  const sgrs = [...row.slice(0, row.indexOf(text)).matchAll(/\x1b\[([0-9;]*)m/g)];
  return sgrs.length > 0 && /(^|;)94(;|$)/.test(sgrs[sgrs.length - 1][1]);
}

const cursorShown = (s) => s.tmux('display-message', '-p', '-t', s.name, '#{cursor_flag}').trim() === '1';

// The shell's terminal modes, as `stty` reports icanon and echo.
async function shellModes(s, tag) {
  s.type(`stty -a | tr " " "\\n" | grep -xE -- "-?(icanon|echo)" | tr "\\n" " "; echo ${tag}`);
  const re = new RegExp(`^(-?icanon -?echo) ${tag}`, 'm');
  await s.waitFor((x) => re.test(x.screen()), `the stty output ${tag}`);
  return s.screen().match(re)[1];
}

// Ctrl+Z, or a SIGTSTP sent from outside (as `kill -TSTP` does), suspends the same way.
for (const how of ['Ctrl+Z', 'SIGTSTP']) {
  test(`${how} suspends with the terminal given back; fg redraws it all; Ctrl+C still ends it`, async () => {
    const s = new TmuxSession({ cols: 100, rows: 30 });
    const log = join(tempDir('quire-e2e-log-'), 'out.bin');
    try {
      await s.launch('', { redirect: '2>/dev/null', echoExit: false, log, ready: '本地小说' });
      s.keys('j');
      await s.waitFor((x) => highlighted(x, '网络小说'), 'j to highlight 网络小说', 30000);

      if (how === 'Ctrl+Z') {
        s.keys('C-z');
      } else {
        const pid = s.programPid();
        assert.ok(pid, 'the program runs');
        process.kill(pid, 'SIGTSTP');
      }
      await s.waitFor((x) => !x.alternateScreen(), 'the main screen', 30000);
      await s.waitFor((x) => /Stopped/.test(x.screen()), 'the shell to report the job stopped', 30000);
      assert.ok(s.screen().includes(`${s.prompt}${launchCommand} 2>/dev/null`), 'the shell\'s own screen is back');
      assert.ok(!s.screen().includes('本地小说'), 'the page is not on the main screen');
      assert.ok(cursorShown(s), 'the cursor is shown');
      assert.equal(await shellModes(s, 'STOPPED'), 'icanon echo', 'line mode and echo are on');
      assert.match(s.screen(), /stty -a/, 'typed text is echoed');

      const before = statSync(log).size;
      s.type('fg');
      await s.waitFor((x) => x.alternateScreen(), 'the alternate screen again', 30000);
      await s.waitFor((x) => menu.every((m) => x.screen().includes(m)), 'the whole page again', 30000);
      await s.waitFor((x) => highlighted(x, '网络小说'), 'the highlight where it was', 30000);
      assert.ok(!cursorShown(s), 'the cursor is hidden again');
      // Painted in full, not as a difference against the screen it left.
      const redraw = readFileSync(log).subarray(before).toString('utf8');
      assert.ok(redraw.includes('\x1b[2J'), 'the screen is cleared');
      for (const m of [...menu, '终端小说阅读器']) assert.ok(redraw.includes(m), `${m} is drawn again`);

      s.keys('j');
      await s.waitFor((x) => highlighted(x, '历史记录'), 'keys work after fg', 30000);
      for (const m of ['本地小说', '网络小说', '主题设置']) assert.ok(!highlighted(s, m), `${m} not highlighted`);

      s.keys('C-c');
      await s.waitFor((x) => !x.alternateScreen(), 'the main screen after Ctrl+C', 30000);
      s.type('echo "exit=$?"');
      await s.waitFor((x) => /^exit=0$/m.test(x.screen()), 'exit code 0', 30000);
      assert.ok(cursorShown(s), 'the cursor is shown at the end');
      assert.equal(await shellModes(s, 'ENDED'), 'icanon echo', 'line mode and echo are on at the end');
      s.type('echo "jobs=$(jobs | wc -l)"');
      await s.waitFor((x) => /^jobs=\d+$/m.test(x.screen()), 'the job count');
      assert.match(s.screen(), /^jobs=0$/m, 'no job is left stopped');
    } finally {
      s.kill();
    }
  });
}
