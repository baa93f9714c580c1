#!/usr/bin/env bash
# Both cores: the whole-process conversions of the 12 MP photo against the single-image peers,
# side by side. Each row runs ours (threads as KELVARO_THREADS leaves them: all cores), ours on
# one thread and the peer, alternating the three commands run after run, and prints medians
# with min-max, the ratio ours/peer against its target, and each command's peak memory.
#   bash bench/cores.sh KELVARO CORPUS_DIR     (bench/compare.sh calls it)
#   RUNS=15 bash bench/cores.sh ...            more runs (default 9)
set -euo pipefail
kelvaro=$1
corpus=$2
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$corpus/photos/42_IndexError.jpg" P.jpg
djpeg -bmp -outfile P.bmp P.jpg
jpegtran -progressive -outfile PP.jpg P.jpg
cp "$corpus/png-derived/E-P3_12MP_pil_default.png" P.png

python3 - "$kelvaro" "$runs" <<'PY'
import os, resource, statistics, subprocess, sys, time

kelvaro, runs = sys.argv[1], int(sys.argv[2])
rows = [
    ("JPEG -> BMP", 0.6, f"{kelvaro} batch oP.jpg vt24 so.bmp", "djpeg -bmp -outfile dj.bmp P.jpg"),
    ("progressive -> BMP", 0.8, f"{kelvaro} batch oPP.jpg vt24 so.bmp",
     "djpeg -bmp -outfile dj.bmp PP.jpg"),
    ("JPEG -> 800 px -> JPEG", 0.7, f"{kelvaro} batch oP.jpg vl800 r vt70 so.jpg",
     "vipsthumbnail P.jpg -s 800 -o vt.jpg"),
    ("PNG -> BMP", 0.4, f"{kelvaro} batch oP.png vt24 so.bmp", "vips copy P.png vips.bmp"),
    ("BMP -> JPEG", 0.6, f"{kelvaro} batch oP.bmp vt70 vq4 so.jpg",
     "cjpeg -sample 1x1 -optimize -quality 85 -outfile cj.jpg P.bmp"),
]

def run(cmd, env):
    """Wall seconds and peak RSS (MB) of one run of cmd."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.environ.update(env)
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        args = cmd.split()
        os.execvp(args[0], args)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"failed: {cmd}")
    return wall, usage.ru_maxrss / 1024

print(f"Both cores: medians of {runs} alternating runs (min-max), ours/peer against the target")
print(f"  {'conversion':24s} {'ours':>20s} {'one thread':>20s} {'peer':>20s} {'ratio':>6s} {'target':>6s}  peak MB (ours/1 thread/peer)")
for title, target, ours, peer in rows:
    cmds = [(ours, {}), (ours, {"KELVARO_THREADS": "1"}), (peer, {})]
    for c, e in cmds:
        run(c, e)  # warm-up
    times = [[], [], []]
    peaks = [0.0, 0.0, 0.0]
    for _ in range(runs):
        for i, (c, e) in enumerate(cmds):
            wall, rss = run(c, e)
            times[i].append(wall)
            peaks[i] = max(peaks[i], rss)
    med = [statistics.median(t) for t in times]
    cell = lambda t: f"{statistics.median(t)*1000:6.0f} ({min(t)*1000:.0f}-{max(t)*1000:.0f})"
    ratio = med[0] / med[2]
    mark = "ok" if ratio <= target else "MISSED"
    print(f"  {title:24s} {cell(times[0]):>20s} {cell(times[1]):>20s} {cell(times[2]):>20s} "
          f"{ratio:6.2f} {target:6.2f}  {peaks[0]:.0f}/{peaks[1]:.0f}/{peaks[2]:.0f} {mark}")
PY
