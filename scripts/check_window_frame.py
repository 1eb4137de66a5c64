#!/usr/bin/env python3
"""Checks a frame of qov-dudurod's window: 560 x 620 pixels, the title bar with its buttons
drawn in the accent colour, and the placeholder below filled with the flanger's panel (many
colours, not an empty fill). With --placeholder-reason the placeholder must be shown without a
panel: its own dark fill, darker than the window's background, over most of it, and light words
on it (why the flanger is missing), never a black area with no words. Reads the PNG with the
standard library only.
    check_window_frame.py [--placeholder-reason] FRAME.png"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                raise ValueError("unexpected PNG format")
            channels = 4 if colour == 6 else 3
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def pixel(rows, channels, x, y):
    r = rows[y]
    return tuple(r[x * channels:x * channels + 3])


def main(path, placeholder_reason=False):
    width, height, channels, rows = read_png(path)
    problems = []
    if (width, height) != (560, 620):
        problems.append(f"the frame is {width} x {height}, not 560 x 620")
    else:
        # Cairo stores native-endian ARGB: in the PNG the channels come out as R, G, B.
        bar = {pixel(rows, channels, x, y) for y in range(8, 48) for x in range(200, 550)}
        if not any(r > 200 and 100 < g < 200 and b < 100 for r, g, b in bar):
            problems.append("the title bar shows no button titles")
        samples = [pixel(rows, channels, x, y) for y in range(90, 580, 2) for x in range(34, 526, 2)]
        panel = set(samples)
        if placeholder_reason:
            background = pixel(rows, channels, 10, 300)
            fill = max(panel, key=samples.count)
            light = sum(1 for p in samples if min(p) > 150)
            if samples.count(fill) < 0.8 * len(samples):
                problems.append("the placeholder is not its own fill with words on it: something else is drawn there")
            elif sum(fill) >= sum(background):
                problems.append("the placeholder is not shown: it is no darker than the background")
            elif light < 100:
                problems.append("the placeholder shows no words: a black area does not say why the flanger is missing")
        elif len(panel) < 50:
            problems.append(f"the placeholder holds only {len(panel)} colours: the panel is not drawn in it")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    reason = "--placeholder-reason" in sys.argv[1:]
    paths = [a for a in sys.argv[1:] if a != "--placeholder-reason"]
    sys.exit(main(paths[0], reason))
