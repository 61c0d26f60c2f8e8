// The read-aloud fixtures of the end-to-end runs: a tiny speech model with the real
// model's inputs and outputs (written by tests/tts/engine/make_model.py, as the engine
// tests do), a voices file in the compact binary layout, and a loopback server that
// serves both under their release names with byte ranges, and can cut a body short or
// send it slowly.
import {execFileSync} from 'node:child_process';
import {writeFileSync} from 'node:fs';
import {createServer} from 'node:http';
import {join} from 'node:path';

import {root} from './tmux.mjs';

export const MODEL = 'kokoro-v1.1-zh.onnx';
export const VOICES = 'voices-v1.1-zh.bin';

// Each run of the model lasts (tokens + 257) * repeat samples at 24000 per second.
export function writeModel(path, {repeat = 60, gain = 0.004} = {}) {
  execFileSync('/usr/bin/python3', [
    join(root, 'tests/tts/engine/make_model.py'), path, '--repeat', String(repeat), '--gain',
    String(gain)
  ]);
}

function varint(out, v) {
  if (v < 251)
    out.push(Buffer.from([v]));
  else if (v <= 0xffff) {
    const b = Buffer.alloc(3);
    b[0] = 251;
    b.writeUInt16LE(v, 1);
    out.push(b);
  } else {
    const b = Buffer.alloc(5);
    b[0] = 252;
    b.writeUInt32LE(v, 1);
    out.push(b);
  }
}

// `keys` each with `rows` rows of one 256-float style vector.
export function writeVoices(path, keys = ['zf_001', 'zf_002', 'bf_vale'], rows = 64) {
  const out = [];
  varint(out, keys.length);
  keys.forEach((key, k) => {
    varint(out, Buffer.byteLength(key));
    out.push(Buffer.from(key));
    varint(out, rows);
    for (let r = 0; r < rows; r++) {
      varint(out, 1);
      varint(out, 256);
      const floats = Buffer.alloc(256 * 4);
      for (let i = 0; i < 256; i++) floats.writeFloatLE(0.01 * (k + 1), i * 4);
      out.push(floats);
    }
  });
  writeFileSync(path, Buffer.concat(out));
}

// Serves `files` (name -> Buffer). `plan(name, n)` says how the n-th request (from 0) for
// a file is answered: 'whole', 'cut' (half the range, then the connection is dropped),
// or 'slow' (64 bytes every 100 ms). Every request's path and Range header are kept.
export async function startModelServer(files, plan = () => 'whole') {
  const requests = [];
  const count = {};
  const sockets = new Set();
  const server = createServer((req, res) => {
    const name = decodeURIComponent(req.url.replace(/^\/models\//, ''));
    requests.push({name, range: req.headers.range ?? null});
    const data = files[name];
    if (!req.url.startsWith('/models/') || !data) {
      res.writeHead(404);
      return res.end('not found');
    }
    const n = count[name] = (count[name] ?? -1) + 1;
    const mode = plan(name, n);
    let start = 0;
    const m = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
    if (m) start = Number(m[1]);
    if (start >= data.length && data.length > 0) {
      res.writeHead(416, {'Content-Range': `bytes */${data.length}`});
      return res.end();
    }
    const body = data.subarray(start);
    const headers = {
      'Content-Length': String(body.length),
      'Content-Type': 'application/octet-stream'
    };
    if (m) headers['Content-Range'] = `bytes ${start}-${data.length - 1}/${data.length}`;
    res.writeHead(m ? 206 : 200, headers);
    if (mode === 'cut') {
      res.write(
          body.subarray(0, Math.floor(body.length / 2)),
          () => setTimeout(() => req.socket.destroy(), 50));
    } else if (mode === 'slow') {
      let at = 0;
      const timer = setInterval(() => {
        if (res.destroyed) return clearInterval(timer);
        const next = Math.min(body.length, at + 64);
        res.write(body.subarray(at, next));
        at = next;
        if (at >= body.length) {
          clearInterval(timer);
          res.end();
        }
      }, 100);
      res.on('close', () => clearInterval(timer));
    } else {
      res.end(body);
    }
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    base: `http://127.0.0.1:${server.address().port}/models/`,
    requests,
    close: () => new Promise((resolve) => {
      for (const s of sockets) s.destroy();
      server.close(resolve);
    }),
  };
}
