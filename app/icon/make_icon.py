#!/usr/bin/env python3
"""Draws the program's icon from the logo's emblem and writes it as a Windows icon file.

    python3 app/icon/make_icon.py OUTPUT.ico

The picture is the logo's disc (app/logo/make_logo.py: its shapes and colours, at the first
frame's bead positions, without the ribbons and the glint), drawn afresh at every size from the
same signed distance fields, so that each size is sharp rather than scaled from another.

The file: an icon directory of the sizes Windows asks for (16, 20, 24, 32, 40, 48, 64 and 256
pixels square). Every image below 256 is a 32-bit DIB with straight alpha (a BITMAPINFOHEADER
whose height counts the colour rows and the mask rows, the BGRA rows bottom up, then a 1-bit
AND mask, set where the pixel is fully transparent, each row padded to 32 bits); the 256-pixel
image is a PNG (8-bit RGBA, one IDAT, no ancillary chunks), which the icon directory records
as width and height 0. Standard library only; the output is the same bytes on every run.
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "logo"))
import make_logo as logo  # noqa: E402

SIZES = (16, 20, 24, 32, 40, 48, 64, 256)
PNG_FROM = 256               # this size and larger are stored as PNG
MARGIN = 0.5                 # logo units of empty border around the disc's rim


def render(size):
    """Straight-alpha (r, g, b, a) bytes of the emblem at size x size pixels, row by row from the top."""
    span = 2.0 * (logo.DISC_R + MARGIN)
    unit = span / size                              # logo units per icon pixel
    left = logo.DISC_C[0] - span / 2.0
    top = logo.DISC_C[1] - span / 2.0

    def cover(d):
        """The logo's coverage(d), with d measured in logo units and the edge one icon pixel wide."""
        return logo.clamp01(0.5 - d / unit)

    beads = []
    for i in range(3):
        theta = 2.0 * math.pi * i / 3.0
        bx, by = logo.orbit_point(theta)
        depth = math.sin(theta)
        beads.append((depth, bx, by, 1.9 + 0.55 * depth, logo.BEADS[i]))
    beads.sort()

    out = bytearray()
    for row in range(size):
        for column in range(size):
            x = left + (column + 0.5) * unit
            y = top + (row + 0.5) * unit
            p = logo.Pixel()
            d_disc = logo.sd_circle(x, y, logo.DISC_C[0], logo.DISC_C[1], logo.DISC_R)
            if d_disc < unit:
                p.over(logo.RIM_RED, cover(d_disc))
                d_navy = logo.sd_circle(x, y, logo.DISC_C[0], logo.DISC_C[1], logo.NAVY_R)
                p.over(logo.NAVY_EDGE, cover(d_navy))
                p.over(logo.NAVY, cover(d_navy + 1.8))
                inside = cover(d_navy)
                _, ey, d_orbit = logo.ellipse_frame(x, y)
                ring = 0.55 * cover(abs(d_orbit) - 0.45) * inside
                if ey < 0.0:
                    p.over(logo.ORBIT_LINE, ring)
                for depth, bx, by, br, colour in beads:
                    if depth < 0.0:
                        p.over(colour, cover(logo.sd_circle(x, y, bx, by, br)))
                d_drop = logo.sd_drop(x, y)
                if d_drop < unit:
                    shade = logo.clamp01((x - logo.DROP_BASE[0] + 4.0) / 14.0)
                    p.over(logo.mix(logo.DROP_RED, logo.DROP_SHADE, shade), cover(d_drop))
                    d_light = logo.sd_circle(x, y, logo.DROP_BASE[0] - 3.5, logo.DROP_BASE[1] - 4.5, 3.2)
                    p.over(logo.DROP_LIGHT, 0.85 * cover(d_light + 0.6) * cover(d_drop))
                    d_spot = logo.sd_circle(x, y, logo.DROP_BASE[0] - 4.3, logo.DROP_BASE[1] - 5.6, 1.1)
                    p.over(logo.GLINT, cover(d_spot))
                if ey >= 0.0:
                    p.over(logo.ORBIT_LINE, ring)
                for depth, bx, by, br, colour in beads:
                    if depth >= 0.0:
                        p.over(colour, cover(logo.sd_circle(x, y, bx, by, br)))
            alpha = int(round(p.a * 255.0))
            if alpha == 0:
                out += b"\0\0\0\0"
            else:
                out += bytes(min(255, int(round(c / p.a))) for c in (p.r, p.g, p.b)) + bytes((alpha,))
    return bytes(out)


def dib(size, rgba):
    """The icon image as a DIB: header, BGRA rows bottom up, AND mask rows bottom up."""
    stride = size * 4
    colour = bytearray()
    mask = bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(range(size)):
        line = rgba[row * stride:(row + 1) * stride]
        bits = bytearray(mask_stride)
        for column in range(size):
            r, g, b, a = line[column * 4:column * 4 + 4]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    raw = b"".join(b"\0" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def icon_file(images):
    """An ICO file of [(size, image bytes)]."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        side = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return directory + entries + data


def main(argv):
    if len(argv) != 2:
        print("usage: make_icon.py OUTPUT.ico", file=sys.stderr)
        return 2
    images = []
    for size in SIZES:
        rgba = render(size)
        images.append((size, png(size, rgba) if size >= PNG_FROM else dib(size, rgba)))
    tmp = argv[1] + ".tmp"
    with open(tmp, "wb") as f:
        f.write(icon_file(images))
    os.replace(tmp, argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
