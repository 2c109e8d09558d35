#!/usr/bin/env bash
# Scores the analyses on generated media with exact ground truth, beside other tools where installed:
#   tempo (Acc1 within 4 %, Acc2 also at 2x, 1/2x, 3x, 1/3x) and beat F-measure (±70 ms) of drum loops at
#   70-180 BPM, against `aubio tempo`/`aubio beat` (aubio-tools) and `bpm` (bpm-tools) when present;
#   scene cuts against FFmpeg's own scdet on the same clip; silences against a raw silencedetect run.
# Not a test: it prints a table. Usage: bench/analysis_compare.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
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

seconds=30
echo "== Tempo and beats: drum loops, ${seconds} s each"
have aubio || echo "(aubio not installed: apt install aubio-tools to compare)"
have bpm || echo "(bpm not installed: apt install bpm-tools to compare)"
: >"$work/rows"
for tempo in 70 80 90 100 110 120 130 140 150 160 170 180; do
  p=$(python3 -c "print(60/$tempo)")
  # kick on every beat, snare on beats 2 and 4, hats on the off-beats; beat k lies at k*60/bpm exactly
  expr="0.8*sin(2*PI*(50+100*exp(-40*mod(t,$p)))*mod(t,$p))*exp(-9*mod(t,$p))"
  expr+="+0.3*(random(0)*2-1)*exp(-25*mod(t-$p,2*$p))*gte(t,$p)"
  expr+="+0.1*(random(1)*2-1)*exp(-120*mod(t+$p/2,$p))"
  wav=$work/loop$tempo.wav
  ff -f lavfi -i "aevalsrc='$expr':s=44100:d=$seconds" -c:a pcm_s16le "$wav"
  t0=$(now); ff -i "$wav" -t 720 -vn -ac 1 -ar 22050 -f f32le "$work/loop.f32"
  "$cli" rhythm "$work/loop.f32" >"$work/ours.json"; t1=$(now)
  echo "ours $tempo $(python3 -c "print($t1-$t0)") $(python3 -c "import json;r=json.load(open('$work/ours.json'));print(r['bpm'],' '.join(str(b['tUs']/1e6) for b in r['beats']))")" >>"$work/rows"
  if have aubio; then
    t0=$(now); est=$(aubio tempo -i "$wav" 2>/dev/null | grep -Eo '[0-9.]+' | head -1 || true)
    beats=$(aubio beat -i "$wav" 2>/dev/null | tr '\n' ' ' || true); t1=$(now)
    echo "aubio $tempo $(python3 -c "print($t1-$t0)") ${est:-0} $beats" >>"$work/rows"
  fi
  if have bpm; then
    t0=$(now); est=$(ff -i "$wav" -ac 1 -ar 44100 -f f32le - | bpm 2>/dev/null || echo 0); t1=$(now)
    echo "bpm-tools $tempo $(python3 -c "print($t1-$t0)") $est" >>"$work/rows"
  fi
done
python3 - "$work/rows" "$seconds" <<'PY'
import sys, collections
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
secs = float(sys.argv[2])
by = collections.OrderedDict()
for r in rows:
    tool, tempo, dt, est = r[0], float(r[1]), float(r[2]), float(r[3])
    beats = [float(x) for x in r[4:]]
    by.setdefault(tool, []).append((tempo, dt, est, beats))
def fmeasure(tempo, beats):
    truth = [k * 60 / tempo for k in range(int(secs * tempo / 60) + 1) if k * 60 / tempo < secs]
    used, hit = set(), 0
    for b in beats:
        for i, t in enumerate(truth):
            if i not in used and abs(b - t) <= 0.07:
                used.add(i); hit += 1; break
    if not beats or not truth: return 0.0
    p, r = hit / len(beats), hit / len(truth)
    return 0 if p + r == 0 else 2 * p * r / (p + r)
print(f"{'tool':<10} {'Acc1':>6} {'Acc2':>6} {'beat F':>7} {'s/min audio':>12}   per tempo (estimate)")
for tool, res in by.items():
    acc1 = sum(abs(e - t) <= 0.04 * t for t, _, e, _ in res) / len(res)
    acc2 = sum(any(abs(e - m * t) <= 0.04 * m * t for m in (1, 2, .5, 3, 1 / 3)) for t, _, e, _ in res) / len(res)
    fm = [fmeasure(t, b) for t, _, _, b in res if b]
    fs = f"{sum(fm) / len(fm):7.3f}" if fm else "    n/a"
    per_min = sum(dt for _, dt, _, _ in res) / (len(res) * secs / 60)
    ests = " ".join(f"{int(t)}:{e:g}" for t, _, e, _ in res)
    print(f"{tool:<10} {acc1:6.2f} {acc2:6.2f} {fs} {per_min:12.3f}   {ests}")
PY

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
