#!/usr/bin/env python3
"""Draws the installer's animated logo and writes it as a GIF.

    python3 app/logo/make_logo.py [OUTPUT.gif [PERCENT]]   (default: logo.gif beside this script, 100)

PERCENT draws the same picture larger, for displays set to more than 96 pixels per inch: the
size is 102 x 59 times PERCENT / 100, rounded half up (125: 128 x 74, 150: 153 x 89, 200: 204 x 118),
every shape is sampled at that resolution (not enlarged from the small one), and the frames, their
delays and the loop are those of the 100 % picture.

The picture: a navy disc with a red rim holding a red lacquer drop; three small beads orbit the
drop on a tilted ring (passing behind it and in front of it), a glint sweeps across the disc now
and then, and three ribbons wave out of the disc to the right. Every motion has a period of
exactly FRAMES frames, so the loop has no seam.

The file: GIF89a, 102 x 59 (at 100 %), 31 frames, looping forever (NETSCAPE2.0 application extension, loop
count 0), one global colour table of 128 entries whose entry 0 is the transparent colour (the
window grey, so that a reader that ignores transparency still shows the logo on grey). Every
frame covers the whole picture, sets the transparency flag with index 0 and asks to be restored
to the background before the next one (disposal 2). Image data: LZW with a minimum code size
of 7, variable code width up to 12 bits, a clear code at the start and whenever the table is
full, in sub-blocks of at most 255 bytes.

Shapes are drawn as signed distance fields, so every edge is anti-aliased; the colours of all
frames are then reduced together to 127 opaque entries (median cut). Standard library only;
the output is the same bytes on every run.
"""

import math
import os
import struct
import sys

WIDTH, HEIGHT = 102, 59           # at 100 %; the design coordinates below are in these pixels
FRAMES = 31
DELAY_CS = 8                      # 80 ms a frame, 2.48 s a loop
PALETTE_SIZE = 128                # entry 0 is transparent, 1..127 are opaque colours
MIN_CODE_SIZE = 7                 # log2(PALETTE_SIZE)
BACKGROUND = (240, 240, 240)      # the button-face grey of current Windows, behind the transparent index

# Colours.
RIM_RED = (178, 30, 44)
NAVY = (22, 38, 92)
NAVY_EDGE = (12, 24, 64)
ORBIT_LINE = (92, 122, 190)
DROP_RED = (208, 34, 50)
DROP_SHADE = (150, 20, 36)
DROP_LIGHT = (246, 120, 124)
GLINT = (255, 244, 244)
BEADS = [(238, 242, 252), (246, 200, 90), (150, 186, 240)]
RIBBONS = [  # colour, vertical offset, amplitude, wavelength (px), half-thickness at start and end
    ((26, 46, 112), -10.0, 3.2, 34.0, 3.0, 1.0),
    ((196, 32, 46), 0.0, 4.0, 34.0, 3.6, 1.2),
    ((72, 108, 178), 10.0, 3.2, 34.0, 3.0, 1.0),
]

DISC_C = (29.5, 29.5)
DISC_R = 27.5
NAVY_R = 24.5
DROP_BASE = (29.5, 36.0)          # centre of the drop's round bottom
DROP_R1, DROP_R2, DROP_H = 10.5, 1.0, 19.0
ORBIT_RX, ORBIT_RY, ORBIT_TILT = 19.5, 7.0, math.radians(-22.0)
RIBBON_X0, RIBBON_X1 = 40.0, 98.0


# Output pixels per design pixel, and the output size (set by main).
SCALE = 1.0
OUT_WIDTH, OUT_HEIGHT = WIDTH, HEIGHT


def scaled_size(percent):
    """The picture's size at percent, rounded half up as the window rounds its own sizes."""
    return (WIDTH * percent + 50) // 100, (HEIGHT * percent + 50) // 100


def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v


def coverage(d):
    """Area of an output pixel covered by a shape whose signed distance (design pixels) at the
    pixel centre is d: edges stay one output pixel soft at every scale."""
    return clamp01(0.5 - d * SCALE)


def mix(a, b, t):
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def sd_circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r


def sd_drop(x, y):
    """A teardrop standing on its round end: a circle r1 below, narrowing to a round tip r2."""
    px = abs(x - DROP_BASE[0])
    py = DROP_BASE[1] - y          # upwards
    b = (DROP_R1 - DROP_R2) / DROP_H
    a = math.sqrt(1.0 - b * b)
    k = -b * px + a * py
    if k < 0.0:
        return math.hypot(px, py) - DROP_R1
    if k > a * DROP_H:
        return math.hypot(px, py - DROP_H) - DROP_R2
    return a * px + b * py - DROP_R1


def ellipse_frame(x, y):
    """The point in the orbit's own axes, and its signed distance to the orbit ring (approx.)."""
    dx, dy = x - DISC_C[0], y - DISC_C[1]
    c, s = math.cos(-ORBIT_TILT), math.sin(-ORBIT_TILT)
    ex, ey = dx * c - dy * s, dx * s + dy * c
    q = math.hypot(ex / ORBIT_RX, ey / ORBIT_RY)
    if q == 0.0:
        return ex, ey, ORBIT_RY
    g = math.hypot(ex / (ORBIT_RX * ORBIT_RX), ey / (ORBIT_RY * ORBIT_RY)) / q
    return ex, ey, (q - 1.0) / g


def orbit_point(theta):
    ex, ey = ORBIT_RX * math.cos(theta), ORBIT_RY * math.sin(theta)
    c, s = math.cos(ORBIT_TILT), math.sin(ORBIT_TILT)
    return DISC_C[0] + ex * c - ey * s, DISC_C[1] + ex * s + ey * c


def ribbon_distance(x, y, offset, amp, wavelength, t0, t1, phase):
    k = 2.0 * math.pi / wavelength

    def centre(xx):
        grow = clamp01((xx - RIBBON_X0) / 30.0)
        return DISC_C[1] + offset * (1.0 + 0.15 * grow) + amp * grow * math.sin(k * xx - phase)

    def half(xx):
        u = clamp01((xx - RIBBON_X0) / (RIBBON_X1 - RIBBON_X0))
        return t0 + (t1 - t0) * u

    if x >= RIBBON_X1:
        return math.hypot(x - RIBBON_X1, y - centre(RIBBON_X1)) - half(RIBBON_X1)
    if x < RIBBON_X0:
        return 1e9
    h = 0.01
    slope = (centre(x + h) - centre(x - h)) / (2 * h)
    return abs(y - centre(x)) / math.sqrt(1.0 + slope * slope) - half(x)


class Pixel:
    """Premultiplied colour and opacity, painted back to front."""
    __slots__ = ("r", "g", "b", "a")

    def __init__(self):
        self.r = self.g = self.b = self.a = 0.0

    def over(self, colour, alpha):
        if alpha <= 0.0:
            return
        keep = 1.0 - alpha
        self.r = colour[0] * alpha + self.r * keep
        self.g = colour[1] * alpha + self.g * keep
        self.b = colour[2] * alpha + self.b * keep
        self.a = alpha + self.a * keep

    def tint(self, colour, amount):
        """Moves what is already painted towards colour, keeping its opacity (a glint)."""
        if amount <= 0.0 or self.a <= 0.0:
            return
        self.r += (colour[0] * self.a - self.r) * amount
        self.g += (colour[1] * self.a - self.g) * amount
        self.b += (colour[2] * self.a - self.b) * amount


def render_frame(f):
    """Returns a list of (r, g, b, alpha) for the frame, row by row."""
    t = f / FRAMES                                    # 0 <= t < 1, one loop
    phase = 2.0 * math.pi * t
    # The glint crosses the disc during the first 20 frames and is out of sight for the rest.
    sweep = f / 19.0
    glint_pos = -46.0 + 92.0 * (sweep * sweep * (3.0 - 2.0 * sweep)) if f <= 19 else 46.0
    beads = []
    for i in range(3):
        theta = phase + 2.0 * math.pi * i / 3.0
        bx, by = orbit_point(theta)
        depth = math.sin(theta)                       # > 0: in front of the drop
        beads.append((depth, bx, by, 1.9 + 0.55 * depth, BEADS[i]))
    beads.sort()

    out = []
    for y in range(OUT_HEIGHT):
        for x in range(OUT_WIDTH):
            px_, py_ = (x + 0.5) / SCALE, (y + 0.5) / SCALE
            p = Pixel()
            # Ribbons, coming out from behind the disc.
            for colour, offset, amp, wl, t0, t1 in RIBBONS:
                d = ribbon_distance(px_, py_, offset, amp, wl, t0, t1, phase)
                if d < 0.5:
                    p.over(colour, coverage(d))
            # The disc: red rim, navy face with a darker edge.
            d_disc = sd_circle(px_, py_, DISC_C[0], DISC_C[1], DISC_R)
            if d_disc < 0.5:
                p.over(RIM_RED, coverage(d_disc))
                d_navy = sd_circle(px_, py_, DISC_C[0], DISC_C[1], NAVY_R)
                if d_navy < 0.5:
                    p.over(NAVY_EDGE, coverage(d_navy))
                    p.over(NAVY, coverage(d_navy + 1.8))
                inside = coverage(d_navy)
                ex, ey, d_orbit = ellipse_frame(px_, py_)
                # The half of the orbit ring that lies behind the drop, then the beads there.
                if ey < 0.0:
                    p.over(ORBIT_LINE, 0.55 * coverage(abs(d_orbit) - 0.45) * inside)
                for depth, bx, by, br, colour in beads:
                    if depth < 0.0:
                        p.over(colour, coverage(sd_circle(px_, py_, bx, by, br)))
                # The drop, shaded darker at its right and with a soft light at its upper left.
                d_drop = sd_drop(px_, py_)
                if d_drop < 0.5:
                    shade = clamp01((px_ - DROP_BASE[0] + 4.0) / 14.0)
                    p.over(mix(DROP_RED, DROP_SHADE, shade), coverage(d_drop))
                    d_light = sd_circle(px_, py_, DROP_BASE[0] - 3.5, DROP_BASE[1] - 4.5, 3.2)
                    p.over(DROP_LIGHT, 0.85 * coverage(d_light + 0.6) * coverage(d_drop))
                    d_spot = sd_circle(px_, py_, DROP_BASE[0] - 4.3, DROP_BASE[1] - 5.6, 1.1)
                    p.over(GLINT, coverage(d_spot))
                # The front half of the ring and the beads in front.
                if ey >= 0.0:
                    p.over(ORBIT_LINE, 0.55 * coverage(abs(d_orbit) - 0.45) * inside)
                for depth, bx, by, br, colour in beads:
                    if depth >= 0.0:
                        p.over(colour, coverage(sd_circle(px_, py_, bx, by, br)))
                # The glint: a diagonal band of light across the face.
                u = ((px_ - DISC_C[0]) - (py_ - DISC_C[1])) / math.sqrt(2.0)
                band = clamp01((3.2 - abs(u - glint_pos)) / 2.4)
                if band > 0.0:
                    p.tint(GLINT, 0.26 * band * (3.0 - 2.0 * band) * band * inside)
            out.append((p.r, p.g, p.b, p.a))
    return out


def flatten(frames):
    """Puts every pixel on the window grey; returns per frame a list of (r,g,b) or None (clear)."""
    flat = []
    for frame in frames:
        pixels = []
        for r, g, b, a in frame:
            if a < 0.04:
                pixels.append(None)
            else:
                keep = 1.0 - a
                pixels.append((int(round(r + BACKGROUND[0] * keep)),
                               int(round(g + BACKGROUND[1] * keep)),
                               int(round(b + BACKGROUND[2] * keep))))
        flat.append(pixels)
    return flat


def median_cut(counts, n):
    """Reduces a {colour: count} histogram to at most n colours (count-weighted box averages)."""
    boxes = [list(counts.items())]

    def spread(box):
        best = (-1, 0)
        for ch in range(3):
            lo = min(c[ch] for c, _ in box)
            hi = max(c[ch] for c, _ in box)
            if hi - lo > best[0]:
                best = (hi - lo, ch)
        return best

    while len(boxes) < n:
        # Split the box with the largest weighted extent.
        scored = []
        for i, box in enumerate(boxes):
            if len(box) < 2:
                continue
            rng, ch = spread(box)
            weight = sum(k for _, k in box)
            scored.append((rng * math.sqrt(weight), i, ch))
        if not scored:
            break
        _, i, ch = max(scored)
        box = sorted(boxes[i], key=lambda e: (e[0][ch], e[0]))
        total = sum(k for _, k in box)
        acc, cut = 0, 1
        for j, (_, k) in enumerate(box):
            acc += k
            if acc * 2 >= total:
                cut = max(1, min(len(box) - 1, j + 1))
                break
        boxes[i:i + 1] = [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        w = sum(k for _, k in box)
        palette.append(tuple(int(round(sum(c[ch] * k for c, k in box) / w)) for ch in range(3)))
    return palette


def quantise(flat):
    counts = {}
    for pixels in flat:
        for c in pixels:
            if c is not None:
                counts[c] = counts.get(c, 0) + 1
    opaque = median_cut(counts, PALETTE_SIZE - 1)
    palette = [BACKGROUND] + opaque
    palette += [(0, 0, 0)] * (PALETTE_SIZE - len(palette))
    nearest = {}
    for c in counts:
        best, best_d = 1, None
        for i, q in enumerate(opaque, start=1):
            d = 2 * (c[0] - q[0]) ** 2 + 4 * (c[1] - q[1]) ** 2 + 3 * (c[2] - q[2]) ** 2
            if best_d is None or d < best_d:
                best, best_d = i, d
        nearest[c] = best
    indexed = [[0 if c is None else nearest[c] for c in pixels] for pixels in flat]
    return palette, indexed


def lzw_encode(indices, min_code_size):
    """GIF flavoured LZW: codes packed least significant bit first."""
    clear = 1 << min_code_size
    end = clear + 1
    out = bytearray()
    acc = 0
    nbits = 0

    def emit(code, width):
        nonlocal acc, nbits
        acc |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8

    table = {}
    width = min_code_size + 1
    next_code = end + 1
    emit(clear, width)
    prefix = indices[0]
    for k in indices[1:]:
        key = (prefix, k)
        code = table.get(key)
        if code is not None:
            prefix = code
            continue
        emit(prefix, width)
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
            if next_code > (1 << width) and width < 12:
                width += 1
        else:
            emit(clear, width)
            table.clear()
            width = min_code_size + 1
            next_code = end + 1
        prefix = k
    emit(prefix, width)
    emit(end, width)
    if nbits:
        out.append(acc & 0xFF)
    return bytes(out)


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def write_gif(path, palette, indexed):
    assert len(palette) == PALETTE_SIZE
    gct_bits = PALETTE_SIZE.bit_length() - 2          # 128 entries -> 6
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", OUT_WIDTH, OUT_HEIGHT, 0x80 | (7 << 4) | gct_bits, 0, 0)
    for c in palette:
        gif += bytes(c)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01" + struct.pack("<H", 0) + b"\x00"
    for pixels in indexed:
        # Graphic control: disposal 2 (restore to background), transparency flag, index 0.
        gif += b"\x21\xF9\x04" + struct.pack("<BHB", (2 << 2) | 1, DELAY_CS, 0) + b"\x00"
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, OUT_WIDTH, OUT_HEIGHT, 0)
        gif.append(MIN_CODE_SIZE)
        gif += sub_blocks(lzw_encode(pixels, MIN_CODE_SIZE))
    gif += b"\x3B"
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(gif)
    os.replace(tmp, path)
    return len(gif)


def main(argv):
    global SCALE, OUT_WIDTH, OUT_HEIGHT
    if len(argv) > 3 or (len(argv) == 3 and not (argv[2].isdigit() and 100 <= int(argv[2]) <= 800)):
        print("usage: make_logo.py [OUTPUT.gif [PERCENT, 100 to 800]]", file=sys.stderr)
        return 2
    path = argv[1] if len(argv) >= 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.gif")
    percent = int(argv[2]) if len(argv) == 3 else 100
    SCALE = percent / 100.0
    OUT_WIDTH, OUT_HEIGHT = scaled_size(percent)
    frames = [render_frame(f) for f in range(FRAMES)]
    palette, indexed = quantise(flatten(frames))
    size = write_gif(path, palette, indexed)
    print(f"make_logo: {path}: {OUT_WIDTH}x{OUT_HEIGHT}, {FRAMES} frames, {size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
