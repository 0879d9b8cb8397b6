#!/usr/bin/env python3
"""Draws the button symbols of the top bar, the transport bar and the header bar as PNG files in
resources/images/, one file per button state:
    <symbol>_normal, _hover, _on, _hover_on            top bar (220 or 180 px) and header bar (150 px)
    <symbol>_normal, _hover, _down[, _on, _hover_on]   transport bar (150 px)

Each symbol is one shape, rasterised once as a coverage map (4 x 4 sub-samples per pixel) and then
coloured per state: grey at rest, darker under the mouse, cyan when toggled on, a darker cyan while
pressed; the mouse-over states also get a faint ring so they differ from rest by more than a shade.
Only the standard library is used. Run it from anywhere:
    python3 tools/images/draw_bar_symbols.py
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_images import CYAN, SUBSAMPLES, write_png  # noqa: E402

# Light bars (top bar, header): symbols in grey on the light gradient.
GREY = (0x5A, 0x5A, 0x5A)
GREY_HOVER = (0x2A, 0x2A, 0x2A)
# Dark bar (transport): symbols in light grey on black.
LIGHT = (0xC8, 0xC8, 0xC8)
LIGHT_HOVER = (0xFF, 0xFF, 0xFF)
CYAN_DOWN = (0x00, 0x80, 0x8C)
RECORD_RED = (0xE0, 0x30, 0x30)
RING_ALPHA = 0.35


def coverage(size, inside, box):
    """Fraction of each pixel's sub-samples inside the shape; box = (x0, y0, x1, y1) bounds the shape."""
    step = 1.0 / SUBSAMPLES
    offsets = [(i + 0.5) * step for i in range(SUBSAMPLES)]
    n = SUBSAMPLES * SUBSAMPLES
    x0, y0, x1, y1 = (max(0, int(box[0]) - 1), max(0, int(box[1]) - 1),
                      min(size, int(box[2]) + 2), min(size, int(box[3]) + 2))
    cov = [[0.0] * size for _ in range(size)]
    for py in range(y0, y1):
        row = cov[py]
        for px in range(x0, x1):
            hits = 0
            for oy in offsets:
                for ox in offsets:
                    if inside(px + ox, py + oy):
                        hits += 1
            row[px] = hits / n
    return cov


def composite(width, height, layers):
    """layers: (colour, alpha, coverage map), painted in order with 'over' blending."""
    pixels = []
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = a = 0.0
            for colour, alpha, cov in layers:
                c = cov[py][px] * alpha
                if c == 0.0:
                    continue
                r = colour[0] * c + r * (1.0 - c)
                g = colour[1] * c + g * (1.0 - c)
                b = colour[2] * c + b * (1.0 - c)
                a = c + a * (1.0 - c)
            row.append((round(r / a), round(g / a), round(b / a), round(a * 255)) if a > 0.0 else (0, 0, 0, 0))
        pixels.append(row)
    return pixels


# Shapes in unit coordinates: (u, v) in 0..1 across the image, scaled by the caller.

def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(shape, hole):
    return lambda x, y: shape(x, y) and not hole(x, y)


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, outer, inner):
    return lambda x, y: inner * inner <= (x - cx) ** 2 + (y - cy) ** 2 <= outer * outer


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def polygon(points):
    """Convex or concave polygon by the even-odd rule."""
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def segment(x0, y0, x1, y1, half_width):
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width
    return inside


def scaled(shape, size):
    return lambda x, y: shape(x / size, y / size)


# The symbols (unit coordinates; the ring of the mouse-over states lies outside 0.1 .. 0.9).

def effects_symbol():
    # A knob: a ring with a pointer, and two short ticks at the ends of its travel.
    return union(ring(0.5, 0.5, 0.26, 0.21), segment(0.5, 0.5, 0.36, 0.33, 0.028),
                 segment(0.29, 0.72, 0.24, 0.77, 0.02), segment(0.71, 0.72, 0.76, 0.77, 0.02))


def mixer_symbol():
    # Three faders: vertical lines with their caps at different heights.
    parts = []
    for x, cap in ((0.33, 0.58), (0.5, 0.38), (0.67, 0.50)):
        parts.append(rect(x - 0.012, 0.24, x + 0.012, 0.76))
        parts.append(rounded_rect(x - 0.06, cap - 0.035, x + 0.06, cap + 0.035, 0.015))
    return union(*parts)


def metronome_symbol():
    body = polygon([(0.40, 0.24), (0.60, 0.24), (0.72, 0.76), (0.28, 0.76)])
    inner = polygon([(0.425, 0.28), (0.575, 0.28), (0.675, 0.72), (0.325, 0.72)])
    return union(minus(body, inner), segment(0.5, 0.66, 0.64, 0.30, 0.022), rect(0.33, 0.62, 0.67, 0.65))


def export_bounce_symbol():
    # An arrow down into a tray.
    arrow = union(rect(0.47, 0.22, 0.53, 0.52), polygon([(0.36, 0.48), (0.64, 0.48), (0.5, 0.64)]))
    tray = union(rect(0.26, 0.70, 0.74, 0.75), rect(0.26, 0.56, 0.31, 0.75), rect(0.69, 0.56, 0.74, 0.75))
    return union(arrow, tray)


def play_symbol():
    return polygon([(0.39, 0.30), (0.39, 0.70), (0.71, 0.5)])


def record_symbol():
    return disc(0.5, 0.5, 0.17)


def rewind_symbol():
    # Return to zero: a bar and two triangles pointing at it.
    return union(rect(0.28, 0.33, 0.33, 0.67), polygon([(0.52, 0.33), (0.52, 0.67), (0.34, 0.5)]),
                 polygon([(0.71, 0.33), (0.71, 0.67), (0.53, 0.5)]))


def properties_symbol():
    # An "i" in a circle.
    return union(ring(0.5, 0.5, 0.22, 0.185), disc(0.5, 0.385, 0.03), rect(0.475, 0.45, 0.525, 0.64))


def idea_view_symbol():
    # The open idea: four track strips with waveform blocks.
    parts = []
    for i, y in enumerate((0.30, 0.42, 0.54, 0.66)):
        parts.append(rect(0.24, y, 0.76, y + 0.012))
        x = 0.28 + 0.05 * i
        parts.append(rounded_rect(x, y - 0.035, x + 0.26 - 0.03 * i, y + 0.047, 0.01))
    return union(*parts)


def idea_space_view_symbol():
    # The library: a grid of four tiles.
    return union(*(rounded_rect(x, y, x + 0.2, y + 0.2, 0.03) for x in (0.28, 0.52) for y in (0.28, 0.52)))


def settings_symbol():
    teeth = []
    for k in range(8):
        a = k * math.pi / 4
        teeth.append(segment(0.5 + 0.2 * math.sin(a), 0.5 - 0.2 * math.cos(a),
                             0.5 + 0.27 * math.sin(a), 0.5 - 0.27 * math.cos(a), 0.035))
    return minus(union(disc(0.5, 0.5, 0.21), *teeth), disc(0.5, 0.5, 0.09))


def account_symbol():
    head = disc(0.5, 0.38, 0.11)
    shoulders = lambda x, y: y <= 0.74 and ((x - 0.5) / 0.22) ** 2 + ((y - 0.74) / 0.2) ** 2 <= 1.0
    return union(head, shoulders)


def hover_ring():
    return ring(0.5, 0.5, 0.42, 0.40)


def draw(folder, name, size, symbol, states):
    """states: list of (suffix, symbol colour, ring shown)."""
    box = (0.1 * size, 0.1 * size, 0.9 * size, 0.9 * size)
    glyph = coverage(size, scaled(symbol, size), box)
    halo = coverage(size, scaled(hover_ring(), size), (0, 0, size, size))
    for suffix, colour, with_ring in states:
        layers = []
        if with_ring:
            layers.append((colour, RING_ALPHA, halo))
        layers.append((colour, 1.0, glyph))
        write_png(os.path.join(folder, f"{name}_{suffix}.png"), size, size, composite(size, size, layers))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)

    light_toggle = [("normal", GREY, False), ("hover", GREY_HOVER, True), ("on", CYAN, False),
                    ("hover_on", CYAN, True)]
    for name, size, symbol in (("effects", 220, effects_symbol), ("mixer_toggle", 220, mixer_symbol),
                               ("metronome", 180, metronome_symbol), ("export_bounce", 180, export_bounce_symbol),
                               ("idea_view", 150, idea_view_symbol),
                               ("idea_space_view", 150, idea_space_view_symbol),
                               ("settings", 150, settings_symbol), ("account", 150, account_symbol)):
        draw(folder, name, size, symbol(), light_toggle)

    dark_toggle = [("normal", LIGHT, False), ("hover", LIGHT_HOVER, True), ("down", CYAN_DOWN, False),
                   ("on", CYAN, False), ("hover_on", CYAN, True)]
    dark_push = [("normal", LIGHT, False), ("hover", LIGHT_HOVER, True), ("down", CYAN_DOWN, False)]
    draw(folder, "play", 150, play_symbol(), dark_toggle)
    draw(folder, "record", 150, record_symbol(),
         [("normal", RECORD_RED, False), ("hover", (0xFF, 0x50, 0x50), True), ("down", (0x90, 0x20, 0x20), False),
          ("on", CYAN, False), ("hover_on", CYAN, True)])
    draw(folder, "rewind", 150, rewind_symbol(), dark_push)
    draw(folder, "properties", 150, properties_symbol(), dark_push)


if __name__ == "__main__":
    main()
