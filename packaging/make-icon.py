#!/usr/bin/env python3
"""Draws the application icon, "Tolvo-icon.png": 256 x 256 pixels, 8-bit RGBA, and the Windows icon
"Tolvo.ico" made of the same drawing (16, 32 and 48 pixels as 32-bit bitmaps, 256 as PNG).

A dark rounded tile with the instrument drawn on it: an amber bore with a bell at its foot, tone
holes down its length and a reed at its top, and a blue breath curve behind it (the palette of the
instrument's window). Plain Python, no imaging library: the shapes are signed distances, sampled
4 x 4 times per pixel for smooth edges, and the PNG is written with zlib.

    python3 packaging/make-icon.py      (writes src/app/Tolvo-icon.png and packaging/windows/Tolvo.ico)
"""

import math
import os
import struct
import sys
import zlib

SIZE = 256
SUBSAMPLES = 4

TILE = (0x20, 0x22, 0x25)       # the window's background
PANEL = (0x2A, 0x2D, 0x31)
AMBER = (0xE8, 0x9A, 0x3C)      # the synth curve's colour
BLUE = (0x5A, 0xA9, 0xE6)       # the reference curve's colour
DARK = (0x17, 0x18, 0x1A)


def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    qx = abs(x - cx) - half_w + radius
    qy = abs(y - cy) - half_h + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    """Distance to the segment a-b and the position along it (0 at a, 1 at b)."""
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy), t


# The bore runs from the reed (upper right) down to the bell (lower left).
TOP = (176.0, 52.0)
FOOT = (84.0, 186.0)
HOLES = [0.22, 0.36, 0.50, 0.64, 0.78]


def layers(x, y):
    """The shapes from back to front: (signed distance, colour, opacity)."""
    out = []
    out.append((rounded_box(x, y, 128, 128, 120, 120, 44), TILE, 1.0))
    out.append((rounded_box(x, y, 128, 128, 108, 108, 36), PANEL, 1.0))

    # The breath curve: a band around a sine that swells from left to right.
    wave_y = 150 + 26 * math.sin((x - 20) / 236 * 3.2 * math.pi) * (0.35 + 0.65 * (x - 20) / 216)
    out.append((abs(y - wave_y) - 4.5, BLUE, 0.9 if 24 < x < 232 else 0.0))

    # The bore, widening toward the bell.
    d, t = segment(x, y, *TOP, *FOOT)
    out.append((d - (9.0 + 5.0 * t * t), AMBER, 1.0))
    bell = math.hypot(x - FOOT[0], y - FOOT[1]) - 24.0
    out.append((bell, AMBER, 1.0))
    out.append((math.hypot(x - FOOT[0], y - FOOT[1]) - 13.0, DARK, 1.0))

    # The reed: a short dark tip on the top of the bore.
    ux, uy = TOP[0] - FOOT[0], TOP[1] - FOOT[1]
    length = math.hypot(ux, uy)
    ux, uy = ux / length, uy / length
    d, _ = segment(x, y, *TOP, TOP[0] + ux * 22, TOP[1] + uy * 22)
    out.append((d - 5.5, DARK, 1.0))

    for h in HOLES:
        hx = TOP[0] + (FOOT[0] - TOP[0]) * h
        hy = TOP[1] + (FOOT[1] - TOP[1]) * h
        out.append((math.hypot(x - hx, y - hy) - 4.2, DARK, 1.0))
    return out


def pixel(px, py, scale=1.0):
    """One pixel of the drawing; scale > 1 draws it smaller (the shapes live in 256-pixel space)."""
    acc = [0.0, 0.0, 0.0, 0.0]
    for sy in range(SUBSAMPLES):
        for sx in range(SUBSAMPLES):
            x = (px + (sx + 0.5) / SUBSAMPLES) * scale
            y = (py + (sy + 0.5) / SUBSAMPLES) * scale
            r = g = b = a = 0.0
            for distance, colour, opacity in layers(x, y):
                if distance <= 0.0 and opacity > 0.0:
                    r = r * (1 - opacity) + colour[0] * opacity
                    g = g * (1 - opacity) + colour[1] * opacity
                    b = b * (1 - opacity) + colour[2] * opacity
                    a = a * (1 - opacity) + opacity
            acc[0] += r * a
            acc[1] += g * a
            acc[2] += b * a
            acc[3] += a
    n = SUBSAMPLES * SUBSAMPLES
    alpha = acc[3] / n
    if alpha <= 0.0:
        return (0, 0, 0, 0)
    return tuple(int(round(c / acc[3])) for c in acc[:3]) + (int(round(alpha * 255)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8 bits, RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def render(size):
    return [[c for px in range(size) for c in pixel(px, py, SIZE / size)] for py in range(size)]


def bitmap_entry(size, rows):
    """A 32-bit icon image: BITMAPINFOHEADER (double height for the mask), BGRA rows bottom-up, and
    an all-zero AND mask (the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes(rows[y][x * 4 + i] for x in range(size) for i in (2, 1, 0, 3))
                      for y in reversed(range(size)))
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def ico(images):
    """images: (size, bytes) pairs; 256 is written as 0 in the directory, as the format wants."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    big = png(SIZE, SIZE, render(SIZE))
    with open(os.path.join(here, "..", "src", "app", "Tolvo-icon.png"), "wb") as f:
        f.write(big)
    images = [(n, bitmap_entry(n, render(n))) for n in (16, 32, 48)] + [(SIZE, big)]
    os.makedirs(os.path.join(here, "windows"), exist_ok=True)
    with open(os.path.join(here, "windows", "Tolvo.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
