#!/usr/bin/python3
"""Draws the pictures of the installer's dialog and its icon.

  make_images.py <output folder>
  make_images.py --stamp <file> <header>

The first form writes the dialog's PNG images (straight alpha, 8-bit RGBA)
and "palisor.ico" into the folder; the shapes are drawn with anti-aliased
edges from signed distances, so the same script always writes the same
bytes. The second writes a C++ header naming the SHA-256 of a file, so that
a source which embeds the file is compiled again when the file changes.

The pictures are drawn at twice the size the dialog shows them at 96 DPI
(the page picture is halved, the buttons stretched to their widget), except
the logo, the window buttons and the shadow pieces.
"""
import hashlib
import math
import os
import struct
import sys
import zlib

NAVY_BLUE = (66, 135, 215)
NAVY_DEEP = (12, 52, 104)
WHITE = (255, 255, 255)
BLACK = (0, 0, 0)


class Canvas:
    """Straight-alpha RGBA pixels, painted over with coverage."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, alpha):
        if alpha <= 0.0:
            return
        p = self.pixels[y * self.width + x]
        out_a = alpha + p[3] * (1.0 - alpha)
        if out_a <= 0.0:
            return
        for i in range(3):
            p[i] = (colour[i] * alpha + p[i] * p[3] * (1.0 - alpha)) / out_a
        p[3] = out_a

    def paint(self, box, distance, colour, alpha=1.0):
        """Fills where distance(x, y) < 0, with a one-pixel soft edge."""
        x0, y0, x1, y1 = box
        for y in range(max(0, int(y0) - 1), min(self.height, int(math.ceil(y1)) + 1)):
            for x in range(max(0, int(x0) - 1), min(self.width, int(math.ceil(x1)) + 1)):
                d = distance(x + 0.5, y + 0.5)
                coverage = min(1.0, max(0.0, 0.5 - d))
                self.blend(x, y, colour, alpha * coverage)

    def shade(self, alpha_at, colour):
        """Sets every pixel to the colour with the alpha the function gives."""
        for y in range(self.height):
            for x in range(self.width):
                self.pixels[y * self.width + x] = [colour[0], colour[1], colour[2], alpha_at(x + 0.5, y + 0.5)]

    def png(self):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                r, g, b, a = self.pixels[y * self.width + x]
                alpha = int(round(a * 255))
                if alpha == 0:
                    rows += b"\0\0\0\0"
                else:
                    rows += bytes((int(round(r)), int(round(g)), int(round(b)), alpha))
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


# Signed distances (negative inside).
def rounded_rect(x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - radius, (y1 - y0) / 2.0 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - radius
    return d


def ring(distance, width):
    return lambda x, y: abs(distance(x, y)) - width / 2.0


def circle(cx, cy, radius):
    return lambda x, y: math.hypot(x - cx, y - cy) - radius


def stroke(ax, ay, bx, by, width):
    """A line from a to b with round ends."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy

    def d(x, y):
        t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length2))
        return math.hypot(x - ax - t * dx, y - ay - t * dy) - width / 2.0
    return d


def union(*distances):
    return lambda x, y: min(d(x, y) for d in distances)


def paint_strokes(canvas, strokes, width, colour, alpha=1.0):
    shape = union(*(stroke(*s, width) for s in strokes))
    xs = [v for s in strokes for v in (s[0], s[2])]
    ys = [v for s in strokes for v in (s[1], s[3])]
    canvas.paint((min(xs) - width, min(ys) - width, max(xs) + width, max(ys) + width), shape, colour, alpha)


def window_button(glyph, background, glyph_colour):
    c = Canvas(48, 48)
    if background is not None:
        colour, alpha = background
        c.paint((4, 4, 44, 44), rounded_rect(4, 4, 44, 44, 6), colour, alpha)
    if glyph == "close":
        paint_strokes(c, [(17, 17, 31, 31), (31, 17, 17, 31)], 2.6, glyph_colour)
    else:
        paint_strokes(c, [(16, 30, 32, 30)], 2.6, glyph_colour)
    return c


def wide_button(fill, border=None, fill_alpha=1.0):
    c = Canvas(584, 76)
    shape = rounded_rect(0, 0, 584, 76, 10)
    if fill is not None:
        c.paint((0, 0, 584, 76), shape, fill, fill_alpha)
    if border is not None:
        # The border's outer edge is the picture's edge.
        c.paint((0, 0, 584, 76), ring(rounded_rect(1.5, 1.5, 582.5, 74.5, 8.5), 3.0), border)
    return c


def progress_fill():
    c = Canvas(584, 76)
    shape = rounded_rect(0, 0, 584, 76, 10)
    c.paint((0, 0, 584, 76), shape, NAVY_BLUE)
    # A lighter upper half gives the filled part some depth.
    c.paint((0, 0, 584, 38), lambda x, y: max(shape(x, y), y - 38), WHITE, 0.12)
    return c


def keyhole(canvas, cx, cy, scale, colour):
    canvas.paint((cx - 7 * scale, cy - 11 * scale, cx + 7 * scale, cy + 12 * scale),
                 union(circle(cx, cy - 4 * scale, 5 * scale), stroke(cx, cy - 4 * scale, cx, cy + 8 * scale, 4.5 * scale)),
                 colour)


# Block letters of strokes in a 15 x 24 cell, for the logo's name.
LETTERS = {
    "V": [(0, 0, 7.5, 24), (7.5, 24, 15, 0)],
    "A": [(0, 24, 7.5, 0), (7.5, 0, 15, 24), (3.5, 15, 11.5, 15)],
    "U": [(0, 0, 0, 19), (15, 0, 15, 19), (0, 19, 4, 24), (4, 24, 11, 24), (11, 24, 15, 19)],
    "L": [(0, 0, 0, 24), (0, 24, 14, 24)],
    "T": [(0, 0, 15, 0), (7.5, 0, 7.5, 24)],
    "K": [(0, 0, 0, 24), (14, 0, 1, 13), (5, 10, 15, 24)],
    "E": [(0, 0, 0, 24), (0, 0, 14, 0), (0, 12, 11, 12), (0, 24, 14, 24)],
    "P": [(0, 0, 0, 24), (0, 0, 10, 0), (10, 0, 15, 4), (15, 4, 15, 9), (15, 9, 10, 13), (10, 13, 0, 13)],
}


def logo():
    c = Canvas(219, 40)
    c.paint((0, 0, 40, 40), circle(20, 20, 20), NAVY_BLUE)
    keyhole(c, 20, 20, 1.0, WHITE)
    x = 51.0
    for letter in "VAULTKEEP":
        strokes = [(x + a, 8 + b, x + cc, 8 + d) for a, b, cc, d in LETTERS[letter]]
        paint_strokes(c, strokes, 3.6, WHITE)
        x += 19.0
    return c


def page_picture():
    c = Canvas(748, 410)
    cx, cy = 374.0, 205.0
    # A drive: a rounded case with a platter, and a shield that guards it.
    c.paint((214, 70, 534, 340), rounded_rect(214, 70, 534, 340, 28), NAVY_DEEP)
    c.paint((214, 70, 534, 340), ring(rounded_rect(216, 72, 532, 338, 26), 4.0), NAVY_BLUE, 0.8)
    c.paint((244, 95, 464, 315), circle(cx - 20, cy, 108), (28, 78, 140))
    for radius in (86, 62, 38):
        c.paint((244, 95, 464, 315), ring(circle(cx - 20, cy, radius), 3.0), (66, 120, 190), 0.9)
    c.paint((340, 180, 370, 230), circle(cx - 20, cy, 12), NAVY_BLUE)
    c.paint((420, 160, 540, 290), rounded_rect(420, 160, 540, 290, 22), NAVY_BLUE)
    paint_strokes(c, [(450, 222, 472, 246), (472, 246, 512, 196)], 13.0, WHITE)
    # Small status lights on the case.
    for i in range(3):
        c.paint((236 + 18 * i, 306, 252 + 18 * i, 322), circle(244 + 18 * i, 314, 6), (110, 200, 140) if i == 0 else (66, 120, 190))
    return c


SHADOW_ALPHA = 0.45


def shadow(width, height, inner):
    """A soft shadow that is darkest at `inner`, a point or an edge."""
    c = Canvas(width, height)

    def alpha_at(x, y):
        if inner[0] is None:
            d = abs(y - inner[1])
        elif inner[1] is None:
            d = abs(x - inner[0])
        else:
            d = math.hypot(x - inner[0], y - inner[1])
        return SHADOW_ALPHA * max(0.0, 1.0 - d / 10.0) ** 2
    c.shade(alpha_at, BLACK)
    return c


IMAGES = {
    "close_button.png": lambda: window_button("close", None, (200, 212, 228)),
    "close_button_hover.png": lambda: window_button("close", ((232, 17, 35), 1.0), WHITE),
    "close_button_pressed.png": lambda: window_button("close", ((160, 12, 26), 1.0), WHITE),
    "minimize_button.png": lambda: window_button("minimize", None, (200, 212, 228)),
    "minimize_button_hover.png": lambda: window_button("minimize", (WHITE, 0.16), WHITE),
    "minimize_button_pressed.png": lambda: window_button("minimize", (WHITE, 0.30), WHITE),
    "page_picture.png": page_picture,
    "button.png": lambda: wide_button(NAVY_BLUE),
    "button_hover.png": lambda: wide_button((92, 156, 230)),
    "button_pressed.png": lambda: wide_button((47, 109, 184)),
    "secondary_button.png": lambda: wide_button(None, NAVY_BLUE),
    "secondary_button_hover.png": lambda: wide_button(NAVY_BLUE, NAVY_BLUE, 0.16),
    "secondary_button_pressed.png": lambda: wide_button(NAVY_BLUE, NAVY_BLUE, 0.30),
    "progress_track.png": lambda: wide_button(NAVY_DEEP, (40, 90, 150)),
    "progress_fill.png": progress_fill,
    "logo.png": logo,
    "shadow_top_left.png": lambda: shadow(10, 10, (10, 10)),
    "shadow_top.png": lambda: shadow(788, 10, (None, 10)),
    "shadow_top_right.png": lambda: shadow(10, 10, (0, 10)),
    "shadow_left.png": lambda: shadow(10, 914, (10, None)),
    "shadow_right.png": lambda: shadow(10, 914, (0, None)),
    "shadow_bottom_left.png": lambda: shadow(9, 10, (9, 0)),
    "shadow_bottom.png": lambda: shadow(788, 10, (None, 0)),
    "shadow_bottom_right.png": lambda: shadow(10, 10, (0, 0)),
}


def icon_image(size):
    c = Canvas(size, size)
    r = size / 2.0
    c.paint((0, 0, size, size), circle(r, r, r - 0.5), NAVY_BLUE)
    keyhole(c, r, r, size / 40.0, WHITE)
    return c


def icon():
    """An icon file of a 32 x 32 and a 16 x 16 image, 32 bits per pixel."""
    images = []
    for size in (32, 16):
        c = icon_image(size)
        pixels = bytearray()
        mask = bytearray()
        mask_stride = ((size + 31) // 32) * 4
        for y in reversed(range(size)):
            row_mask = bytearray(mask_stride)
            for x in range(size):
                r, g, b, a = c.pixels[y * size + x]
                alpha = int(round(a * 255))
                pixels += bytes((int(round(b)), int(round(g)), int(round(r)), alpha))
                if alpha == 0:
                    row_mask[x // 8] |= 0x80 >> (x % 8)
            mask += row_mask
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
        images.append((size, header + bytes(pixels) + bytes(mask)))
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for _, data in images:
        out += data
    return out


def write(path, data):
    partial = path + ".partial"
    with open(partial, "wb") as f:
        f.write(data)
    os.replace(partial, path)


def main():
    if sys.argv[1] == "--stamp":
        digest = hashlib.sha256(open(sys.argv[2], "rb").read()).hexdigest()
        write(sys.argv[3], ("// The resources embedded beside this header's includer.\n"
                            "#define PALISOR_RESOURCES_SHA256 \"%s\"\n" % digest).encode())
        return
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, draw in IMAGES.items():
        write(os.path.join(folder, name), draw().png())
    write(os.path.join(folder, "palisor.ico"), icon())


main()
