#!/usr/bin/env python3
"""The rhythm corpus: music in many styles with its beats known by construction, rendered two ways.

Every piece is written here as notes on a grid of beats (with a little seeded humanising of timing and
velocity), then rendered either as a Standard MIDI file through fluidsynth with the General MIDI sound font,
or as an aevalsrc expression through FFmpeg's own synthesis. The beat a listener taps is the grid's beat;
beat k lies exactly where the tempo map puts it (a drifting tempo included), so the truth needs no listening.

The corpus has two parts drawn with different seeds, tempos, General MIDI programs, drum kits and timbres:
  dev   - used to choose any constant of the analysis;
  held  - never used to place a threshold; only measured.

Usage: rhythm_corpus.py OUT_DIR [--part dev|held|all] [--seconds S] [--jobs N] [--only SET,...]
Writes OUT_DIR/<part>/<set>/<label>.wav and OUT_DIR/manifest.tsv with one line per piece:
  part  set  label  renderer  tempo  wav  beat-times (seconds, comma separated)
where tempo is the mean tempo of the grid over the piece. Nothing here is committed as audio.
"""
import argparse
import concurrent.futures as cf
import math
import os
import random
import struct
import subprocess
import sys

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
TPQ = 480
RATE = 44100

# General MIDI drum keys
KICK, RIM, SNARE, CLAP, HAT, PEDAL_HAT, OPEN_HAT, RIDE, RIDE_BELL = 36, 37, 38, 39, 42, 44, 46, 51, 53
SHAKER, CLAVE, HI_WOOD, LO_WOOD, CONGA_HI, CONGA_LO, COWBELL, TAMB = 70, 75, 76, 77, 62, 64, 56, 54

CHORDS = [(48, 52, 55), (43, 47, 50), (45, 48, 52), (41, 45, 48)]  # C G Am F


class Piece:
    """Notes on a beat grid: (beat, channel, key, velocity, length in beats); the tempo map per beat."""

    def __init__(self, beats, tempo_of_beat):
        self.n = beats
        self.tempo_of_beat = tempo_of_beat  # bpm of beat k (k = 0 .. n)
        self.notes = []
        self.programs = {}

    def note(self, beat, ch, key, vel, length=0.25):
        if 0 <= beat < self.n:
            self.notes.append((beat, ch, key, max(1, min(127, int(vel))), length))

    def beat_times(self):
        """Seconds of beat k, from the integer microseconds per quarter that the MIDI file stores."""
        t, out = 0.0, []
        for k in range(self.n + 1):
            out.append(t)
            t += round(60e6 / self.tempo_of_beat(k)) / 1e6
        return out


# ---- styles --------------------------------------------------------------------------------------------
# Each takes (piece, rng, variant) and fills the notes. Channel 9 is the drum channel. `variant` holds the
# programs of the part (dev or held-out) so that the two parts sound different.

def hum(rng, vel, spread=8):
    return vel + rng.randint(-spread, spread)


def chords_on(p, ch, beats, vel, length, rng, up=12):
    for b in beats:
        chord = CHORDS[int(b // 4) % 4]
        for k in chord:
            p.note(b, ch, k + up, hum(rng, vel), length)


def style_four(p, rng, v):
    # house: kick on every beat, clap on 2 and 4, open hat and an octave bass on the off-beats
    for b in range(p.n):
        p.note(b, 9, KICK, hum(rng, 112))
        if b % 2 == 1:
            p.note(b, 9, CLAP, hum(rng, 96))
        p.note(b + 0.5, 9, OPEN_HAT, hum(rng, 70))
        p.note(b + 0.25, 9, HAT, hum(rng, 45))
        p.note(b + 0.75, 9, HAT, hum(rng, 45))
        root = CHORDS[(b // 4) % 4][0] - 12
        p.note(b + 0.5, 1, root + 12, hum(rng, 92), 0.4)
    chords_on(p, 0, [b for b in range(p.n) if b % 4 == 0], 55, 3.8, rng)


def style_rock(p, rng, v):
    for b in range(p.n):
        if b % 2 == 0:
            p.note(b, 9, KICK, hum(rng, 110))
        else:
            p.note(b, 9, SNARE, hum(rng, 105))
        if b % 4 == 2:
            p.note(b + 0.5, 9, KICK, hum(rng, 90))
        p.note(b, 9, HAT, hum(rng, 72))
        p.note(b + 0.5, 9, HAT, hum(rng, 56))
        root = CHORDS[(b // 4) % 4][0] - 12
        p.note(b, 1, root, hum(rng, 92), 0.45)
        p.note(b + 0.5, 1, root, hum(rng, 80), 0.45)
    chords_on(p, 0, [b for b in range(p.n) if b % 2 == 0], 62, 1.9, rng)


def style_halftime(p, rng, v):
    # kick on 1, snare on 3, hats on the beats (and on the eighths from 80 BPM up, where the quarter is still
    # the beat a listener taps; below it the eighths would be); chords on 1 and 3
    for b in range(p.n):
        if b % 4 == 0:
            p.note(b, 9, KICK, hum(rng, 112))
        if b % 4 == 2:
            p.note(b, 9, SNARE, hum(rng, 108))
        if b % 4 == 3:
            p.note(b + 0.5, 9, KICK, hum(rng, 80))
        p.note(b, 9, HAT, hum(rng, 70))
        if v.get("eighths"):
            p.note(b + 0.5, 9, HAT, hum(rng, 50))
        if b % 2 == 0:
            root = CHORDS[(b // 4) % 4][0] - 12
            p.note(b, 1, root, hum(rng, 92), 1.8)
    chords_on(p, 0, [b for b in range(p.n) if b % 2 == 0], 58, 1.9, rng)


def style_backbeat(p, rng, v):
    # pop with only a backbeat: clap and snare on 2 and 4, no kick; chords on every beat, bass on 1 and 3
    for b in range(p.n):
        if b % 2 == 1:
            p.note(b, 9, SNARE, hum(rng, 104))
            p.note(b, 9, CLAP, hum(rng, 90))
        p.note(b + 0.5, 9, TAMB, hum(rng, 50))
        root = CHORDS[(b // 4) % 4][0] - 12
        if b % 2 == 0:
            p.note(b, 1, root, hum(rng, 95), 1.4)
    chords_on(p, 0, range(p.n), 70, 0.6, rng)


def style_waltz(p, rng, v):
    # 3/4: bass on 1, chords on 2 and 3
    for b in range(p.n):
        bar = b // 3
        chord = CHORDS[bar % 4]
        if b % 3 == 0:
            p.note(b, 1, chord[0] - 12, hum(rng, 100), 0.9)
        else:
            for k in chord:
                p.note(b, 0, k + 12, hum(rng, 72), 0.5)
        if v.get("melody"):
            p.note(b, 2, chord[(b + bar) % 3] + 24, hum(rng, 80), 0.9)


def style_sixeight(p, rng, v):
    # 6/8: the beat is three eighths; arpeggiated eighths, bass and kick on 1, snare on 4 (the second beat)
    for b in range(p.n):
        chord = CHORDS[(b // 2) % 4]
        for e in range(3):
            p.note(b + e / 3, 0, chord[e] + 12 + (12 if e == 1 else 0), hum(rng, 82 if e == 0 else 62), 0.3)
        if b % 2 == 0:
            p.note(b, 1, chord[0] - 12, hum(rng, 96), 1.4)
            if v.get("drums"):
                p.note(b, 9, KICK, hum(rng, 100))
        elif v.get("drums"):
            p.note(b, 9, SNARE, hum(rng, 92))
        if v.get("drums"):
            for e in range(3):
                p.note(b + e / 3, 9, HAT, hum(rng, 48))


def style_swing(p, rng, v):
    # ride "ding, ding-a", pedal hat on 2 and 4, walking bass on every beat, comping on 2 and 4 (swung)
    walk = [0, 4, 7, 9, 12, 9, 7, 4]
    for b in range(p.n):
        p.note(b, 9, RIDE, hum(rng, 84))
        if b % 2 == 1:
            p.note(b + 2 / 3, 9, RIDE, hum(rng, 62))
            p.note(b, 9, PEDAL_HAT, hum(rng, 80))
        chord = CHORDS[(b // 4) % 4]
        p.note(b, 1, chord[0] - 12 + walk[b % 8] % 12, hum(rng, 96), 0.9)
        if b % 4 in (1, 2) and rng.random() < 0.7:
            for k in chord:
                p.note(b + (2 / 3 if b % 4 == 2 else 0), 0, k + 12, hum(rng, 62), 0.3)


def style_bossa(p, rng, v):
    # bossa: the guitar's thumb (and a soft kick) on 1 and 3, root and fifth in turn; rim clave over two bars;
    # shaker eighths; syncopated chords
    clave = [0, 0.75 + 0.75, 3, 4 + 0.5, 6]  # rim hits within two bars (beats)
    for b in range(p.n):
        chord = CHORDS[(b // 4) % 4]
        if b % 2 == 0:
            p.note(b, 9, KICK, hum(rng, 96))
            p.note(b, 1, (chord[0] if b % 4 == 0 else chord[2]) - 12, hum(rng, 94), 1.6)
        p.note(b, 9, SHAKER, hum(rng, 64))
        p.note(b + 0.5, 9, SHAKER, hum(rng, 42))
        if b % 4 in (0, 2):
            for k in chord:
                p.note(b, 0, k + 12, hum(rng, 66), 0.4)
        else:
            for k in chord:
                p.note(b + 0.5, 0, k + 12, hum(rng, 60), 0.4)
    for bar2 in range(0, p.n, 8):
        for c in clave:
            p.note(bar2 + c, 9, RIM, hum(rng, 80))


def style_piano(p, rng, v):
    # piano alone: bass on 1 and 3, chords on every beat, a melody in eighths now and then
    for b in range(p.n):
        chord = CHORDS[(b // 4) % 4]
        if b % 2 == 0:
            p.note(b, 0, chord[0] - 12, hum(rng, 92), 1.8)
        for k in chord:
            p.note(b, 0, k + 12, hum(rng, 70 if b % 4 else 82), 0.8)
        if (b // 8) % 2 == 1:
            p.note(b + 0.5, 0, chord[(b % 3)] + 24, hum(rng, 74), 0.45)


def style_strings(p, rng, v):
    # no drums: strings playing repeated chords on every beat with a bass note on 1; or a pad changing
    # chords every bar under a plucked arpeggio in eighths
    for b in range(p.n):
        chord = CHORDS[(b // 4) % 4]
        if v.get("pad"):
            if b % 4 == 0:
                for k in chord:
                    p.note(b, 0, k + 12, hum(rng, 70), 3.9)
                p.note(b, 1, chord[0] - 12, hum(rng, 90), 3.9)
            for e in range(2):
                p.note(b + e / 2, 2, chord[(2 * b + e) % 3] + 24, hum(rng, 84 if e == 0 else 64), 0.4)
        else:
            for k in chord:
                p.note(b, 0, k + 12, hum(rng, 84 if b % 4 == 0 else 70), 0.7)
            if b % 4 == 0:
                p.note(b, 1, chord[0] - 12, hum(rng, 96), 1.9)


def style_metronome(p, rng, v):
    bar, ratio = v["bar"], v["ratio"]
    for b in range(p.n):
        accent = b % bar == 0
        p.note(b, 9, HI_WOOD if accent else LO_WOOD, 118 if accent else max(1, int(118 * ratio)), 0.1)


STYLES = {
    "four": style_four, "rock": style_rock, "halftime": style_halftime, "backbeat": style_backbeat,
    "waltz": style_waltz, "sixeight": style_sixeight, "swing": style_swing, "bossa": style_bossa,
    "piano": style_piano, "strings": style_strings, "metronome": style_metronome, "drift": style_rock,
}


# ---- MIDI rendering -------------------------------------------------------------------------------------

def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def midi_file(p, rng, jitter_s):
    times = p.beat_times()
    ev = []  # (tick, order, bytes): tempo first, then note-offs, then note-ons at the same tick
    for k in range(p.n + 1):
        ev.append((k * TPQ, 0, b"\xFF\x51\x03" + round(60e6 / p.tempo_of_beat(k)).to_bytes(3, "big")))
    for beat, ch, key, vel, length in p.notes:
        k = int(beat)
        spb = times[k + 1] - times[k] if k + 1 < len(times) else 60 / p.tempo_of_beat(k)
        jitter = round(rng.uniform(-jitter_s, jitter_s) / spb * TPQ)
        on = max(0, round(beat * TPQ) + jitter)
        off = on + max(10, round(length * TPQ))
        ev.append((on, 2, bytes([0x90 | ch, key, vel])))
        ev.append((off, 1, bytes([0x80 | ch, key, 0])))
    ev.sort(key=lambda e: (e[0], e[1]))
    track = b""
    for ch, prog in p.programs.items():
        track += b"\x00" + bytes([0xC0 | ch, prog])
    last = 0
    for tick, _, data in ev:
        track += vlq(tick - last) + data
        last = tick
    track += b"\x00\xFF\x2F\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TPQ) + b"MTrk" + struct.pack(">I", len(track)) + track


def render_midi(p, rng, wav, seconds, jitter_s=0.006):
    mid = wav[:-4] + ".mid"
    raw = wav[:-4] + ".raw.wav"
    with open(mid, "wb") as f:
        f.write(midi_file(p, rng, jitter_s))
    subprocess.run(["fluidsynth", "-ni", "-g", "0.6", "-r", str(RATE), "-F", raw, SOUNDFONT, mid],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # the release of the last notes rings on past the arranged length: keep the piece's length only
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-i", raw, "-t", str(seconds),
                    "-ac", "1", "-c:a", "pcm_s16le", wav], check=True)
    os.remove(raw)
    os.remove(mid)


# ---- FFmpeg synthesis -----------------------------------------------------------------------------------
# The lavfi pieces are periodic per bar. B is the beat phase (beats since the start, a drifting tempo
# included); a voice struck at offset o of a bar of `bar` beats hears u = seconds since its last stroke.

def lavfi_voice(kind, u, seed, timbre):
    n = f"(2*random({seed})-1)"
    if kind == "kick":
        s = f"sin(2*PI*({timbre.get('kick_low', 50)}+{timbre.get('kick_sweep', 100)}*exp(-40*{u}))*{u})*exp(-{timbre.get('kick_decay', 9)}*{u})"
        if timbre.get("attack", 1):
            s += f"+0.35*{n}*exp(-150*{u})"
        return s
    if kind == "snare":
        return f"{n}*exp(-{timbre.get('snare_decay', 25)}*{u})+0.5*sin(2*PI*190*{u})*exp(-20*{u})"
    if kind == "clap":
        return f"{n}*exp(-30*{u})"
    if kind == "hat":
        return f"{n}*exp(-120*{u})"
    if kind == "open":
        return f"{n}*exp(-15*{u})"
    if kind.startswith("tone"):  # tone:FREQ:DECAY, a struck tone with a soft 3 ms start
        _, f, d = kind.split(":")
        return f"sin(2*PI*{f}*t)*exp(-{d}*{u})*(1-exp(-300*{u}))"
    if kind.startswith("swell"):  # swell:FREQ:ATTACK:DECAY, a bowed or sung tone rising at ATTACK per second
        _, f, a, d = kind.split(":")
        return f"sin(2*PI*{f}*t)*(1-exp(-{a}*{u}))*exp(-{d}*{u})"
    if kind.startswith("click"):  # click:FREQ
        return f"sin(2*PI*{kind.split(':')[1]}*t)*exp(-90*{u})"
    raise ValueError(kind)


def lavfi_expr(bar, strokes, b0, drift, timbre):
    """strokes: (offset in beats within the bar, kind, gain). b0 bpm at t=0, drift in bpm per second."""
    beat_phase = f"({b0}*t+{drift / 2}*t*t)/60"
    spb = f"(60/({b0}+{drift}*t))"
    terms = []
    for i, (o, kind, gain) in enumerate(strokes):
        u = f"(mod({beat_phase}-{o},{bar})*{spb})"
        seed = i % 8
        terms.append(f"{gain}*gte({beat_phase},{o})*({lavfi_voice(kind, u, seed, timbre)})")
    return "+".join(terms)


def lavfi_pattern(style, v, timbre):
    """The bar of a lavfi piece: (beats per bar, strokes)."""
    hat = timbre.get("hat", 0.1)
    if style == "metronome":
        f_hi, f_lo = timbre.get("click_hi", 1500), timbre.get("click_lo", 1500)
        return v["bar"], [(0, f"click:{f_hi}", 0.8)] + [(b, f"click:{f_lo}", 0.8 * v["ratio"]) for b in range(1, v["bar"])]
    if style == "four":
        s = [(b, "kick", 0.8) for b in range(4)] + [(1, "clap", 0.25), (3, "clap", 0.25)]
        s += [(b + 0.5, "open", timbre.get("open", 0.12)) for b in range(4)]
        if timbre.get("offbass"):
            # the bass only on the off-beats, an octave apart in turn, louder than the kick's low end
            s += [(b + 0.5, f"tone:{55 * (1 + b % 2)}:10", 0.45) for b in range(4)]
        else:
            s += [(b + 0.5, "tone:110:12", 0.3) for b in range(4)] + [(b, "tone:55:12", 0.3) for b in range(4)]
        return 4, s
    if style in ("rock", "drift"):
        s = [(0, "kick", 0.8), (2, "kick", 0.8), (2.5, "kick", 0.5), (1, "snare", 0.3), (3, "snare", 0.3)]
        s += [(e / 2, "hat", hat) for e in range(8)] + [(b, "tone:55:8", 0.3) for b in range(4)]
        return 4, s
    if style == "halftime":
        s = [(0, "kick", 0.8), (3.5, "kick", 0.5), (2, "snare", 0.35)] + [(b, "hat", hat) for b in range(4)]
        return 4, s
    if style == "waltz":
        s = [(0, "tone:65:6", 0.6), (1, "tone:330:10", 0.3), (1, "tone:392:10", 0.3), (2, "tone:330:10", 0.3),
             (2, "tone:392:10", 0.3)]
        return 3, s
    if style == "sixeight":
        s = [(0, "kick", 0.7), (1, "snare", 0.25)] + [(e / 3, "hat", hat) for e in range(6)]
        s += [(e / 3, "tone:440:14", 0.15 if e % 3 else 0.25) for e in range(6)]
        return 2, s
    if style == "bossa":
        s = [(0, "kick", 0.6), (1.5, "kick", 0.2), (2, "kick", 0.6), (3.5, "kick", 0.2)]
        s += [(e / 2, "hat", hat * (0.9 if e % 2 == 0 else 0.6)) for e in range(8)]
        s += [(0, "click:800", 0.3), (1.5, "click:800", 0.3), (3, "click:800", 0.3)]
        return 4, s
    if style == "strings":
        # a chord swelling on every beat, the bass on 1
        a = timbre.get("swell", 20)
        s = [(b, f"swell:{f}:{a}:3", 0.2) for b in range(4) for f in (262, 330, 392)]
        s += [(0, f"swell:65:{a}:1.5", 0.4)]
        return 4, s
    raise ValueError(style)


def render_lavfi(style, v, timbre, b0, drift, wav, seconds):
    bar, strokes = lavfi_pattern(style, v, timbre)
    expr = lavfi_expr(bar, strokes, b0, drift, timbre)
    subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                    f"aevalsrc='0.6*({expr})':s={RATE}:d={seconds}", "-c:a", "pcm_s16le", wav], check=True)


def lavfi_beats(b0, drift, seconds):
    out, k = [], 0
    while True:
        t = k * 60 / b0 if drift == 0 else (-b0 + math.sqrt(b0 * b0 + 120 * drift * k)) / drift
        if t >= seconds:
            return out
        out.append(t)
        k += 1


# ---- the corpus -----------------------------------------------------------------------------------------
# Per set and part: (renderer, tempo, variant). Programs: (chords/lead ch 0, bass ch 1, extra ch 2, kit ch 9).

def plan(part):
    dev = part == "dev"
    rng = random.Random(1 if dev else 2)
    P = []

    def add(set_, renderer, tempo, variant=None, timbre=None, drift=0.0):
        P.append((set_, renderer, tempo, variant or {}, timbre or {}, drift))

    # programs differ between the parts: piano/guitar/organ/e-piano; basses; drum kits
    chords = [0, 4, 24, 16] if dev else [1, 5, 25, 19]
    basses = [33, 38, 32] if dev else [34, 39, 35]
    kits = [0, 25, 16] if dev else [8, 24, 32]
    strings = [48, 45] if dev else [49, 44]
    pads = [89, 46] if dev else [90, 8]

    def progs(i, lead=None):
        return {"programs": {0: lead if lead is not None else chords[i % len(chords)], 1: basses[i % len(basses)],
                             2: 73 if dev else 71, 9: kits[i % len(kits)]}}

    four = [120, 124, 128, 110, 135] if dev else [118, 122, 126, 130, 115]
    for i, t in enumerate(four):
        add("four", "midi", t, progs(i, 81 if dev else 80))
    for i, t in enumerate(four[:3]):
        add("four", "lavfi", t + (2 if dev else 1))
    rock = [80, 100, 120, 140, 160, 180] if dev else [90, 110, 132, 150, 170, 190]
    for i, t in enumerate(rock):
        add("rock", "midi", t, progs(i))
    for i, t in enumerate(rock[::2]):
        add("rock", "lavfi", t + 5, timbre={"hat": 0.08 if dev else 0.12})
    half = [64, 72, 84, 96] if dev else [68, 78, 90, 100]
    for i, t in enumerate(half):
        add("halftime", "midi", t, {**progs(i), "eighths": t >= 80})
    for t in half[:2]:
        add("halftime", "lavfi", t + 2)
    back = [84, 96, 108, 120, 132] if dev else [88, 100, 114, 126, 138]
    for i, t in enumerate(back):
        add("backbeat", "midi", t, progs(i))
    waltz = [90, 108, 132, 150, 176] if dev else [96, 120, 140, 162, 184]
    wl = [0, 21, 48] if dev else [1, 22, 49]
    for i, t in enumerate(waltz):
        add("waltz", "midi", t, {"programs": {0: wl[i % 3], 1: basses[i % 3], 2: 73 if dev else 71},
                                  "melody": i % 2 == 0})
    for t in waltz[:2]:
        add("waltz", "lavfi", t + 4)
    six = [60, 68, 76, 86, 95] if dev else [64, 72, 80, 90, 98]
    for i, t in enumerate(six):
        add("sixeight", "midi", t, {**progs(i, [24, 0, 46][i % 3] if dev else [25, 1, 6][i % 3]), "drums": i % 2 == 0})
    for t in six[1:3]:
        add("sixeight", "lavfi", t)
    swing = [96, 120, 144, 168, 188] if dev else [104, 128, 152, 176, 196]
    for i, t in enumerate(swing):
        add("swing", "midi", t, {"programs": {0: 0 if dev else 4, 1: 32 if dev else 33, 9: 32 if dev else 40}})
    bossa = [112, 124, 136, 148, 96] if dev else [116, 128, 140, 152, 100]
    for i, t in enumerate(bossa):
        add("bossa", "midi", t, {"programs": {0: 24 if dev else 25, 1: 32 if dev else 33, 9: kits[i % 3]}})
    for t in bossa[:2]:
        add("bossa", "lavfi", t + 2)
    piano = [60, 80, 100, 124, 148, 172] if dev else [66, 88, 110, 132, 156, 180]
    pl = [0, 1, 4] if dev else [2, 3, 5]
    for i, t in enumerate(piano):
        add("piano", "midi", t, {"programs": {0: pl[i % 3]}})
    strs = [66, 84, 102, 120, 138] if dev else [72, 90, 108, 126, 144]
    for i, t in enumerate(strs):
        pad = i % 2 == 1
        add("strings", "midi", t, {"pad": pad, "programs": {0: pads[0] if pad else strings[i % 2], 1: strings[0] if pad else 32,
                                                              2: pads[1]}})
    metro_t = [60, 90, 128, 160, 200, 75, 110, 145, 180] if dev else [66, 96, 124, 150, 190, 84, 118, 136, 170]
    ratios = [0.6, 0.35, 0.5] if dev else [0.4, 0.7, 0.3]
    for i, t in enumerate(metro_t):
        v = {"bar": [4, 2, 3][i % 3], "ratio": ratios[(i // 3) % 3]}
        add("metronome", "lavfi", t, v, {"click_hi": 1500 if dev else 1800, "click_lo": 1500 if dev else 1200})
        if i % 2 == 0:
            add("metronome", "midi", t + 3, {**v, "programs": {9: 0}})
    if dev:
        add("metronome", "lavfi", 128, {"bar": 4, "ratio": 0.6})  # the accented metronome read at half before
    drift = [(100, 0.25), (120, -0.3), (140, 0.35), (90, 0.2)] if dev else [(110, 0.3), (130, -0.25), (150, -0.35), (96, 0.25)]
    for i, (t, d) in enumerate(drift):
        add("drift", "midi", t, {**progs(i), "drift": d})
        add("drift", "lavfi", t + 3, drift=d)
    # house with the bass on the off-beats only, an octave apart in turn, and a louder open hat
    for i, t in enumerate(four[:3]):
        add("four", "lavfi", t - (1 if dev else 2), timbre={"offbass": True, "open": 0.2 if dev else 0.16,
                                                            "attack": i % 2})
    # the ends of the tempo range for pop with only a backbeat and for the waltz, which had none there
    for i, t in enumerate([64, 156] if dev else [70, 150]):
        add("backbeat", "midi", t, progs(i + 1))
    add("waltz", "midi", 72 if dev else 80, {"programs": {0: wl[1], 1: basses[1], 2: 73 if dev else 71}, "melody": True})
    if dev:
        # strings and pads without drums, wider: more programs (ensembles, synth strings, choir, pizzicato,
        # pads under a harp or a plucked arpeggio) at tempos across the range, and slow swells from FFmpeg.
        # Appended last, so no piece above changes its index, its seed or its part.
        for t, prog in [(60, 48), (76, 50), (96, 52), (114, 51), (132, 45), (150, 48), (176, 52), (196, 50)]:
            add("strings", "midi", t, {"programs": {0: prog, 1: 32}})
        for t, pad, arp in [(70, 88, 46), (100, 91, 45), (126, 94, 46), (160, 89, 24), (186, 95, 46)]:
            add("strings", "midi", t, {"pad": True, "programs": {0: pad, 1: 48, 2: arp}})
        for t, attack in [(80, 12), (120, 25), (168, 40)]:
            add("strings", "lavfi", t, timbre={"swell": attack})
    return P


def build_piece(args):
    part, idx, (set_, renderer, tempo, v, timbre, drift), out, seconds = args
    rng = random.Random((1000 if part == "dev" else 2000) + idx)
    label = f"{set_}-{renderer}-{tempo}-{idx}"
    folder = os.path.join(out, part, set_)
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, label + ".wav")
    if renderer == "midi":
        n = math.ceil(seconds * tempo / 60 * 1.1) + 2
        d = v.get("drift", 0.0)
        if d:
            # the tempo drifts by d·t BPM per second in steps of one beat
            def tempo_of(k, t0=tempo, d=d):
                return t0 + d * (k * 60 / t0)
        else:
            def tempo_of(k, t0=tempo):
                return t0
        p = Piece(n, tempo_of)
        p.programs = dict(v.get("programs", {}))
        STYLES[set_](p, rng, v)
        times = [t for t in p.beat_times() if t < seconds]
        if not os.path.exists(wav):
            render_midi(p, rng, wav, seconds)
    else:
        if not os.path.exists(wav):
            render_lavfi(set_, v, timbre, tempo, drift, wav, seconds)
        times = lavfi_beats(tempo, drift, seconds)
    mean = 60 * (len(times) - 1) / (times[-1] - times[0])
    return f"{part}\t{set_}\t{label}\t{renderer}\t{mean:.4f}\t{wav}\t{','.join(f'{t:.6f}' for t in times)}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--part", default="all", choices=["dev", "held", "all"])
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="")
    a = ap.parse_args()
    only = set(filter(None, a.only.split(",")))
    parts = ["dev", "held"] if a.part == "all" else [a.part]
    work = []
    for part in parts:
        for idx, item in enumerate(plan(part)):
            if not only or item[0] in only:
                work.append((part, idx, item, a.out, a.seconds))
    os.makedirs(a.out, exist_ok=True)
    with cf.ThreadPoolExecutor(a.jobs) as ex:
        lines = list(ex.map(build_piece, work))
    with open(os.path.join(a.out, "manifest.tsv"), "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(lines)} pieces in {a.out}/manifest.tsv", file=sys.stderr)


if __name__ == "__main__":
    main()
