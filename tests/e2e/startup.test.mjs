// The program takes the screen and gives the shell back in a usable state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { TmuxSession, root } from './tmux.mjs';

test('scripts/quire takes the screen and Ctrl+C gives the shell back', async () => {
  const s = new TmuxSession();
  try {
    s.type('scripts/quire 2>/dev/null; echo "exit=$?"');
    await s.waitFor((x) => x.alternateScreen(), 'the alternate screen', 120000);
    s.keys('C-c');
    await s.waitFor((x) => !x.alternateScreen(), 'the main screen');
    await s.waitForText('exit=0');
    // Line mode and echo are back: a typed command shows as typed and runs on Enter.
    s.type('stty -a | tr " " "\\n" | grep -xE -- "-?(icanon|echo)" | tr "\\n" " "; echo END');
    // The command line itself holds "END": wait for the output line.
    await s.waitFor((x) => /^-?icanon -?echo END/m.test(x.screen()), 'the stty output');
    const screen = s.screen();
    assert.match(screen, /stty -a/, 'typed text is echoed');
    assert.match(screen, /^icanon echo END/m);
    assert.equal(existsSync(join(s.home, '.novel', 'history.json')), false);
  } finally {
    s.kill();
  }
});

test('run with no words, or only a program name, resolves to undefined after Ctrl+C', async () => {
  const modulePath = join(root, 'build', 'quire.node');
  for (const args of [[], ['quire']]) {
    const s = new TmuxSession();
    try {
      const script = `require(${JSON.stringify(modulePath)}).run(${JSON.stringify(args)})` +
        '.then((v) => console.log("resolved", typeof v), (e) => console.log("rejected", e.message))';
      s.type(`node -e '${script}'; echo "exit=$?"`);
      await s.waitFor((x) => x.alternateScreen(), 'the alternate screen', 120000);
      await s.waitForText('本地小说');  // the home page
      s.keys('C-c');
      await s.waitForText('exit=0');
      assert.match(s.screen(), /^resolved undefined$/m, JSON.stringify(args));
    } finally {
      s.kill();
    }
  }
});
