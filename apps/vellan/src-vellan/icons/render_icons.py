#!/usr/bin/python3
"""Draws the Pelliward mark into the five icon files beside this script.

The mark is two overlapping tags in #3B82F6 on a 40 x 40 grid, the rear one at opacity 0.55, each
with a small elliptical hole. The bootstrap page carries the same drawing as an SVG data URL
(apps/vellan/dist/index.html); change both together. Run by hand after changing the artwork:
    /usr/bin/python3 render_icons.py
"""
import pathlib
import struct
import zlib

COLOUR = (0x3B, 0x82, 0xF6)
SUPERSAMPLE = 8


def tag_covers(x, y, left, top, hole):
    """True when the view-box point (x, y) lies on a tag whose body starts at (left, top)."""
    right, bottom, radius = left + 22, top + 16, 3
    hx, hy = hole
    if ((x - hx) / 2.4) ** 2 + ((y - hy) / 2) ** 2 < 1:
        return False
    if left <= x <= right and top <= y <= bottom:
        # Only the two right-hand corners are rounded; the left side joins the tip.
        cx = right - radius
        cy = top + radius if y < top + radius else bottom - radius if y > bottom - radius else None
        if x > cx and cy is not None:
            return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
        return True
    tip = left - 7
    return tip <= x <= left and abs(y - (top + 8)) <= (x - tip) * 8 / 7


def render(size):
    scale = 40 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            rear = front = 0
            for sy in range(SUPERSAMPLE):
                for sx in range(SUPERSAMPLE):
                    x = (px + (sx + 0.5) / SUPERSAMPLE) * scale
                    y = (py + (sy + 0.5) / SUPERSAMPLE) * scale
                    rear += tag_covers(x, y, 16, 6, (16, 14))
                    front += tag_covers(x, y, 10, 18, (10, 26))
            a_front = front / SUPERSAMPLE**2
            a_rear = 0.55 * rear / SUPERSAMPLE**2
            alpha = round(255 * (a_front + a_rear * (1 - a_front)))
            row += bytes((*COLOUR, alpha)) if alpha else bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    """A Windows icon whose entries are PNG images (sizes 256 are written as 0)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return header + entries + blobs


def icns(images):
    """A macOS icon family with PNG entries (ic07 = 128, ic08 = 256)."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    here = pathlib.Path(__file__).resolve().parent
    p32, p128, p256 = (png(render(size)) for size in (32, 128, 256))
    (here / "32x32.png").write_bytes(p32)
    (here / "128x128.png").write_bytes(p128)
    (here / "128x128@2x.png").write_bytes(p256)
    (here / "icon.ico").write_bytes(ico([(32, p32), (128, p128), (256, p256)]))
    (here / "icon.icns").write_bytes(icns([(b"ic07", p128), (b"ic08", p256)]))


if __name__ == "__main__":
    main()
