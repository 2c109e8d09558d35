#!/usr/bin/env python3
"""Scores beat trackers on the rhythm corpus: Acc1 (tempo within 4 %), Acc2 (also at 2x, 1/2x, 3x, 1/3x) and
beat F-measure (a beat within 70 ms of a true beat, each true beat matched once), per set and part.

Usage: rhythm_score.py MANIFEST ROWS... [--tools a,b,c] [--ours NAME] [--peers a,b]
ROWS files hold lines "tool label seconds estimate beat beat ..." (seconds of analysis, tempo, beat times).
Prints one table per part (development, held out): a line per set and tool, then the goals for NAME: tempo
right on at least 95 % of the set, never behind either peer, beat F at least 0.95, and no piece more than
0.1 F below the better peer.
"""
import argparse
import collections

ap = argparse.ArgumentParser()
ap.add_argument("manifest")
ap.add_argument("rows", nargs="+")
ap.add_argument("--tools", default="")
ap.add_argument("--ours", default="change")
ap.add_argument("--peers", default="aubio,essentia")
a = ap.parse_args()

truth = {}
order = []
for line in open(a.manifest):
    if not line.strip():
        continue
    part, set_, label, renderer, tempo, wav, beats = line.rstrip("\n").split("\t")
    truth[label] = (part, set_, renderer, float(tempo), [float(x) for x in beats.split(",")])
    order.append(label)

results = collections.defaultdict(dict)  # tool -> label -> (secs, est, beats)
for path in a.rows:
    for line in open(path):
        f = line.split()
        if len(f) < 4 or f[1] not in truth:
            continue
        results[f[0]][f[1]] = (float(f[2]), float(f[3]), [float(x) for x in f[4:]])

tools = [t for t in a.tools.split(",") if t] or sorted(results)
peers = [p for p in a.peers.split(",") if p in results]


def fmeasure(ref, est):
    if not ref or not est:
        return 0.0
    used, hit = set(), 0
    j = 0
    for b in est:
        while j < len(ref) and ref[j] < b - 0.07:
            j += 1
        for i in range(j, len(ref)):
            if ref[i] > b + 0.07:
                break
            if i not in used:
                used.add(i)
                hit += 1
                break
    return 2 * hit / (len(ref) + len(est))


def score(tool, label):
    _, _, _, tempo, ref = truth[label]
    if label not in results[tool]:
        return None
    secs, est, beats = results[tool][label]
    acc1 = abs(est - tempo) <= 0.04 * tempo
    acc2 = any(abs(est - m * tempo) <= 0.04 * m * tempo for m in (1, 2, 0.5, 3, 1 / 3))
    return acc1, acc2, fmeasure(ref, beats), secs


names = {"dev": "development part (constants chosen on it)", "held": "held-out part (never used to place a threshold)"}
for part in ("dev", "held"):
    labels = [l for l in order if truth[l][0] == part]
    if not labels:
        continue
    sets = list(dict.fromkeys(truth[l][1] for l in labels))
    print(f"\n== Rhythm corpus, {names[part]}: {len(labels)} pieces")
    print(f"{'set':<10} {'n':>3}  " + "  ".join(f"{t + ' Acc1/Acc2/F':>24}" for t in tools))
    goals = []
    for set_ in sets + ["all"]:
        ls = [l for l in labels if set_ == "all" or truth[l][1] == set_]
        cells, stats = [], {}
        for t in tools:
            s = [score(t, l) for l in ls]
            s = [x for x in s if x]
            if not s:
                cells.append(f"{'n/a':>24}")
                continue
            acc1 = sum(x[0] for x in s) / len(s)
            acc2 = sum(x[1] for x in s) / len(s)
            fm = sum(x[2] for x in s) / len(s)
            stats[t] = (acc1, acc2, fm)
            cells.append(f"{acc1:8.2f} {acc2:6.2f} {fm:6.3f}  ")
        print(f"{set_:<10} {len(ls):>3}  " + "  ".join(cells))
        if a.ours in stats:
            acc1, _, fm = stats[a.ours]
            behind = [p for p in peers if p in stats and (stats[p][0] > acc1 + 1e-9 or stats[p][2] > fm + 1e-9)]
            low = []
            for l in ls:
                o = score(a.ours, l)
                best = max((score(p, l)[2] for p in peers if score(p, l)), default=None)
                if o and best is not None and o[2] < best - 0.1:
                    low.append(f"{l} {o[2]:.2f}<{best:.2f}")
            goals.append((set_, acc1 >= 0.95, not behind, fm >= 0.95, low, behind))
    print(f"\nGoals for {a.ours} ({names[part].split(' (')[0]}): tempo >= 95 %, not behind {'/'.join(peers) or 'peers'},"
          " F >= 0.95, no piece 0.1 F below the better peer")
    for set_, g1, g2, g3, low, behind in goals:
        marks = " ".join("yes" if g else "NO " for g in (g1, g2, g3, not low))
        extra = (" behind " + ",".join(behind) if behind else "") + ("; low: " + "; ".join(low) if low else "")
        print(f"  {set_:<10} {marks}{extra}")
    for t in tools:
        secs = [results[t][l][0] for l in labels if l in results[t]]
        if secs:
            print(f"  time {t}: {sum(secs) / len(secs):.3f} s per piece")
