#!/usr/bin/python3
"""Palette quality and speed on the Kodak set, side by side with Pillow.

For 16, 64 and 256 colours, every Kodak image is reduced (no dithering) by
  ours:  kelvaro batch o<image> +palette +refine vcolors<n> vt24 s<out>   (whole process:
         PNG decode, palette, mapping, BMP write),
  merge: the same without +refine (the original generator),
  and in-process by Pillow: quantize(n, LIBIMAGEQUANT), MEDIANCUT and FASTOCTREE (the
  quantize call and the conversion back to RGB only: no load, no save, no process start).
The error is the mean squared error per channel sample against the original, computed the same
way for every tool. Times are CPU seconds (user + system: of the child processes for kelvaro, of
this process around the quantize call for Pillow), so a loaded machine changes them little. Usage: bench/palette_quality.py KELVARO KODAK_FOLDER [COUNTS...]
"""
import os
import resource
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops, ImageStat


def mse(a, b):
    stat = ImageStat.Stat(ImageChops.difference(a, b))
    return sum(stat.sum2) / (3 * a.size[0] * a.size[1])


def main():
    kelvaro, kodak = sys.argv[1], sys.argv[2]
    counts = [int(c) for c in sys.argv[3:]] or [16, 64, 256]
    images = sorted(f for f in os.listdir(kodak) if f.startswith("kodim") and f.endswith(".png"))
    methods = [("LIBIMAGEQUANT", Image.Quantize.LIBIMAGEQUANT),
               ("MEDIANCUT", Image.Quantize.MEDIANCUT),
               ("FASTOCTREE", Image.Quantize.FASTOCTREE)]
    work = tempfile.mkdtemp()
    print(f"{len(images)} Kodak images; mean MSE per channel sample, total CPU seconds")
    print(f"  {'colours':>7} {'tool':28} {'MSE':>8} {'seconds':>8} {'MSE ours/this':>14} "
          f"{'time ours/this':>15}")
    for n in counts:
        rows = []
        for label, extra in (("kelvaro +refine", ["+refine"]), ("kelvaro merge", [])):
            total_error = total_time = 0.0
            for name in images:
                out = os.path.join(work, "out.bmp")
                args = [kelvaro, "batch", "o" + os.path.join(kodak, name), "+palette", *extra,
                        f"vcolors{n}", "vt24", "s" + out]
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                total_time += (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
                original = Image.open(os.path.join(kodak, name)).convert("RGB")
                total_error += mse(original, Image.open(out).convert("RGB"))
            rows.append((label, total_error / len(images), total_time))
        for label, method in methods:
            total_error = total_time = 0.0
            for name in images:
                original = Image.open(os.path.join(kodak, name)).convert("RGB")
                original.load()
                start = time.process_time()
                reduced = original.quantize(n, method=method, dither=Image.Dither.NONE).convert("RGB")
                total_time += time.process_time() - start
                total_error += mse(original, reduced)
            rows.append(("Pillow " + label, total_error / len(images), total_time))
        ours = rows[0]
        for label, error, seconds in rows:
            print(f"  {n:7d} {label:28} {error:8.2f} {seconds:8.2f} {ours[1] / error:14.2f} "
                  f"{ours[2] / seconds:15.2f}")


if __name__ == "__main__":
    main()
