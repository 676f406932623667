#!/usr/bin/env python3
"""Draws the application's glyph and writes the icon files under config/icons/.

The glyph: a rounded square in the product's blue with a white arrow leaving a bar, the
picture of a session moving up to the service. The tray icon is the same shape in black with
alpha, as a menu-bar icon. Run it from anywhere; it writes next to the configuration file.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ICONS = os.path.join(HERE, "..", "config", "icons")
SAMPLES = 4  # supersampling per axis, for smooth edges


def rounded_square(x, y, inset, radius):
    """Whether (x, y) in the unit square lies inside a rounded square."""
    lo, hi = inset, 1 - inset
    if x < lo or x > hi or y < lo or y > hi:
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def arrow(x, y):
    """The white motif: an upward arrow above a bar."""
    if 0.30 <= x <= 0.70 and 0.70 <= y <= 0.78:  # the bar
        return True
    if 0.45 <= x <= 0.55 and 0.36 <= y <= 0.64:  # the shaft
        return True
    # the head: a triangle with its tip at (0.5, 0.22)
    if 0.22 <= y <= 0.44:
        half = (y - 0.22) * (0.20 / 0.22)
        return abs(x - 0.5) <= half
    return False


def render(size, colour_of):
    """RGBA rows for an image of `size` pixels; colour_of(x, y) answers (r, g, b, a) or None."""
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    c = colour_of(x, y)
                    if c:
                        acc[0] += c[0] * c[3]
                        acc[1] += c[1] * c[3]
                        acc[2] += c[2] * c[3]
                        acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
        rows.append(bytes(row))
    return rows


def app_glyph(x, y):
    if not rounded_square(x, y, 0.06, 0.2):
        return None
    return (255, 255, 255, 255) if arrow(x, y) else (37, 99, 235, 255)


def tray_glyph(x, y):
    # Black with alpha: the square's outline and the arrow, so the menu bar shows through.
    inside = rounded_square(x, y, 0.08, 0.2)
    inner = rounded_square(x, y, 0.16, 0.13)
    if (inside and not inner) or arrow(x, y):
        return (0, 0, 0, 255)
    return None


def png(rows):
    size = len(rows)
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + directory + data


def write(name, blob):
    with open(os.path.join(ICONS, name), "wb") as f:
        f.write(blob)


def main():
    os.makedirs(ICONS, exist_ok=True)
    icon32, icon128, icon256 = (png(render(s, app_glyph)) for s in (32, 128, 256))
    write("32x32.png", icon32)
    write("128x128.png", icon128)
    write("128x128@2x.png", icon256)
    write("icon.icns", icns([(b"icp5", icon32), (b"ic07", icon128), (b"ic08", icon256)]))
    write("icon.ico", ico([(32, icon32), (128, icon128), (256, icon256)]))
    write("tray.png", png(render(44, tray_glyph)))


if __name__ == "__main__":
    main()
