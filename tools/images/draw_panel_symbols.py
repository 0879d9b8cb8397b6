#!/usr/bin/env python3
"""Draws the symbols of the idea screen's side panels as PNG files in resources/images/, one file per
button state: on_off_normal, _hover, _down, _on, _hover_on (150 px), the metronome panel's switch: a power
sign (a ring open at the top with a bar through the gap), light grey at rest and cyan when on, for the dark
teal panels. Uses the shapes and colours of draw_bar_symbols.py. Run it from anywhere:
    python3 tools/images/draw_panel_symbols.py
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_bar_symbols import CYAN, CYAN_DOWN, LIGHT, LIGHT_HOVER, draw, minus, polygon, ring, segment, union  # noqa: E402


def on_off_symbol():
    gap = polygon([(0.5, 0.5), (0.3, 0.1), (0.7, 0.1)])
    return union(minus(ring(0.5, 0.53, 0.27, 0.215), gap), segment(0.5, 0.2, 0.5, 0.5, 0.03))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)
    draw(folder, "on_off", 150, on_off_symbol(),
         [("normal", LIGHT, False), ("hover", LIGHT_HOVER, True), ("down", CYAN_DOWN, False),
          ("on", CYAN, False), ("hover_on", CYAN, True)])


if __name__ == "__main__":
    main()
