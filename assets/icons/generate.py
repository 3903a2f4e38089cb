#!/usr/bin/env python3
"""Draws the tray and application icons (PNG, and an ICO for Windows) with no outside tools.

The artwork is deliberately simple: a round badge in the state's colour with a white shield
mark. Run it from this folder after changing a colour; the outputs are committed.
"""
import math
import struct
import zlib

# State colours, close to the palette the screens use.
TRAY = {
    "on": (34, 197, 94),
    "bypass": (245, 158, 11),
    "busy": (59, 130, 246),
    "error": (239, 68, 68),
    "off": (120, 128, 140),
}
APP = (91, 76, 240)


def png(size, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(
        ">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def inside_shield(x, y):
    # Shield in unit coordinates (0..1): flat top, straight sides, pointed bottom.
    if y < 0.22 or y > 0.82 or x < 0.3 or x > 0.7:
        return False
    if y < 0.52:
        return True
    # Lower half narrows to a point at (0.5, 0.82).
    half = 0.2 * (0.82 - y) / 0.30
    return abs(x - 0.5) <= half


def badge(size, colour):
    samples = 4
    pixels = []
    for py in range(size):
        for px in range(size):
            cover = shield = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) / size
                    y = (py + (sy + 0.5) / samples) / size
                    if math.hypot(x - 0.5, y - 0.5) <= 0.47:
                        cover += 1
                        if inside_shield(x, y):
                            shield += 1
            n = samples * samples
            alpha = cover / n
            white = shield / max(cover, 1)
            r, g, b = (round(c * (1 - white) + 255 * white) for c in colour)
            pixels += [r, g, b, round(255 * alpha)]
    return png(size, pixels)


def ico(images):
    # ICO holding PNG images (Windows Vista and later read them).
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


if __name__ == "__main__":
    for name, colour in TRAY.items():
        with open(f"tray_{name}.png", "wb") as f:
            f.write(badge(32, colour))
        with open(f"tray_{name}.ico", "wb") as f:
            f.write(ico([(16, badge(16, colour)), (32, badge(32, colour))]))
    with open("torrelin.png", "wb") as f:
        f.write(badge(256, APP))
    with open("torrelin.ico", "wb") as f:
        f.write(ico([(s, badge(s, APP)) for s in (16, 32, 48, 256)]))
