#!/usr/bin/env python3
"""Draws the program's own control images and writes them as PNG files into resources/.

Only the standard library is used: each shape is a coverage function evaluated on a 4 x 4 grid of
sub-samples per pixel, which gives smooth edges without an imaging library. Run it from anywhere:
    python3 tools/images/draw_images.py
The output is committed beside this script's other results, so the build never runs it.
"""

import math
import os
import struct
import zlib

CYAN = (0x00, 0xBB, 0xCC)
DARK_TEAL = (0x00, 0x1E, 0x23)
SUBSAMPLES = 4


def write_png(path, width, height, pixels):
    """pixels: list of rows, each a list of (r, g, b, a) tuples."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type: none
        for r, g, b, a in row:
            raw.extend((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(width, height, layers):
    """layers: list of (colour, inside(x, y) -> bool), painted in order with 'over' blending."""
    pixels = []
    step = 1.0 / SUBSAMPLES
    offsets = [(i + 0.5) * step for i in range(SUBSAMPLES)]
    for py in range(height):
        row = []
        for px in range(width):
            r = g = b = 0.0
            a = 0.0
            for colour, inside in layers:
                hits = 0
                for oy in offsets:
                    for ox in offsets:
                        if inside(px + ox, py + oy):
                            hits += 1
                cov = hits / (SUBSAMPLES * SUBSAMPLES)
                if cov == 0.0:
                    continue
                # Premultiplied 'over'.
                r = colour[0] * cov + r * (1.0 - cov)
                g = colour[1] * cov + g * (1.0 - cov)
                b = colour[2] * cov + b * (1.0 - cov)
                a = cov + a * (1.0 - cov)
            if a > 0.0:
                row.append((round(r / a), round(g / a), round(b / a), round(a * 255)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def ring(cx, cy, outer, inner):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        return inner <= d <= outer
    return inside


def radial_tick(cx, cy, angle, r0, r1, half_width):
    """A bar from radius r0 to r1 along angle (radians, 0 = up, clockwise)."""
    ux, uy = math.sin(angle), -math.cos(angle)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        along = dx * ux + dy * uy
        across = -dx * uy + dy * ux
        return r0 <= along <= r1 and abs(across) <= half_width
    return inside


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def knob_frames(folder):
    size = 170
    c = size / 2.0
    frame = ring(c, c, 80.0, 74.0)
    write_png(os.path.join(folder, "knob_unipolar_frame.png"), size, size, render(size, size, [(CYAN, frame)]))

    # The rotary travel runs from -135 to +135 degrees about the top; ticks at the top and both ends.
    ticks = [radial_tick(c, c, math.radians(a), 68.0, 85.0, 1.5) for a in (0.0, -135.0, 135.0)]
    bipolar = union(frame, *ticks)
    write_png(os.path.join(folder, "knob_bipolar_frame.png"), size, size, render(size, size, [(CYAN, bipolar)]))


def arc_arrow(cx, cy, radius, width, start_deg, sweep_deg, head_len, head_half):
    """An arc of the given stroke width from start over sweep (degrees, 0 = up, clockwise) ending in an
    arrow head that points along the direction of travel."""
    start = math.radians(start_deg)
    sweep = math.radians(sweep_deg)

    def angle_of(x, y):
        return math.atan2(x - cx, -(y - cy)) % (2 * math.pi)

    def on_arc(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > width / 2:
            return False
        rel = (angle_of(x, y) - start) % (2 * math.pi)
        return rel <= sweep

    end = start + sweep
    tip_dir = end + math.pi / 2  # tangent, clockwise travel
    base_x = cx + radius * math.sin(end)
    base_y = cy - radius * math.cos(end)
    tx, ty = math.sin(tip_dir), -math.cos(tip_dir)
    nx, ny = -ty, tx
    tip = (base_x + tx * head_len, base_y + ty * head_len)
    left = (base_x + nx * head_half, base_y + ny * head_half)
    right = (base_x - nx * head_half, base_y - ny * head_half)

    def in_triangle(x, y):
        def side(a, b):
            return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0])
        s1, s2, s3 = side(tip, left), side(left, right), side(right, tip)
        return (s1 >= 0 and s2 >= 0 and s3 >= 0) or (s1 <= 0 and s2 <= 0 and s3 <= 0)

    return union(on_arc, in_triangle)


def sync_images(folder):
    size = 110
    c = size / 2.0
    arrows = union(arc_arrow(c, c, 30.0, 7.0, 20.0, 130.0, 12.0, 10.0),
                   arc_arrow(c, c, 30.0, 7.0, 200.0, 130.0, 12.0, 10.0))
    normal = render(size, size, [(DARK_TEAL, arrows)])
    write_png(os.path.join(folder, "sync_normal.png"), size, size, normal)

    # Mouse-over: the same arrows, thickened a little so that the hover reads without a colour change.
    bold = union(arc_arrow(c, c, 30.0, 9.0, 20.0, 130.0, 13.0, 11.0),
                 arc_arrow(c, c, 30.0, 9.0, 200.0, 130.0, 13.0, 11.0))
    write_png(os.path.join(folder, "sync_hover.png"), size, size, render(size, size, [(DARK_TEAL, bold)]))

    square = lambda x, y: 5.0 <= x <= size - 5.0 and 5.0 <= y <= size - 5.0
    write_png(os.path.join(folder, "sync_on.png"), size, size,
              render(size, size, [(CYAN, square), (DARK_TEAL, arrows)]))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    folder = os.path.join(root, "resources", "images")
    os.makedirs(folder, exist_ok=True)
    knob_frames(folder)
    sync_images(folder)


if __name__ == "__main__":
    main()
