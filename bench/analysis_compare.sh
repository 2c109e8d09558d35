#!/usr/bin/env bash
# Scores the analyses on generated media with exact ground truth, beside other tools:
#   rhythm: the corpus of bench/rhythm_corpus.py (music in a dozen styles, rendered by fluidsynth with the
#   General MIDI sound font and by FFmpeg's own synthesis, beats known by construction), its development and
#   held-out parts reported apart; per set Acc1 (tempo within 4 %), Acc2 (also at 2x, 1/2x, 3x, 1/3x) and
#   beat F-measure (±70 ms) of the rhythm analysis of two revisions (--base, main by default, and the work
#   tree), of `aubio tempo`/`aubio beat` (aubio-tools) and of Essentia's RhythmExtractor2013 (multifeature)
#   through the essentia.js package in Node (bench/package.json); then the goals of the work tree's
#   analysis per set (bench/rhythm_score.py);
#   scene cuts against FFmpeg's own scdet on the same clip; silences against a raw silencedetect run.
# The rendered corpus and the peers' answers are kept under the build folder (keyed by the generator's
# source), so a second run only analyses again. Not a test: it prints tables.
# Usage: bench/analysis_compare.sh [build dir] [--base REV] [--part dev|held|all] [--only SET,...] [--jobs N]
#        [--corpus DIR]  (a corpus folder to render into or reuse instead of the one under the build folder)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
base=main
part=all
only=
jobs=4
corpus=
while [ $# -gt 0 ]; do
  case "$1" in
    --base) base=$2; shift ;;
    --part) part=$2; shift ;;
    --only) only=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --corpus) corpus=$2; shift ;;
    --held-out) part=all ;;
    *) build=$1 ;;
  esac
  shift
done
if [ ! -x "$build/analysis_cli" ]; then
  cmake -S "$here" -B "$build" -DZUV_BENCH=ON >/dev/null
  ninja -C "$build" analysis_cli >/dev/null
fi
cli=$build/analysis_cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -hide_banner -nostdin -v error -y "$@"; }
have() { command -v "$1" >/dev/null 2>&1; }
now() { date +%s.%N; }

have aubio || echo "(aubio not installed: apt install aubio-tools to compare)"
have fluidsynth && [ -f /usr/share/sounds/sf2/FluidR3_GM.sf2 ] ||
  { echo "fluidsynth and fluid-soundfont-gm are needed for the corpus (tools/deps.sh installs them)"; exit 1; }
if [ ! -d "$here/bench/node_modules/essentia.js" ]; then
  (cd "$here/bench" && npm ci --no-audit --no-fund --loglevel=error) || echo "(essentia.js could not be installed)"
fi

# The rhythm analysis of a revision ("." for the work tree), built from its own sources into a small
# program that prints the result of raw mono f32le samples at 22,050 Hz as JSON.
rhythm_cli() {
  local rev=$1 out=$2 dir
  dir=$(mktemp -d -p "$work")
  if [ "$rev" = . ]; then
    cp -r "$here/src/rhythm" "$dir/rhythm"
  else
    git -C "$here" archive "$rev" src/rhythm | tar -x -C "$dir"
    mv "$dir/src/rhythm" "$dir/rhythm"
  fi
  cat >"$dir/main.cpp" <<'CPP'
#include "rhythm/rhythm.hpp"
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
using namespace zuv;
using namespace zuv::rhythm;
int main(int, char** argv) {
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::cout << to_json(rhythm_analyse(rhythm_samples_from_bytes(bytes), 22050)).dump() << "\n";
}
CPP
  g++ -std=c++20 -O2 -DNDEBUG -I"$dir" "$dir/main.cpp" "$dir/rhythm/rhythm.cpp" -lfftw3f -o "$out"
}
rhythm_cli "$base" "$work/base_cli"
rhythm_cli . "$work/change_cli"

cache=${corpus:-$build/rhythm-corpus/$(cat "$here/bench/rhythm_corpus.py" "$here/bench/essentia_rhythm.js" | sha1sum | cut -c1-12)}
mkdir -p "$cache/peers" "$work/rows"
echo "== Rhythm: rendering the corpus into $cache (once)"
python3 "$here/bench/rhythm_corpus.py" "$cache" --part "$part" --jobs "$jobs" ${only:+--only "$only"}

# One piece: both revisions, then aubio and Essentia (their answers cached beside the corpus).
cat >"$work/piece.sh" <<'SH'
set -euo pipefail
work=$1 cache=$2 here=$3 label=$4 wav=$5
ff() { ffmpeg -hide_banner -nostdin -v error -y "$@"; }
now() { date +%s.%N; }
f32=$work/$label.f32
ff -i "$wav" -t 720 -vn -ac 1 -ar 22050 -f f32le "$f32"
for rev in base change; do
  t0=$(now); "$work/${rev}_cli" "$f32" >"$work/$label.$rev.json"; t1=$(now)
  python3 -c "import json,sys;r=json.load(open(sys.argv[1]));print(sys.argv[2],sys.argv[3],float(sys.argv[5])-float(sys.argv[4]),r['bpm'],' '.join(str(b['tUs']/1e6) for b in r['beats']))" \
    "$work/$label.$rev.json" "$rev" "$label" "$t0" "$t1" >"$work/rows/$label.$rev"
done
rm -f "$f32"
if command -v aubio >/dev/null && [ ! -s "$cache/peers/$label.aubio" ]; then
  t0=$(now); est=$(aubio tempo -i "$wav" 2>/dev/null | grep -Eo '[0-9.]+' | head -1 || true)
  beats=$(aubio beat -i "$wav" 2>/dev/null | tr '\n' ' ' || true); t1=$(now)
  echo "aubio $label $(python3 -c "print($t1-$t0)") ${est:-0} $beats" >"$cache/peers/$label.aubio"
fi
if [ -d "$here/bench/node_modules/essentia.js" ] && [ ! -s "$cache/peers/$label.essentia" ]; then
  ff -i "$wav" -ac 1 -ar 44100 -f f32le "$work/$label.44k.f32"
  t0=$(now); out=$(node "$here/bench/essentia_rhythm.js" "$work/$label.44k.f32" 2>/dev/null || echo 0); t1=$(now)
  echo "essentia $label $(python3 -c "print($t1-$t0)") $out" >"$cache/peers/$label.essentia"
  rm -f "$work/$label.44k.f32"
fi
SH
echo "== Rhythm: analysing $(wc -l <"$cache/manifest.tsv") pieces ($jobs at a time)"
cut -f3,6 "$cache/manifest.tsv" | xargs -P "$jobs" -L 1 bash "$work/piece.sh" "$work" "$cache" "$here"
cut -f3 "$cache/manifest.tsv" | while read -r label; do
  cat "$work/rows/$label".* "$cache/peers/$label".* 2>/dev/null || true
done >"$work/rhythm_rows"
python3 "$here/bench/rhythm_score.py" "$cache/manifest.tsv" "$work/rhythm_rows" --tools base,change,aubio,essentia \
  --ours change --peers aubio,essentia
echo "(base = $base, change = the work tree)"
echo
echo "== Scene cuts: three sources with hard cuts at 2.0 s and 3.6 s"
clip=$work/cuts.mp4
ff -f lavfi -i testsrc2=s=320x180:r=25:d=2 -f lavfi -i smptebars=s=320x180:r=25:d=1.6 \
   -f lavfi -i "mandelbrot=s=320x180:r=25,trim=duration=2" \
   -filter_complex "[0:v][1:v][2:v]concat=n=3:v=1:a=0,format=yuv420p" -c:v libx264 -preset ultrafast "$clip"
t0=$(now); ffmpeg -hide_banner -nostdin -nostats -i "$clip" -vf "scale=160:-2,select='gt(scene,0.3)',metadata=print" \
  -f null - 2>"$work/scene.log"; t1=$(now)
ours=$("$cli" scenes 5600000 <"$work/scene.log" | awk '$1>0{printf "%.3f ", $1/1e6}'); t2=$(now)
t3=$(now); raw=$(ffmpeg -hide_banner -nostdin -nostats -i "$clip" -vf "scdet=threshold=10" -f null - 2>&1 \
  | grep -Eo 'lavfi.scd.time: [0-9.]+' | awk '{printf "%.3f ", $2}'); t4=$(now)
python3 - "$ours" "$raw" "$t0" "$t1" "$t2" "$t3" "$t4" <<'PY'
import sys
ours = [float(x) for x in sys.argv[1].split()]; raw = [float(x) for x in sys.argv[2].split()]
t0, t1, t2, t3, t4 = map(float, sys.argv[3:8])
truth = [2.0, 3.6]
def found(c): return sum(any(abs(x - t) <= 0.04 for x in c) for t in truth)
agree = sum(any(abs(x - y) <= 0.04 for y in raw) for x in ours)
print(f"{'tool':<10} {'cuts':<18} {'found':>6} {'time s':>7}")
print(f"{'ours':<10} {' '.join(map(str, ours)):<18} {found(ours):>4}/2 {t2 - t0:7.3f}")
print(f"{'scdet':<10} {' '.join(map(str, raw)):<18} {found(raw):>4}/2 {t4 - t3:7.3f}")
print(f"agreement: {agree} of our {len(ours)} cuts within one frame of scdet's; parse overhead {1000 * (t2 - t1):.1f} ms")
PY

echo
echo "== Silences: tone bursts with silences at [1.0,1.6) [2.5,3.5) [4.2,4.8)"
speech=$work/speech.wav
ff -f lavfi -i "aevalsrc='0.4*sin(2*PI*220*t)*(0.6+0.4*sin(2*PI*4*t))*not(between(t,1,1.6))*not(between(t,2.5,3.5))*not(between(t,4.2,4.8))':s=16000:d=4.8" -c:a pcm_s16le "$speech"
t0=$(now); ffmpeg -hide_banner -nostdin -nostats -i "$speech" -af silencedetect=noise=-35dB:d=0.35 -f null - 2>"$work/sil.log"; t1=$(now)
ours=$("$cli" silences 4800000 <"$work/sil.log" | awk '{printf "%.3f-%.3f ", $1/1e6, $2/1e6}'); t2=$(now)
raw=$(grep -Eo 'silence_(start|end): [0-9.]+' "$work/sil.log" | awk '{printf "%s ", $2}')
echo "ours (parsed):       $ours"
echo "raw silencedetect:   $raw"
python3 -c "print(f'FFmpeg run {$t1-$t0:.3f} s, our parse overhead {1000*($t2-$t1):.1f} ms')"
