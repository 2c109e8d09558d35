// Runs Essentia's RhythmExtractor2013 (multifeature) on raw mono f32le samples at 44,100 Hz and prints
// "bpm beat beat ..." (seconds) on one line, for bench/analysis_compare.sh to score beside the rhythm analysis.
"use strict";
const fs = require("fs");
const { EssentiaWASM, Essentia } = require("essentia.js");

const bytes = fs.readFileSync(process.argv[2]);
const samples = new Float32Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 4));
const essentia = new Essentia(EssentiaWASM);
const vector = essentia.arrayToVector(samples);
const r = essentia.RhythmExtractor2013(vector, 208, "multifeature", 40);
const ticks = essentia.vectorToArray(r.ticks);
console.log([r.bpm.toFixed(2), ...Array.from(ticks, (t) => t.toFixed(4))].join(" "));
