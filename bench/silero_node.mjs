// The release check's model loop under onnxruntime-node, for comparison with ours: the same
// model, one intra-op thread, 256-sample windows of a 16 kHz mono 16-bit WAV with the state
// carried from window to window. Prints one line: "<ms per window> <windows> <speech windows>".
// Usage: node silero_node.mjs MODEL WAV [PASSES]   (NODE_PATH names the folder holding onnxruntime-node)
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import path from 'node:path';

const require = createRequire(path.join(process.env.NODE_PATH ?? process.cwd(), 'x.js'));
const ort = require('onnxruntime-node');

const [modelPath, wavPath, passesText] = process.argv.slice(2);
const passes = Number(passesText ?? 3);

function readWav(file) {
  const b = readFileSync(file);
  let at = 12;
  let format = null;
  while (at + 8 <= b.length) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') format = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    if (id === 'data') {
      if (!format || format.channels !== 1 || format.rate !== 16000 || format.bits !== 16) throw new Error('need 16 kHz mono 16-bit');
      const count = Math.floor(Math.min(size, b.length - at - 8) / 2);
      const out = new Float32Array(count);
      for (let i = 0; i < count; i++) out[i] = b.readInt16LE(at + 8 + 2 * i) / 32768;
      return out;
    }
    at += 8 + size + (size & 1);
  }
  throw new Error('no data chunk');
}

const samples = readWav(wavPath);
const session = await ort.InferenceSession.create(modelPath, {
  intraOpNumThreads: 1,
  interOpNumThreads: 1,
  graphOptimizationLevel: 'all',
  executionProviders: ['cpu'],
});
const windows = Math.floor(samples.length / 256);
const sr = new ort.Tensor('int64', BigInt64Array.from([16000n]), [1]);

async function pass() {
  let state = new ort.Tensor('float32', new Float32Array(256), [2, 1, 128]);
  let speech = 0;
  for (let i = 0; i < windows; i++) {
    const input = new ort.Tensor('float32', samples.subarray(256 * i, 256 * i + 256), [1, 256]);
    const out = await session.run({ input, sr, state });
    if (out.output.data[0] >= 0.05) speech++;
    state = out.stateN;
  }
  return speech;
}

await pass(); // warm-up
let best = Infinity;
let speech = 0;
for (let p = 0; p < passes; p++) {
  const start = process.hrtime.bigint();
  speech = await pass();
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  best = Math.min(best, ms / windows);
}
console.log(`${best} ${windows} ${speech}`);
