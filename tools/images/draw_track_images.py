#!/usr/bin/env python3
"""Draws the buttons of the track views (the per-track handle and mute button, the options button with
its four fly-out actions, the delete and loop toggle buttons) as 170 x 170 PNG files in resources/images/,
one file per button state:
    <symbol>_normal, _hover, _down[, _on, _hover_on]

The buttons float over the waveforms, so each symbol sits on a dark disc that keeps it readable there:
light grey at rest, white with a faint ring under the mouse, dark cyan while pressed, cyan when on.
Uses the shape helpers of draw_bar_symbols.py and only the standard library. Run it from anywhere:
    python3 tools/images/draw_track_images.py
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_images import CYAN, DARK_TEAL, write_png  # noqa: E402
from draw_bar_symbols import (CYAN_DOWN, LIGHT, LIGHT_HOVER, RING_ALPHA, composite, coverage, disc,  # noqa: E402
                              hover_ring, minus, polygon, rect, ring, scaled, segment, union)

SIZE = 170
BACKING_ALPHA = 0.8
MUTED_RED = (0xE0, 0x40, 0x40)


def handle_symbol():
    # A grip: three short bars in a ring.
    bars = [rect(0.38, y - 0.018, 0.62, y + 0.018) for y in (0.42, 0.5, 0.58)]
    return union(ring(0.5, 0.5, 0.26, 0.22), *bars)


def speaker():
    return polygon([(0.28, 0.43), (0.37, 0.43), (0.5, 0.31), (0.5, 0.69), (0.37, 0.57), (0.28, 0.57)])


def mute_symbol():
    # A speaker with two sound waves.
    waves = [minus(ring(0.5, 0.5, r + 0.02, r - 0.02), lambda x, y: x < 0.56) for r in (0.12, 0.2)]
    return union(speaker(), *waves)


def muted_symbol():
    # The speaker crossed out.
    return union(speaker(), segment(0.58, 0.40, 0.72, 0.60, 0.022), segment(0.58, 0.60, 0.72, 0.40, 0.022))


def actions_symbol():
    # Three dots: more actions at the play-head.
    return union(*(disc(x, 0.5, 0.045) for x in (0.36, 0.5, 0.64)))


def loop_start_symbol():
    # An opening bracket with an arrow pointing right, into the loop.
    bracket = union(rect(0.30, 0.30, 0.35, 0.70), rect(0.30, 0.30, 0.42, 0.35), rect(0.30, 0.65, 0.42, 0.70))
    arrow = union(rect(0.42, 0.475, 0.60, 0.525), polygon([(0.58, 0.41), (0.58, 0.59), (0.71, 0.5)]))
    return union(bracket, arrow)


def loop_end_symbol():
    # The mirror image: an arrow pointing right into a closing bracket.
    bracket = union(rect(0.65, 0.30, 0.70, 0.70), rect(0.58, 0.30, 0.70, 0.35), rect(0.58, 0.65, 0.70, 0.70))
    arrow = union(rect(0.29, 0.475, 0.46, 0.525), polygon([(0.44, 0.41), (0.44, 0.59), (0.57, 0.5)]))
    return union(bracket, arrow)


def trim_start_symbol():
    # A cut line with the audio before it shaded away: the part on the left is removed.
    cut = rect(0.47, 0.26, 0.53, 0.74)
    removed = minus(rect(0.27, 0.38, 0.44, 0.62), rect(0.30, 0.41, 0.41, 0.59))
    kept = rect(0.56, 0.38, 0.73, 0.62)
    return union(cut, removed, kept)


def trim_end_symbol():
    cut = rect(0.47, 0.26, 0.53, 0.74)
    kept = rect(0.27, 0.38, 0.44, 0.62)
    removed = minus(rect(0.56, 0.38, 0.73, 0.62), rect(0.59, 0.41, 0.70, 0.59))
    return union(cut, kept, removed)


def delete_symbol():
    # A bin: lid, handle and body with three grooves.
    body = minus(polygon([(0.35, 0.38), (0.65, 0.38), (0.62, 0.74), (0.38, 0.74)]),
                 union(*(rect(x - 0.012, 0.44, x + 0.012, 0.68) for x in (0.44, 0.5, 0.56))))
    return union(body, rect(0.31, 0.31, 0.69, 0.35), rect(0.45, 0.26, 0.55, 0.31))


def loop_toggle_symbol():
    # Two arrows chasing each other round a circle.
    def arc_part(x, y):
        d = math.hypot(x - 0.5, y - 0.5)
        if not 0.17 <= d <= 0.215:
            return False
        angle = math.atan2(x - 0.5, 0.5 - y) % (2 * math.pi)
        return not (0.25 < angle < 0.75 or math.pi + 0.25 < angle < math.pi + 0.75)
    heads = [polygon([(0.5 + 0.19 * math.sin(a) + 0.07 * math.cos(a), 0.5 - 0.19 * math.cos(a) + 0.07 * math.sin(a)),
                      (0.5 + 0.19 * math.sin(a) - 0.07 * math.cos(a), 0.5 - 0.19 * math.cos(a) - 0.07 * math.sin(a)),
                      (0.5 + 0.19 * math.sin(a + 0.55), 0.5 - 0.19 * math.cos(a + 0.55))])
             for a in (0.2, math.pi + 0.2)]
    return union(arc_part, *heads)


def draw(folder, name, symbol, states, on_symbol=None):
    """states: list of (suffix, symbol colour, ring shown, uses the on symbol)."""
    box = (0.1 * SIZE, 0.1 * SIZE, 0.9 * SIZE, 0.9 * SIZE)
    full = (0, 0, SIZE, SIZE)
    backing = coverage(SIZE, scaled(disc(0.5, 0.5, 0.36), SIZE), full)
    glyph = coverage(SIZE, scaled(symbol, SIZE), box)
    on_glyph = coverage(SIZE, scaled(on_symbol, SIZE), box) if on_symbol is not None else glyph
    halo = coverage(SIZE, scaled(hover_ring(), SIZE), full)
    for suffix, colour, with_ring, on in states:
        layers = [(DARK_TEAL, BACKING_ALPHA, backing)]
        if with_ring:
            layers.append((colour, RING_ALPHA, halo))
        layers.append((colour, 1.0, on_glyph if on else glyph))
        write_png(os.path.join(folder, f"{name}_{suffix}.png"), SIZE, SIZE, composite(SIZE, SIZE, layers))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)

    push = [("normal", LIGHT, False, False), ("hover", LIGHT_HOVER, True, False), ("down", CYAN_DOWN, False, False)]
    toggle = push + [("on", CYAN, False, True), ("hover_on", CYAN, True, True)]
    draw(folder, "track_zoom", handle_symbol(), push)
    draw(folder, "track_delete", delete_symbol(), push)
    draw(folder, "loop_start", loop_start_symbol(), push)
    draw(folder, "loop_end", loop_end_symbol(), push)
    draw(folder, "trim_beginning_v1", trim_start_symbol(), push)
    draw(folder, "trim_end_v1", trim_end_symbol(), push)
    draw(folder, "now_time_actions", actions_symbol(), toggle)
    draw(folder, "track_loop_toggle", loop_toggle_symbol(), toggle)
    draw(folder, "track_mute", mute_symbol(),
         push + [("on", MUTED_RED, False, True), ("hover_on", MUTED_RED, True, True)], on_symbol=muted_symbol())


if __name__ == "__main__":
    main()
