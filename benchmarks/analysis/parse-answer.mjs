// One JSON.parse of an answer of api/similar.json, as the page makes it: the median of
// many, in ms. Usage: node parse-answer.mjs <answer file> [runs]
import { readFileSync } from 'node:fs';

const text = readFileSync(process.argv[2], 'utf8');
const runs = Number(process.argv[3] ?? 2000);
const times = [];
let kept = 0;
for (let i = 0; i < runs; ++i) {
  const start = process.hrtime.bigint();
  const answer = JSON.parse(text);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
  kept += answer.elements.length;
}
times.sort((a, b) => a - b);
console.log(`JSON.parse of the answer (${text.length} bytes, ${kept / runs} elements): ` +
            `median ${times[runs >> 1].toFixed(4)} ms, 90th ${times[Math.floor(runs * 0.9)].toFixed(4)} ms`);
