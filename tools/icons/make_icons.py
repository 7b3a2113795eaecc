#!/usr/bin/python3
"""Draws the product mark and writes every icon file of the repository from it.

The mark is a light, stylised "Q" (a ring with a tail) on a dark petrol tile with rounded, transparent
corners. The alternative ("draft") set adds an amber dot in the top right corner; the interface shows it while
an approval waits. The picture is described by distance functions and drawn with supersampling at the edges,
so every size is drawn from the same shapes rather than scaled from one bitmap.

Run from anywhere with the system interpreter (standard library only):
    /usr/bin/python3 tools/icons/make_icons.py
The outputs are committed; the build does not run this script.
"""

import math
import os
import struct
import zlib

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Colours (sRGB).
TILE_TOP = (0x12, 0x55, 0x5E)
TILE_BOTTOM = (0x09, 0x2C, 0x33)
GLYPH = (0xE8, 0xF4, 0xF1)
AMBER = (0xF5, 0xA5, 0x24)

# Shapes in the unit square (y downwards).
TILE_RADIUS = 0.22
RING_CENTRE = (0.5, 0.475)
RING_RADIUS = 0.235
RING_HALF_WIDTH = 0.068
TAIL_FROM = (0.605, 0.61)
TAIL_TO = (0.775, 0.785)
TAIL_HALF_WIDTH = 0.068
DOT_CENTRE = (0.79, 0.21)
DOT_RADIUS = 0.17
DOT_GAP = 0.05


def sd_rounded_square(x, y, radius):
    qx = abs(x - 0.5) - (0.5 - radius)
    qy = abs(y - 0.5) - (0.5 - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def sd_ring(x, y):
    return abs(math.hypot(x - RING_CENTRE[0], y - RING_CENTRE[1]) - RING_RADIUS) - RING_HALF_WIDTH


def sd_segment(x, y, a, b, half_width):
    ax, ay = a
    bx, by = b
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - t * dx, py - t * dy) - half_width


def sd_dot(x, y, extra=0.0):
    return math.hypot(x - DOT_CENTRE[0], y - DOT_CENTRE[1]) - DOT_RADIUS - extra


class Mark:
    def __init__(self, draft=False, rounded=True):
        self.draft = draft
        self.tile_radius = TILE_RADIUS if rounded else 0.0

    def distances(self, x, y):
        ds = [sd_rounded_square(x, y, self.tile_radius), sd_ring(x, y),
              sd_segment(x, y, TAIL_FROM, TAIL_TO, TAIL_HALF_WIDTH)]
        if self.draft:
            ds += [sd_dot(x, y), sd_dot(x, y, DOT_GAP)]
        return ds

    def sample(self, x, y):
        """Premultiplied RGBA (0..1) of one sample point."""
        if self.draft:
            if sd_dot(x, y) <= 0:
                return (AMBER[0] / 255, AMBER[1] / 255, AMBER[2] / 255, 1.0)
            if sd_dot(x, y, DOT_GAP) <= 0:
                return (0.0, 0.0, 0.0, 0.0)
        if sd_rounded_square(x, y, self.tile_radius) > 0:
            return (0.0, 0.0, 0.0, 0.0)
        if sd_ring(x, y) <= 0 or sd_segment(x, y, TAIL_FROM, TAIL_TO, TAIL_HALF_WIDTH) <= 0:
            c = GLYPH
        else:
            t = min(max(y, 0.0), 1.0)
            c = tuple(TILE_TOP[i] + (TILE_BOTTOM[i] - TILE_TOP[i]) * t for i in range(3))
        return (c[0] / 255, c[1] / 255, c[2] / 255, 1.0)


def render(mark, size, grid=6):
    """Straight (not premultiplied) RGBA bytes, rows top to bottom. A pixel whose centre lies farther than a
    pixel from every edge takes one sample; the others take grid x grid samples."""
    out = bytearray()
    px = 1.0 / size
    for j in range(size):
        for i in range(size):
            cx, cy = (i + 0.5) * px, (j + 0.5) * px
            if min(abs(d) for d in mark.distances(cx, cy)) > px:
                r, g, b, a = mark.sample(cx, cy)
            else:
                r = g = b = a = 0.0
                for sj in range(grid):
                    for si in range(grid):
                        sr, sg, sb, sa = mark.sample((i + (si + 0.5) / grid) * px, (j + (sj + 0.5) / grid) * px)
                        r, g, b, a = r + sr, g + sg, b + sb, a + sa
                n = grid * grid
                r, g, b, a = r / n, g / n, b / n, a / n
            if a <= 0:
                out += b"\0\0\0\0"
            else:
                out += bytes(min(255, round(v / a * 255)) for v in (r, g, b)) + bytes([round(a * 255)])
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    stride = size * 4
    raw = b"".join(b"\0" + rgba[y * stride:(y + 1) * stride] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An ICO file whose entries are PNG images; `images` maps size to PNG bytes."""
    sizes = sorted(images)
    head = struct.pack("<HHH", 0, 1, len(sizes))
    offset = len(head) + 16 * len(sizes)
    entries, data = b"", b""
    for s in sizes:
        blob = images[s]
        dim = 0 if s >= 256 else s
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return head + entries + data


ICNS_TYPES = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09", 1024: b"ic10"}


def icns(images):
    body = b"".join(ICNS_TYPES[s] + struct.pack(">I", 8 + len(images[s])) + images[s] for s in sorted(images))
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def svg():
    """The page icon as a vector image of the same shapes."""
    def f(v):
        return ("%.2f" % (v * 64)).rstrip("0").rstrip(".")
    hex_ = "#%02x%02x%02x"
    return (
        '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64" width="64" height="64">\n'
        '  <defs><linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">'
        f'<stop offset="0" stop-color="{hex_ % TILE_TOP}"/><stop offset="1" stop-color="{hex_ % TILE_BOTTOM}"/>'
        '</linearGradient></defs>\n'
        f'  <rect width="64" height="64" rx="{f(TILE_RADIUS)}" fill="url(#tile)"/>\n'
        f'  <circle cx="{f(RING_CENTRE[0])}" cy="{f(RING_CENTRE[1])}" r="{f(RING_RADIUS)}" fill="none" '
        f'stroke="{hex_ % GLYPH}" stroke-width="{f(2 * RING_HALF_WIDTH)}"/>\n'
        f'  <line x1="{f(TAIL_FROM[0])}" y1="{f(TAIL_FROM[1])}" x2="{f(TAIL_TO[0])}" y2="{f(TAIL_TO[1])}" '
        f'stroke="{hex_ % GLYPH}" stroke-width="{f(2 * TAIL_HALF_WIDTH)}" stroke-linecap="round"/>\n'
        '</svg>\n'
    )


def c_bytes(rgba):
    lines = ["// Generated by tools/icons/make_icons.py; do not edit. 32 x 32 RGBA, rows top to bottom."]
    for start in range(0, len(rgba), 16):
        lines.append(", ".join(str(b) for b in rgba[start:start + 16]) + ",")
    return "\n".join(lines) + "\n"


def write(relative, data):
    path = os.path.join(ROOT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "w" if isinstance(data, str) else "wb"
    with open(path, mode) as out:
        out.write(data)
    print("wrote", relative)


def main():
    normal, draft, full_bleed = Mark(), Mark(draft=True), Mark(rounded=False)
    cache = {}

    def image(mark, size):
        key = (id(mark), size)
        if key not in cache:
            cache[key] = render(mark, size)
        return cache[key]

    def png_of(mark, size):
        return png(size, image(mark, size))

    write("web/favicon.svg", svg())
    write("web/favicon-16.png", png_of(normal, 16))
    write("web/favicon-32.png", png_of(normal, 32))
    write("web/favicon.ico", ico({s: png_of(normal, s) for s in (16, 32, 48)}))
    write("web/favicon-draft-16.png", png_of(draft, 16))
    write("web/favicon-draft-32.png", png_of(draft, 32))
    write("web/favicon-draft.ico", ico({s: png_of(draft, s) for s in (16, 32, 48)}))
    # The touch icon fills its square: the system that shows it rounds the corners itself.
    write("web/apple-touch-icon.png", png_of(full_bleed, 180))

    write("icons/32x32.png", png_of(normal, 32))
    write("icons/128x128.png", png_of(normal, 128))
    write("icons/128x128@2x.png", png_of(normal, 256))
    write("icons/icon.ico", ico({s: png_of(normal, s) for s in (16, 24, 32, 48, 64, 256)}))
    write("icons/icon.icns", icns({s: png_of(normal, s) for s in ICNS_TYPES}))

    icon = image(normal, 32)
    assert len(icon) == 4096
    write("src/lib/config/default_icon.inc", c_bytes(icon))


if __name__ == "__main__":
    main()
