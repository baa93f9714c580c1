#!/usr/bin/env python3
"""Writes the GIF fixtures of tests/data/gif with Pillow, an encoder independent of ours.

Run from the project's top folder: python3 tools/make_gif_fixtures.py
"""
from PIL import Image

OUT = "tests/data/gif/"


def palette_image(w, h, colors, pixel):
    im = Image.new("P", (w, h))
    pal = []
    for i in range(colors):
        pal += [(i * 37) % 256, (i * 91 + 40) % 256, (255 - i * 13) % 256]
    im.putpalette(pal)
    im.putdata([pixel(x, y) for y in range(h) for x in range(w)])
    return im


# A 64-colour image, rows in order.
palette_image(37, 23, 64, lambda x, y: (x * 3 + y * 5) % 64).save(
    OUT + "still.gif", interlace=False, optimize=False)
# The same kind of picture, interlaced (rows in four passes).
palette_image(40, 33, 32, lambda x, y: (x ^ y) % 32).save(
    OUT + "interlaced.gif", interlace=True, optimize=False)
# Two colours: the smallest code size.
palette_image(9, 5, 2, lambda x, y: (x + y) % 2).save(
    OUT + "two_colors.gif", interlace=False, optimize=False)
# A transparent index (3) with background index 1: the transparent pixels show colour 1.
palette_image(8, 8, 4, lambda x, y: 3 if x == y else (x + 2 * y) % 3).save(
    OUT + "transparent.gif", transparency=3, background=1, interlace=False, optimize=False)
# Three full frames with delays of 100, 250 and 400 ms.
frames = [palette_image(16, 12, 16, lambda x, y, k=k: (x + y + 5 * k) % 16) for k in range(3)]
frames[0].save(OUT + "animated.gif", save_all=True, append_images=frames[1:],
               duration=[100, 250, 400], loop=0, disposal=1, optimize=False, interlace=False)
