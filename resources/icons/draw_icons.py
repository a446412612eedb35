#!/usr/bin/env python3
"""Draws the suite's icons (alert note, alert caution, application icon) as PNG files from simple shapes,
so no image tool is needed. Run it after changing a shape."""
import math
import struct
import zlib
from pathlib import Path

SUB = 4  # samples per pixel along each axis


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i, (xi, yi) in enumerate(points):
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def vertical_gradient(top, bottom, y0, y1):
    def colour(x, y):
        t = min(max((y - y0) / (y1 - y0), 0.0), 1.0)
        return tuple(a + (b - a) * t for a, b in zip(top, bottom))
    return colour


def render(size, layers):
    """layers: (shape, colour) with colour an RGBA tuple or a function of (x, y) giving one."""
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SUB):
                for sx in range(SUB):
                    x = px + (sx + 0.5) / SUB
                    y = py + (sy + 0.5) / SUB
                    r = g = b = a = 0.0
                    for shape, colour in layers:
                        if shape(x, y):
                            cr, cg, cb, ca = colour(x, y) if callable(colour) else colour
                            # "over" compositing on premultiplied values
                            r = cr * ca + r * (1 - ca)
                            g = cg * ca + g * (1 - ca)
                            b = cb * ca + b * (1 - ca)
                            a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            n = SUB * SUB
            alpha = acc[3] / n
            if alpha > 0:
                pixel = [acc[i] / n / alpha for i in range(3)] + [alpha]
            else:
                pixel = [0, 0, 0, 0]
            row.extend(int(round(min(max(v, 0), 1) * 255)) for v in pixel)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def scaled(points, k):
    return [(x * k, y * k) for x, y in points]


def note(size=64):
    k = size / 64
    return render(size, [
        (circle(32 * k, 33 * k, 29 * k), (0.10, 0.22, 0.45, 0.35)),  # shadow
        (circle(32 * k, 32 * k, 28 * k), vertical_gradient((0.36, 0.62, 0.95, 1), (0.10, 0.38, 0.80, 1), 4 * k, 60 * k)),
        (circle(32 * k, 32 * k, 24 * k), vertical_gradient((0.45, 0.70, 0.98, 1), (0.16, 0.45, 0.86, 1), 8 * k, 56 * k)),
        (circle(32 * k, 19 * k, 4.5 * k), (1, 1, 1, 1)),
        (rounded_rect(27.5 * k, 27 * k, 36.5 * k, 49 * k, 2.5 * k), (1, 1, 1, 1)),
    ])


def caution(size=64):
    k = size / 64
    outer = scaled([(32, 4), (61, 56), (3, 56)], k)
    inner = scaled([(32, 10), (55.5, 52.5), (8.5, 52.5)], k)
    return render(size, [
        (polygon(scaled([(32, 5), (62, 58), (2, 58)], k)), (0.3, 0.2, 0.0, 0.3)),  # shadow
        (polygon(outer), (0.15, 0.12, 0.05, 1)),
        (polygon(inner), vertical_gradient((1.0, 0.86, 0.30, 1), (0.96, 0.66, 0.08, 1), 10 * k, 53 * k)),
        (rounded_rect(28.5 * k, 21 * k, 35.5 * k, 40 * k, 3 * k), (0.12, 0.10, 0.05, 1)),
        (circle(32 * k, 46 * k, 3.8 * k), (0.12, 0.10, 0.05, 1)),
    ])


def app_icon(size=128):
    k = size / 128
    body = rounded_rect(30 * k, 10 * k, 98 * k, 118 * k, 30 * k)
    return render(size, [
        (rounded_rect(32 * k, 13 * k, 100 * k, 121 * k, 30 * k), (0.1, 0.1, 0.2, 0.3)),  # shadow
        (body, vertical_gradient((0.93, 0.94, 0.97, 1), (0.62, 0.66, 0.74, 1), 10 * k, 118 * k)),
        (rounded_rect(34 * k, 14 * k, 94 * k, 114 * k, 27 * k), vertical_gradient((0.98, 0.98, 1.0, 1), (0.74, 0.78, 0.86, 1), 14 * k, 114 * k)),
        # the two buttons' seam and the wheel
        (rounded_rect(63 * k, 14 * k, 65 * k, 52 * k, 1 * k), (0.40, 0.44, 0.52, 1)),
        (rounded_rect(34 * k, 51 * k, 94 * k, 53 * k, 1 * k), (0.40, 0.44, 0.52, 1)),
        (rounded_rect(58 * k, 22 * k, 70 * k, 44 * k, 6 * k), (0.20, 0.45, 0.85, 1)),
        (rounded_rect(61 * k, 25 * k, 67 * k, 33 * k, 3 * k), (0.55, 0.75, 1.0, 1)),
    ])


def menu_extra_icon(horizontal, size=22):
    """The status item: a mouse with its wheel; with horizontal scrolling on, arrows to both sides."""
    k = size / 22
    ink = (0.16, 0.17, 0.20, 1)
    layers = [
        (rounded_rect(7 * k, 2 * k, 15 * k, 20 * k, 4 * k), ink),
        (rounded_rect(8.2 * k, 3.2 * k, 13.8 * k, 18.8 * k, 3 * k), (0.96, 0.96, 0.98, 1)),
        (rounded_rect(10.2 * k, 4.5 * k, 11.8 * k, 9.5 * k, 0.8 * k), ink),
    ]
    if horizontal:
        layers += [
            (polygon(scaled([(0.5, 11), (5, 7), (5, 15)], k)), (0.15, 0.42, 0.85, 1)),
            (polygon(scaled([(21.5, 11), (17, 7), (17, 15)], k)), (0.15, 0.42, 0.85, 1)),
        ]
    return render(size, layers)


if __name__ == "__main__":
    here = Path(__file__).resolve().parent
    (here / "AlertNote.png").write_bytes(note())
    (here / "AlertCaution.png").write_bytes(caution())
    # The alert sheet's picture ("AlertIcon" in its view file).
    (here.parent / "sheets" / "AlertIcon.png").write_bytes(caution())
    (here / "AppIcon.png").write_bytes(app_icon())
    menu_extra = here.parent / "mouse" / "TDMenuExtra.bundle" / "Contents" / "Resources"
    (menu_extra / "TDMenuExtraIcon.png").write_bytes(menu_extra_icon(False))
    (menu_extra / "TDMenuExtraHoriz.png").write_bytes(menu_extra_icon(True))
