#!/usr/bin/env python3
"""Draws the images of the idea library screens as PNG files in resources/images/:
    the sixteen idea icons        128 px high (128 or 144 wide), a black glyph whose alpha alone is used
    filter_*, new_idea_*          110 x 110 buttons of the idea space header (normal, hover, on)
    info                          30 x 30 "i" in a ring, a black glyph used as a mask
    CloudOnly, LocalOnly          44 x 22 cloud badges of the tiles (the second crossed out in red)

Shapes are coverage functions in pixel coordinates, sampled on a 4 x 4 grid per pixel, as in the other
drawing scripts. Only the standard library is used. Run it from anywhere:
    python3 tools/images/draw_library_images.py
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_images import CYAN, DARK_TEAL, SUBSAMPLES, write_png  # noqa: E402
from draw_bar_symbols import (GREY, GREY_HOVER, RING_ALPHA, composite, disc, minus, polygon, rect,  # noqa: E402
                              ring, rounded_rect, segment, union)

BLACK = (0, 0, 0)
WHITE = (0xFF, 0xFF, 0xFF)
RED = (0xE0, 0x30, 0x30)


def coverage(width, height, inside):
    step = 1.0 / SUBSAMPLES
    offsets = [(i + 0.5) * step for i in range(SUBSAMPLES)]
    n = SUBSAMPLES * SUBSAMPLES
    cov = []
    for py in range(height):
        row = []
        for px in range(width):
            hits = 0
            for oy in offsets:
                for ox in offsets:
                    if inside(px + ox, py + oy):
                        hits += 1
            row.append(hits / n)
        cov.append(row)
    return cov


def ellipse(cx, cy, rx, ry, angle=0.0):
    c, s = math.cos(angle), math.sin(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        u = (dx * c + dy * s) / rx
        v = (-dx * s + dy * c) / ry
        return u * u + v * v <= 1.0
    return inside


def capsule_outline(x0, y0, x1, y1, half, thickness):
    return minus(segment(x0, y0, x1, y1, half), segment(x0, y0, x1, y1, half - thickness))


def arc(cx, cy, radius, half, start_deg, end_deg):
    """A band of half width along a circle, between two angles (degrees, 0 = right, clockwise on screen)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > half:
            return False
        a = math.degrees(math.atan2(y - cy, x - cx)) % 360.0
        return start_deg <= a <= end_deg
    return inside


# The sixteen idea icons, 128 px high. Outline variants ("-o") draw strokes about 8 px wide.

def music():
    return union(ellipse(36, 100, 17, 12, -0.35), ellipse(94, 88, 17, 12, -0.35),
                 rect(46, 26, 54, 98), rect(104, 14, 112, 86),
                 polygon([(46, 22), (112, 10), (112, 28), (46, 40)]))


def sun():
    parts = [ring(64, 64, 30, 22)]
    for k in range(8):
        a = k * math.pi / 4
        parts.append(segment(64 + 40 * math.cos(a), 64 + 40 * math.sin(a),
                             64 + 58 * math.cos(a), 64 + 58 * math.sin(a), 4.5))
    return union(*parts)


def bolt():
    return polygon([(78, 4), (30, 72), (60, 72), (44, 124), (98, 52), (68, 52), (90, 4)])


def snowflake():
    parts = []
    for k in range(6):
        a = k * math.pi / 3 - math.pi / 2
        ex, ey = 64 + 58 * math.cos(a), 64 + 58 * math.sin(a)
        parts.append(segment(64, 64, ex, ey, 4.5))
        for side in (-1, 1):
            b = a + side * math.pi / 4
            mx, my = 64 + 36 * math.cos(a), 64 + 36 * math.sin(a)
            parts.append(segment(mx, my, mx + 16 * math.cos(b), my + 16 * math.sin(b), 4.0))
    return union(*parts)


def beer():
    body = rounded_rect(20, 30, 88, 122, 8)
    handle = minus(rounded_rect(80, 46, 118, 104, 16), rounded_rect(92, 58, 106, 92, 6))
    foam = union(disc(30, 28, 14), disc(52, 22, 16), disc(76, 26, 14))
    return union(body, handle, foam)


def glass():
    bowl = polygon([(14, 14), (114, 14), (70, 66), (58, 66)])
    return union(bowl, rect(60, 62, 68, 112), rounded_rect(34, 110, 94, 120, 4),
                 segment(88, 24, 110, 2, 3.0), disc(100, 20, 8))


def coffee():
    cup = union(rect(20, 40, 100, 70), ellipse(60, 70, 40, 40))
    cup = lambda x, y, c=cup: c(x, y) and 40 <= y <= 106  # noqa: E731
    handle = minus(disc(102, 66, 22), disc(102, 66, 12))
    saucer = ellipse(62, 112, 58, 9)
    steam = union(segment(44, 30, 50, 8, 3.0), segment(64, 30, 70, 8, 3.0), segment(84, 30, 90, 8, 3.0))
    return union(cup, handle, saucer, steam)


def gift():
    box = rect(18, 60, 110, 122)
    lid = rect(10, 40, 118, 58)
    bow = union(minus(ellipse(46, 26, 20, 12, 0.3), ellipse(46, 26, 11, 5, 0.3)),
                minus(ellipse(82, 26, 20, 12, -0.3), ellipse(82, 26, 11, 5, -0.3)))
    ribbon = union(rect(58, 40, 70, 122))
    body = minus(union(box, lid), rect(58, 40, 70, 122))
    return union(body, bow, minus(ribbon, rect(10, 58, 118, 60)))


def face(mouth):
    return union(ring(64, 64, 60, 52), disc(44, 50, 8), disc(84, 50, 8), mouth)


def smile():
    return face(arc(64, 64, 32, 4.5, 25, 155))


def meh():
    return face(segment(42, 86, 86, 86, 4.5))


def frown():
    return face(arc(64, 112, 32, 4.5, 215, 325))


def heart():
    return union(disc(40, 44, 28), disc(88, 44, 28), polygon([(14, 56), (114, 56), (64, 118)]),
                 rect(40, 40, 88, 60))


def thumbs_up():
    cuff = rect(8, 60, 30, 122)
    palm = rounded_rect(36, 58, 112, 122, 12)
    thumb = polygon([(36, 62), (58, 8), (74, 10), (76, 40), (70, 58)])
    return union(cuff, palm, thumb, disc(66, 14, 9))


def hand_peace():
    t = 8
    palm = minus(rounded_rect(30, 62, 100, 124, 18), rounded_rect(30 + t, 62 + t, 100 - t, 124 - t, 10))
    fingers = union(capsule_outline(44, 66, 30, 12, 12, t), capsule_outline(72, 66, 88, 10, 12, t))
    thumb = capsule_outline(36, 96, 14, 74, 10, t)
    folded = union(segment(70, 74, 92, 74, 3.5), segment(70, 88, 92, 88, 3.5))
    return union(palm, fingers, thumb, folded)


def hand_spock():
    t = 8
    palm = minus(rounded_rect(38, 62, 112, 124, 18), rounded_rect(38 + t, 62 + t, 112 - t, 124 - t, 10))
    fingers = union(capsule_outline(52, 66, 36, 12, 10, t), capsule_outline(66, 66, 56, 8, 10, t),
                    capsule_outline(88, 66, 96, 8, 10, t), capsule_outline(102, 66, 118, 14, 10, t))
    thumb = capsule_outline(44, 98, 14, 70, 10, t)
    return union(palm, fingers, thumb)


def diamond():
    outer = polygon([(12, 46), (40, 14), (104, 14), (132, 46), (72, 120)])
    inner = polygon([(26, 48), (44, 24), (100, 24), (118, 48), (72, 104)])
    facets = union(segment(12, 46, 132, 46, 3.5), segment(40, 14, 56, 46, 3.5), segment(104, 14, 88, 46, 3.5),
                   segment(56, 46, 72, 120, 3.5), segment(88, 46, 72, 120, 3.5), segment(72, 14, 56, 46, 3.0),
                   segment(72, 14, 88, 46, 3.0))
    return union(minus(outer, inner), facets)


ICONS = [
    ("music", 128, music), ("suno", 128, sun), ("bolt", 128, bolt), ("snowflakeo", 128, snowflake),
    ("beer", 128, beer), ("glass", 128, glass), ("coffee", 144, coffee), ("gift", 128, gift),
    ("smileo", 128, smile), ("meho", 128, meh), ("frowno", 128, frown), ("heart", 128, heart),
    ("thumbsup", 128, thumbs_up), ("handpeaceo", 128, hand_peace), ("handspocko", 144, hand_spock),
    ("diamond", 144, diamond),
]


# Header buttons, 110 x 110: grey glyph at rest, darker with a faint ring under the mouse, dark teal on a
# cyan square while pressed.

def funnel():
    return union(polygon([(24, 28), (86, 28), (62, 58), (62, 86), (48, 80), (48, 58)]))


def light_bulb():
    glass_ = minus(disc(55, 44, 24), disc(55, 44, 17))
    neck = union(minus(rect(44, 62, 66, 76), rect(50, 62, 60, 70)), rect(44, 72, 66, 76))
    base = union(rounded_rect(44, 79, 66, 84, 2), rounded_rect(47, 87, 63, 92, 2))
    filament = union(segment(48, 44, 55, 52, 2.0), segment(55, 52, 62, 44, 2.0), rect(53, 52, 57, 64))
    return union(glass_, neck, base, filament)


def header_button(folder, stem, shape):
    size = 110
    glyph = coverage(size, size, shape)
    halo = coverage(size, size, ring(55, 55, 52, 49))
    square = coverage(size, size, rect(0, 0, size, size))
    for state, layers in (("normal", [(GREY, 1.0, glyph)]),
                          ("hover", [(GREY_HOVER, RING_ALPHA, halo), (GREY_HOVER, 1.0, glyph)]),
                          ("on", [(CYAN, 1.0, square), (DARK_TEAL, 1.0, glyph)])):
        write_png(os.path.join(folder, f"{stem}_{state}.png"), size, size, composite(size, size, layers))


def info_glyph():
    return union(ring(15, 15, 14, 12), disc(15, 8.5, 2.2), rect(13.4, 12, 16.6, 23))


def cloud(scale):
    return union(disc(13 * scale, 14 * scale, 6 * scale), disc(21 * scale, 9 * scale, 7 * scale),
                 disc(30 * scale, 12 * scale, 6 * scale), rounded_rect(8 * scale, 12 * scale, 36 * scale,
                                                                       19 * scale, 4 * scale))


def badges(folder):
    w, h = 44, 22
    outline = coverage(w, h, cloud(1.0))
    inner = coverage(w, h, lambda x, y: cloud(1.0)(x, y) and all(
        cloud(1.0)(x + dx, y + dy) for dx, dy in ((1.5, 0), (-1.5, 0), (0, 1.5), (0, -1.5))))
    cross = coverage(w, h, union(segment(14, 4, 30, 20, 1.6), segment(30, 4, 14, 20, 1.6)))
    write_png(os.path.join(folder, "CloudOnly.png"), w, h,
              composite(w, h, [(WHITE, 1.0, outline), (DARK_TEAL, 1.0, inner)]))
    write_png(os.path.join(folder, "LocalOnly.png"), w, h,
              composite(w, h, [(WHITE, 1.0, outline), (DARK_TEAL, 1.0, inner), (RED, 1.0, cross)]))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)
    for stem, width, shape in ICONS:
        write_png(os.path.join(folder, stem + ".png"), width, 128,
                  composite(width, 128, [(BLACK, 1.0, coverage(width, 128, shape()))]))
    header_button(folder, "filter", funnel())
    header_button(folder, "new_idea", light_bulb())
    write_png(os.path.join(folder, "info.png"), 30, 30, composite(30, 30, [(BLACK, 1.0, coverage(30, 30, info_glyph()))]))
    badges(folder)


if __name__ == "__main__":
    main()
