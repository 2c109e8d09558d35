#!/usr/bin/env bash
# Scores the analyses on generated media with exact ground truth, beside other tools where installed:
#   tempo (Acc1 within 4 %, Acc2 also at 2x, 1/2x, 3x, 1/3x) and beat F-measure (±70 ms) of metronome clicks
#   at 60-200 BPM, of drum loops at 70-180 BPM (kick with and without an attack) and, when fluidsynth and fluid-soundfont-gm are installed
#   (tools/deps.sh installs them with aubio-tools and bpm-tools), of MIDI arrangements written here
#   and rendered by fluidsynth, against `aubio tempo`/`aubio beat` (aubio-tools) and `bpm` (bpm-tools) when
#   present;
#   scene cuts against FFmpeg's own scdet on the same clip; silences against a raw silencedetect run.
#   With --held-out, also the clips the tempo rules were checked on but not measured on: the pure-tone
#   drum loop at the tempos between those above and in five other timbres, the loop with an attack at those
#   tempos and with a louder hat, a compound metre at 60-150 BPM, metronomes whose unaccented clicks are far
#   quieter (accent once a bar, or on every other click), a four-on-the-floor with an octave bass on the
#   off-beats, a rock beat with a bass on every beat, and the MIDI arrangements at five other tempos.
# Not a test: it prints a table. Usage: bench/analysis_compare.sh [build dir] [--held-out]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
held_out=0
for arg in "$@"; do
  if [ "$arg" = --held-out ]; then held_out=1; else build=$arg; fi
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

seconds=30
have aubio || echo "(aubio not installed: apt install aubio-tools to compare)"
have bpm || echo "(bpm not installed: apt install bpm-tools to compare)"

# score_wav LABEL TEMPO WAV ROWS: our tempo and beats of the file, and aubio's and bpm-tools' where installed,
# one row per tool: "tool label tempo seconds estimate beat times...". TEMPO is the exact ground truth: beat k
# lies at k*60/TEMPO seconds.
score_wav() {
  local label=$1 tempo=$2 wav=$3 rows=$4 t0 t1 est beats
  t0=$(now); ff -i "$wav" -t 720 -vn -ac 1 -ar 22050 -f f32le "$work/clip.f32"
  "$cli" rhythm "$work/clip.f32" >"$work/ours.json"; t1=$(now)
  echo "ours $label $tempo $(python3 -c "print($t1-$t0)") $(python3 -c "import json;r=json.load(open('$work/ours.json'));print(r['bpm'],' '.join(str(b['tUs']/1e6) for b in r['beats']))")" >>"$rows"
  if have aubio; then
    t0=$(now); est=$(aubio tempo -i "$wav" 2>/dev/null | grep -Eo '[0-9.]+' | head -1 || true)
    beats=$(aubio beat -i "$wav" 2>/dev/null | tr '\n' ' ' || true); t1=$(now)
    echo "aubio $label $tempo $(python3 -c "print($t1-$t0)") ${est:-0} $beats" >>"$rows"
  fi
  if have bpm; then
    t0=$(now); est=$(ff -i "$wav" -ac 1 -ar 44100 -f f32le - | bpm 2>/dev/null || echo 0); t1=$(now)
    echo "bpm-tools $label $tempo $(python3 -c "print($t1-$t0)") $est" >>"$rows"
  fi
}

# score_table ROWS: Acc1, Acc2, beat F-measure and time per minute of audio for each tool.
score_table() {
  python3 - "$1" "$seconds" <<'PY'
import sys, collections
rows = [l.split() for l in open(sys.argv[1]) if l.strip()]
secs = float(sys.argv[2])
by = collections.OrderedDict()
for r in rows:
    tool, label, tempo, dt, est = r[0], r[1], float(r[2]), float(r[3]), float(r[4])
    beats = [float(x) for x in r[5:]]
    by.setdefault(tool, []).append((label, tempo, dt, est, beats))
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
print(f"{'tool':<10} {'Acc1':>6} {'Acc2':>6} {'beat F':>7} {'s/min audio':>12}   per clip (estimate)")
for tool, res in by.items():
    acc1 = sum(abs(e - t) <= 0.04 * t for _, t, _, e, _ in res) / len(res)
    acc2 = sum(any(abs(e - m * t) <= 0.04 * m * t for m in (1, 2, .5, 3, 1 / 3)) for _, t, _, e, _ in res) / len(res)
    fm = [fmeasure(t, b) for _, t, _, _, b in res if b]
    fs = f"{sum(fm) / len(fm):7.3f}" if fm else "    n/a"
    per_min = sum(dt for _, _, dt, _, _ in res) / (len(res) * secs / 60)
    ests = " ".join(f"{l}:{e:g}" for l, _, _, e, _ in res)
    print(f"{tool:<10} {acc1:6.2f} {acc2:6.2f} {fs} {per_min:12.3f}   {ests}")
PY
}

# clicks TEMPOS BAR OTHERS: a 1.5 kHz ping on every beat, the first of every BAR beats at full level and the
# others at OTHERS; beat k lies at k*60/bpm exactly.
clicks() {
  local tempo p expr wav
  : >"$work/click_rows"
  for tempo in $1; do
    p=$(python3 -c "print(60/$tempo)")
    expr="0.8*if(eq(mod(floor(t/$p),$2),0),1,$3)*sin(2*PI*1500*t)*exp(-90*mod(t,$p))"
    wav=$work/click$tempo.wav
    ff -f lavfi -i "aevalsrc='$expr':s=44100:d=$seconds" -c:a pcm_s16le "$wav"
    score_wav "$tempo" "$tempo" "$wav" "$work/click_rows"
  done
  score_table "$work/click_rows"
}

# expr_set TEMPOS NAME: clips of the aevalsrc expression that the function NAME prints for a beat period.
expr_set() {
  local tempo p wav
  : >"$work/rows"
  for tempo in $1; do
    p=$(python3 -c "print(60/$tempo)")
    wav=$work/$2-$tempo.wav
    ff -f lavfi -i "aevalsrc='$("$2" "$p")':s=44100:d=$seconds" -c:a pcm_s16le "$wav"
    score_wav "$tempo" "$tempo" "$wav" "$work/rows"
  done
  score_table "$work/rows"
}

echo "== Tempo and beats: metronome clicks, ${seconds} s each"
clicks "60 70 80 90 100 110 120 130 140 150 160 170 180 190 200" 4 0.35

# drum_loops ATTACK [TEMPOS [KICK_LOW KICK_SWEEP KICK_DECAY SNARE SNARE_DECAY HAT]]: kick on every beat,
# snare on beats 2 and 4, hats on the off-beats; beat k lies at k*60/bpm exactly. The kick is a falling low
# tone; with ATTACK=1 it also has the short noise click of a beater, without it the tone alone starts the
# beat (a set kept to compare with earlier figures). The other arguments change the timbre.
drum_loops() {
  local attack=$1 tempos=${2:-"70 80 90 100 110 120 130 140 150 160 170 180"}
  local low=${3:-50} sweep=${4:-100} decay=${5:-9} snare=${6:-0.3} snare_decay=${7:-25} hat=${8:-0.1}
  local tempo p expr wav
  : >"$work/rows"
  for tempo in $tempos; do
    p=$(python3 -c "print(60/$tempo)")
    expr="0.8*sin(2*PI*($low+$sweep*exp(-40*mod(t,$p)))*mod(t,$p))*exp(-$decay*mod(t,$p))"
    [ "$attack" = 1 ] && expr+="+0.3*(random(2)*2-1)*exp(-150*mod(t,$p))"
    expr+="+$snare*(random(0)*2-1)*exp(-$snare_decay*mod(t-$p,2*$p))*gte(t,$p)"
    expr+="+$hat*(random(1)*2-1)*exp(-120*mod(t+$p/2,$p))"
    wav=$work/loop$attack-$tempo.wav
    ff -f lavfi -i "aevalsrc='$expr':s=44100:d=$seconds" -c:a pcm_s16le "$wav"
    score_wav "$tempo" "$tempo" "$wav" "$work/rows"
  done
  score_table "$work/rows"
}

echo
echo "== Tempo and beats: drum loops, kick with an attack, ${seconds} s each"
drum_loops 1

echo
echo "== Tempo and beats: drum loops, kick as a pure falling tone (no attack), ${seconds} s each"
drum_loops 0

if [ "$held_out" = 1 ]; then
  others="75 85 95 105 115 125 135 145 155 165 175"
  echo
  echo "== Held out: drum loops, kick a pure tone, other tempos, ${seconds} s each"
  drum_loops 0 "$others"
  # timbre: kick pitch and decay, hat level, snare level and decay, all together
  for timbre in "45 80 7 0.3 25 0.1" "50 100 9 0.3 25 0.2" "50 100 9 0.2 35 0.1" "50 100 12 0.3 25 0.05" \
                "60 120 9 0.4 25 0.15"; do
    echo
    echo "== Held out: drum loops, kick a pure tone (low, sweep, decay, snare, snare decay, hat: $timbre)"
    # shellcheck disable=SC2086
    drum_loops 0 "70 80 90 100 110 120 130 140 150 160 170 180 $others" $timbre
  done
  echo
  echo "== Held out: drum loops, kick with an attack, other tempos, ${seconds} s each"
  drum_loops 1 "$others"
  echo
  echo "== Held out: drum loops, kick with an attack, louder hat, ${seconds} s each"
  drum_loops 1 "70 80 90 100 110 120 130 140 150 160 170 180 $others" 50 100 9 0.3 25 0.2
  echo
  echo "== Held out: compound metre (three eighths a beat, kick and snare on the beats, a hat on every eighth)"
  compound() {
    local p=$1 bar e expr
    bar=$(python3 -c "print(2*$p)"); e=$(python3 -c "print($p/3)")
    expr="0.8*sin(2*PI*(50+100*exp(-40*mod(t,$bar)))*mod(t,$bar))*exp(-9*mod(t,$bar))"
    expr+="+0.3*(random(2)*2-1)*exp(-150*mod(t,$bar))"
    expr+="+0.3*(random(0)*2-1)*exp(-25*mod(t-$p,$bar))*gte(t,$p)+0.1*(random(1)*2-1)*exp(-120*mod(t,$e))"
    echo "$expr"
  }
  expr_set "60 70 80 90 100 110 120 130 140 150" compound
  echo
  echo "== Held out: metronome, unaccented clicks far quieter (0.15 of the first of the bar), ${seconds} s each"
  clicks "60 70 80 90 100 110 120 130 140 150 160 170 180 190 200" 4 0.15
  echo
  echo "== Held out: metronome accenting every other click (the others 0.35, then 0.15), ${seconds} s each"
  clicks "120 130 140 150 160 170 180 190 200" 2 0.35
  clicks "125 135 145 155 165 175 185 195" 2 0.15
  echo
  echo "== Held out: four-on-the-floor with a clap, an open hat and an octave bass on the off-beats"
  four() {
    local p=$1 expr
    expr="0.8*sin(2*PI*(50+100*exp(-40*mod(t,$p)))*mod(t,$p))*exp(-9*mod(t,$p))+0.3*(2*random(2)-1)*exp(-150*mod(t,$p))"
    expr+="+0.25*mod(floor(t/$p),2)*(2*random(0)-1)*exp(-30*mod(t,$p))+0.12*(2*random(1)-1)*exp(-15*mod(t+$p/2,$p))"
    expr+="+0.3*sin(2*PI*55*t)*exp(-12*mod(t,$p))+0.3*sin(2*PI*110*t)*exp(-12*mod(t+$p/2,$p))"
    echo "$expr"
  }
  expr_set "72 84 96 120 144" four
  echo
  echo "== Held out: rock beat (kick 1 and 3, snare 2 and 4, hats on the eighths, a bass on every beat)"
  rock() {
    local p=$1 expr odd
    odd="mod(floor(t/$p),2)"
    expr="0.8*(1-$odd)*(sin(2*PI*(50+100*exp(-40*mod(t,$p)))*mod(t,$p))*exp(-9*mod(t,$p))+0.3*(2*random(2)-1)*exp(-150*mod(t,$p)))"
    expr+="+0.3*$odd*((2*random(0)-1)*exp(-25*mod(t,$p))+0.5*sin(2*PI*190*t)*exp(-20*mod(t,$p)))"
    expr+="+0.08*(2*random(1)-1)*exp(-120*mod(t,$p/2))+0.3*sin(2*PI*55*t)*exp(-8*mod(t,$p))"
    echo "$expr"
  }
  expr_set "150 165 180 195" rock
fi

echo
echo "== Tempo and beats: rendered MIDI arrangements, ${seconds} s each"
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
if ! have fluidsynth; then
  echo "(fluidsynth not installed: apt install fluidsynth fluid-soundfont-gm to score rendered MIDI arrangements)"
elif [ ! -f "$soundfont" ]; then
  echo "(no $soundfont: apt install fluid-soundfont-gm to score rendered MIDI arrangements)"
else
  mkdir -p "$work/midi"
  # Standard MIDI files (format 0, 480 ticks per quarter): four styles at five tempos, drums on channel 10
  # with bass and chords. The file's tempo is whole microseconds per quarter, so the exact tempo printed for
  # each file is 60e6 divided by that number; the first beat lies at 0.
  midi_tempos="72 96 120 144 168"
  [ "$held_out" = 1 ] && midi_tempos+=" 84 108 132 156 180"
  # shellcheck disable=SC2086
  python3 - "$work/midi" "$seconds" $midi_tempos >"$work/midi/list" <<'PY'
import math, struct, sys
out, secs = sys.argv[1], float(sys.argv[2])
TPQ = 480
KICK, SNARE, CLAP, HAT, OPEN_HAT = 36, 38, 39, 42, 46
CHORDS = [(48, 52, 55), (43, 47, 50), (45, 48, 52), (41, 45, 48)]  # C G Am F
def vlq(n):
    b = [n & 0x7F]
    n >>= 7
    while n:
        b.append(0x80 | (n & 0x7F)); n >>= 7
    return bytes(reversed(b))
def song(style, us_per_quarter):
    ev = []  # (tick, order, bytes): note-offs (order 0) before note-ons (order 1) at the same tick
    def note(tick, length, ch, key, vel):
        ev.append((tick, 1, bytes([0x90 | ch, key, vel])))
        ev.append((tick + length, 0, bytes([0x80 | ch, key, 0])))
    bars = math.ceil(math.ceil(secs * 1e6 / us_per_quarter) / 4)  # every beat before the cut at secs
    e8 = TPQ // 2
    for bar in range(bars):
        t0 = bar * 4 * TPQ
        chord = CHORDS[bar % 4]
        root = chord[0] - 12
        for b in range(4):
            t = t0 + b * TPQ
            accent = 110 if b == 0 else 90
            if style == "rock":
                if b in (0, 2): note(t, 60, 9, KICK, accent)
                if b in (1, 3): note(t, 60, 9, SNARE, 100)
                note(t, 40, 9, HAT, 70); note(t + e8, 40, 9, HAT, 55)
                note(t, TPQ - 20, 1, root, 90)
            elif style == "four":
                note(t, 60, 9, KICK, accent)
                if b in (1, 3): note(t, 60, 9, CLAP, 95)
                note(t + e8, 60, 9, OPEN_HAT, 65)
                note(t + e8, e8 - 20, 1, root + 12, 85); note(t, e8 - 20, 1, root, 95)
            elif style == "halftime":
                if b == 0: note(t, 60, 9, KICK, accent)
                if b == 2: note(t, 60, 9, SNARE, 105)
                note(t, 40, 9, HAT, 70); note(t + e8, 40, 9, HAT, 50)
                if b in (0, 2): note(t, 2 * TPQ - 20, 1, root, 90)
            elif style == "piano":
                for k in chord: note(t, TPQ - 40, 0, k + 12, accent - 20)
                if b == 0: note(t, 4 * TPQ - 20, 1, root, 90)
        if style in ("rock", "four", "halftime"):
            for k in chord: note(t0, 4 * TPQ - 20, 0, k + 12, 60)
    ev.sort(key=lambda e: (e[0], e[1]))
    program = {"rock": (0, 33), "four": (48, 38), "halftime": (4, 33), "piano": (0, 32)}[style]
    track = b"\x00\xFF\x51\x03" + us_per_quarter.to_bytes(3, "big")
    track += b"\x00\xFF\x58\x04\x04\x02\x18\x08"  # 4/4
    track += b"\x00" + bytes([0xC0, program[0]]) + b"\x00" + bytes([0xC1, program[1]])
    last = 0
    for tick, _, data in ev:
        track += vlq(tick - last) + data
        last = tick
    track += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ) + b"MTrk" + struct.pack(">I", len(track)) + track
for style in ("rock", "four", "halftime", "piano"):
    for bpm in (int(x) for x in sys.argv[3:]):
        us = round(60e6 / bpm)
        path = f"{out}/{style}{bpm}.mid"
        open(path, "wb").write(song(style, us))
        print(f"{style}{bpm} {60e6 / us!r} {path}")
PY
  : >"$work/midi_rows"
  : >"$work/midi_held_rows"
  while read -r label tempo mid; do
    rows=$work/midi_held_rows
    case " 72 96 120 144 168 " in *" ${label//[a-z]/} "*) rows=$work/midi_rows ;; esac
    if ! fluidsynth -ni -r 44100 -F "$work/render.wav" "$soundfont" "$mid" </dev/null >/dev/null 2>&1; then
      echo "(fluidsynth could not render $label)"
      continue
    fi
    # the notes' release rings on after the last beat: keep the arranged length only
    ff -i "$work/render.wav" -t "$seconds" -c:a pcm_s16le "$work/midi/$label.wav"
    score_wav "$label" "$tempo" "$work/midi/$label.wav" "$rows"
  done <"$work/midi/list"
  score_table "$work/midi_rows"
  if [ "$held_out" = 1 ]; then
    echo
    echo "== Held out: rendered MIDI arrangements at 84-180 BPM, ${seconds} s each"
    score_table "$work/midi_held_rows"
  fi
fi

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
