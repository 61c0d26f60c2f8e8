// Reading aloud in a real terminal: the settings panel's downloads from a loopback server
// (progress, a cut transfer resumed with a Range request, a slow one cancelled), the
// engine over a tiny model, playback into PulseAudio's null sink recorded from its
// monitor, the highlight, pause, auto play into the next chapter, the keys that must
// not open the panel, and "tts_config.json" at the start and the end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TmuxSession, tempDir } from './tmux.mjs';
import { MODEL, VOICES, startModelServer, writeModel, writeVoices } from './model_files.mjs';

const sink = process.env.QUIRE_TEST_PULSE_SINK;
const pulseError = process.env.QUIRE_TEST_PULSE_ERROR;
const SUCCESS = '\x1b[92m';  // the built-in theme's success colour, light green

function fixtures() {
  const dir = tempDir('quire-e2e-aloud-');
  writeModel(join(dir, 'model.onnx'));
  writeVoices(join(dir, 'voices.bin'));
  const line = (c, i) => `卷${c}的第${i}句话。`;
  const chapter = (c, title, n) => `第${c}章 ${title}\n` + Array.from({ length: n }, (_, i) => line(c, i + 1)).join('\n') + '\n';
  writeFileSync(join(dir, 'novel.txt'), chapter('一', '开始', 6) + chapter('二', '继续', 1) + chapter('三', '最后', 8));
  return {
    dir,
    files: { [MODEL]: readFileSync(join(dir, 'model.onnx')), [VOICES]: readFileSync(join(dir, 'voices.bin')) },
  };
}

// Records the null sink's monitor: chunks of 32-bit float samples at 48000 per second,
// each with the time it came.
function record() {
  const p = spawn('parec', [`--device=${sink}.monitor`, '--format=float32le', '--rate=48000',
    '--channels=1', '--raw', '--latency-msec=50'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const chunks = [];
  p.stdout.on('data', (b) => chunks.push({ at: Date.now(), b }));
  return {
    // The loudness (RMS) of what came between the two times.
    rms(from, to) {
      let sum = 0, n = 0;
      for (const { at, b } of chunks) {
        if (at < from || at > to) continue;
        for (let i = 0; i + 4 <= b.length; i += 4) { const v = b.readFloatLE(i); sum += v * v; n++; }
      }
      return n ? Math.sqrt(sum / n) : -1;
    },
    started: () => chunks.length > 0,
    stop: () => p.kill(),
  };
}

const start = (s, args, ready, env = '') => s.launch(args, { clear: true, env, ready, settleMs: 200 });
// The novel's file in the browser, then the novel.
async function openNovel(s, dir, env = '') {
  await start(s, `local '${dir}/novel.txt'`, 'novel.txt', env);
  s.keys('Enter');
  await s.waitForText('第一章 开始', 60000);
  await sleep(200);
}
const colours = (s) => s.tmux('capture-pane', '-p', '-e', '-t', s.name);
// The settings panel's column (right of the reader).
const flat = (text) => text.replace(/[\s│]/g, '');
const panelText = (s) => s.screen().split('\n').map((r) => r.split(/┐┌|││|┘└/)[1] ?? '').join('\n');

test('the panel downloads both files, resumes a cut one with a range, keeps a cancelled one, then reads aloud', async (t) => {
  if (pulseError) assert.fail(`the PulseAudio test server did not start: ${pulseError}`);
  if (!sink) return t.skip('no PulseAudio test server: scripts/test starts one');
  const { dir, files } = fixtures();
  let voiceRequests = 0;
  const server = await startModelServer(files, (name) => {
    if (name === MODEL) return 'slow';
    return ['cut', 'slow', 'whole'][voiceRequests++] ?? 'whole';
  });
  const s = new TmuxSession({ cols: 80, rows: 24 });
  const rec = record();
  try {
    await openNovel(s, dir, `QUIRE_MODEL_BASE_URL=${server.base}`);
    s.keys('Tab');
    await sleep(200);
    s.keys('t');
    await s.waitForText('听书设置');
    assert.match(panelText(s), /检查点模型 - 未下载/);
    assert.match(panelText(s), /语音数据 - 未下载/);
    assert.ok(s.screen().includes('未下载, 按Enter开始下载'));

    // The model, slowly: downloading with its progress, then downloaded with its path.
    s.keys('Enter');
    await s.waitForText('检查点模型 - 下载中');
    await s.waitFor((x) => / B\/\d+ B/.test(x.screen()), 'the progress text');
    await s.waitForText('检查点模型 - 已下载', 30000);
    const kokoro = join(s.home, '.lectern', 'kokoro');
    assert.ok(flat(panelText(s)).includes(`文件地址:${join(kokoro, MODEL)}`), s.screen());
    assert.deepEqual(readFileSync(join(kokoro, MODEL)), files[MODEL]);

    // The voices: a body cut halfway is the failure line, and the partial file stays.
    s.keys('j');
    s.keys('Enter');
    await s.waitFor((x) => flat(panelText(x)).includes('下载失败,按Enter重新开始下载,Error:transferclosed'),
      'the failure line', 30000);
    const partial = join(kokoro, `${VOICES}.download`);
    const half = Math.floor(files[VOICES].length / 2);
    assert.equal(statSync(partial).size, half);
    // Enter resumes from there; Esc during the slow transfer stops it and keeps the part.
    s.keys('Enter');
    await s.waitForText('语音数据 - 下载中');
    await sleep(700);
    s.keys('Escape');
    await s.waitForText('语音数据 - 未下载');
    const kept = statSync(partial).size;
    assert.ok(kept > half && kept < files[VOICES].length, `${half} < ${kept}`);
    await sleep(500);
    assert.equal(statSync(partial).size, kept, 'nothing is written after Esc');
    s.keys('Enter');
    await s.waitForText('语音数据 - 已下载', 30000);
    assert.deepEqual(readFileSync(join(kokoro, VOICES)), files[VOICES]);
    assert.ok(!existsSync(partial));
    assert.deepEqual(server.requests.filter((r) => r.name === VOICES).map((r) => r.range),
      ['bytes=0-', `bytes=${half}-`, `bytes=${kept}-`]);
    assert.deepEqual(server.requests.filter((r) => r.name === MODEL).map((r) => r.range), ['bytes=0-']);

    // Both files there: the engine is prepared.
    await s.waitForText('语音引擎已加载', 60000);
    s.keys('t');
    await s.waitFor((x) => !x.screen().includes('听书设置'), 'the panel closed');
    await s.waitFor(() => rec.started(), 'the recording');

    s.keys('p');
    await s.waitForText('播放中: 播放速度1 / 音量1');
    await s.waitFor((x) => new RegExp(`${SUCCESS.replace('[', '\\[')}(\\x1b\\[[0-9;]*m)*第一章 开始`).test(colours(x)),
      'the first sentence in the success colour', 10000);
    await sleep(900);
    const playing = Date.now();
    assert.ok(rec.rms(playing - 700, playing) > 0.01, `sound while playing: ${rec.rms(playing - 700, playing)}`);
    s.keys('p');
    await s.waitForText('按 p 播放/暂停');
    await sleep(1200);
    const paused = Date.now();
    assert.equal(rec.rms(paused - 700, paused), 0, 'silence while paused');
    await s.quit();
    const config = JSON.parse(readFileSync(join(s.home, '.novel', 'tts_config.json'), 'utf8'));
    assert.deepEqual(config, { volume: 1.0, speed: 1.0, voice: 'Zf001', auto_play: false });
  } finally {
    rec.stop();
    s.kill();
    await server.close();
  }
});

test('auto play reads on into the next chapter; t typed, T under the help and + at the top', async (t) => {
  if (pulseError) assert.fail(`the PulseAudio test server did not start: ${pulseError}`);
  if (!sink) return t.skip('no PulseAudio test server: scripts/test starts one');
  const { dir, files } = fixtures();
  const s = new TmuxSession({ cols: 200, rows: 60 });
  const kokoro = join(s.home, '.lectern', 'kokoro');
  mkdirSync(kokoro, { recursive: true });
  writeFileSync(join(kokoro, MODEL), files[MODEL]);
  writeFileSync(join(kokoro, VOICES), files[VOICES]);
  mkdirSync(join(s.home, '.novel'));
  writeFileSync(join(s.home, '.novel', 'tts_config.json'),
    JSON.stringify({ volume: 1.5, speed: 1.0, voice: 'Zf002', auto_play: true }));
  try {
    await openNovel(s, dir);
    // Typed into the chapter search box, t is text.
    s.keys('s');
    await sleep(200);
    s.tmux('send-keys', '-t', s.name, '-l', 'tT');
    await sleep(300);
    assert.ok(s.screen().includes('tT') && !s.screen().includes('听书设置'), s.screen());
    s.keys('Escape');
    await sleep(200);
    // T with the help panel open does nothing.
    s.keys('Tab');
    s.keys('i');
    await s.waitForText('打开TTS设置模式');
    s.keys('T');
    await sleep(300);
    assert.ok(!s.screen().includes('关闭TTS设置模式'));
    s.keys('i');
    await sleep(200);
    assert.ok(!s.screen().includes('听书设置'));
    // Opening the panel prepares the engine; with auto play the chapter starts by itself.
    s.keys('T');
    await s.waitForText('听书设置');
    assert.ok(s.screen().includes('<Zf002>') && s.screen().includes('音量: 1.5') && s.screen().includes('自动播放: 开'));
    await s.waitForText('语音引擎已加载', 60000);
    await s.waitForText('播放中: 播放速度1 / 音量1.5');
    s.keys('T');
    // The six sentences of chapter one, then chapter two opens at its top and reads on.
    await s.waitFor((x) => x.screen().split('\n')[0].includes('┌第二章 继续'), 'the second chapter', 30000);
    assert.ok(s.screen().includes('0/0 行'));
    await s.waitFor((x) => /\x1b\[92m(\x1b\[[0-9;]*m)*卷二的第1句话/.test(colours(x)), 'chapter two read aloud', 10000);
    assert.ok(s.screen().includes('播放中'));
    await s.waitFor((x) => x.screen().split('\n')[0].includes('┌第三章 最后'), 'the third chapter', 30000);
    // + two hundred times stops at 10.
    for (let i = 0; i < 200; i += 50) {
      s.tmux('send-keys', '-t', s.name, '-l', '+'.repeat(50));
      await sleep(100);
    }
    await s.waitForText('音量10');
    await s.quit();
    const config = JSON.parse(readFileSync(join(s.home, '.novel', 'tts_config.json'), 'utf8'));
    assert.deepEqual(config, { volume: 10.0, speed: 1.0, voice: 'Zf002', auto_play: true });
  } finally {
    s.kill();
  }
});

test('an unknown voice in tts_config.json is the start-up error and the file is kept', async () => {
  const s = new TmuxSession({ cols: 80, rows: 24 });
  const stored = '{"volume": 1.0, "speed": 1.0, "voice": "Zf999", "auto_play": false}';
  mkdirSync(join(s.home, '.novel'));
  writeFileSync(join(s.home, '.novel', 'tts_config.json'), stored);
  try {
    await start(s, '', '错误');
    assert.ok(s.screen().includes('unknown variant `Zf999`'), s.screen());
    assert.ok(s.screen().includes('按q退出'));
    await s.quit();
    assert.equal(readFileSync(join(s.home, '.novel', 'tts_config.json'), 'utf8'), stored);
  } finally {
    s.kill();
  }
});
