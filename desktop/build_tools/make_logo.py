#!/usr/bin/env python3
"""Draws the launcher's logo: a 128 x 128 uncompressed 24-bit Windows bitmap (49,206 bytes).

A white tile with rounded corners on the header's orange; on it an orange "T" whose stem ends
in a node that links to two dark client nodes: a server booting its clients over the network.

usage: make_logo.py OUT.bmp
"""

import math
import struct
import sys

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges
ACCENT = (232, 97, 0)
WHITE = (255, 255, 255)
DARK = (35, 41, 48)


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and left <= x <= right and top <= y <= bottom


def near_segment(x, y, ax, ay, bx, by, width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= width / 2


def colour_at(x, y):
    if not inside_rounded(x, y, 4, 4, 124, 124, 24):
        return ACCENT
    if inside_rounded(x, y, 24, 22, 104, 40, 5) or inside_rounded(x, y, 55, 22, 73, 78, 5):
        return ACCENT
    if math.hypot(x - 64, y - 84) <= 10:
        return ACCENT
    for cx in (30, 98):
        if math.hypot(x - cx, y - 104) <= 8:
            return DARK
        if near_segment(x, y, 64, 84, cx, 104, 4):
            return DARK
    return WHITE


def pixel(px, py):
    total = [0, 0, 0]
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            colour = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            for i in range(3):
                total[i] += colour[i]
    return tuple(round(v / SAMPLES ** 2) for v in total)


def main(out):
    row_size = SIZE * 3  # already a multiple of 4
    pixels = bytearray()
    for py in reversed(range(SIZE)):  # bottom-up rows
        for px in range(SIZE):
            r, g, b = pixel(px, py)
            pixels += bytes((b, g, r))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, row_size * SIZE, 2835, 2835, 0, 0)
    with open(out, "wb") as f:
        f.write(header + info + pixels)


if __name__ == "__main__":
    main(sys.argv[1])
