#!/usr/bin/env python3
"""Draws the default icons of the shell and writes them as PNG files.

    python3 resources/make_icons.py [output folder]   (default: resources/icons)

The icons are simple shapes, drawn with supersampling for smooth edges (8x8 samples per
pixel for the menu icons, 4x4 for the large program icon):
  about_green.png  24x24  white "i" on a green disc (menu item "about", highlighted)
  about_white.png  20x20  white "i" in a white ring (menu item "about" on dark menus)
  exit_red.png     24x24  red power symbol (menu item "exit", highlighted)
  exit_white.png   24x24  white power symbol (menu item "exit" on dark menus)
  mainicon.png    256x256 the program icon: a browser window on a blue rounded tile
  clear_cache64.png     64x64 a broom on a blue disc (the clearing dialog's button)
  clear_cache64hot.png  64x64 the same on a lighter disc (the button under the mouse)
  exit48K.png     48x48 red power symbol (the tray menu's exit item)
Only the Python standard library is used (zlib for the PNG data).
"""
import math
import os
import struct
import sys
import zlib



def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a) tuples with straight alpha, 0..255."""
    raw = bytearray()
    for row in pixels:
        raw.append(0)  # filter type: none
        for r, g, b, a in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def render(size, layers, n=8):
    """layers: list of (inside(x, y) -> bool, colour(x, y) -> (r, g, b, a)), painted in order.
    Coordinates are in pixels, (0, 0) the top-left corner of the image; n x n samples a pixel."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(n):
                for sx in range(n):
                    x = px + (sx + 0.5) / n
                    y = py + (sy + 0.5) / n
                    r = g = b = a = 0.0
                    for inside, colour in layers:
                        if inside(x, y):
                            cr, cg, cb, ca = colour(x, y)
                            ca /= 255.0
                            r = cr * ca + r * (1 - ca)
                            g = cg * ca + g * (1 - ca)
                            b = cb * ca + b * (1 - ca)
                            a = ca + a * (1 - ca)
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += a
            count = n * n
            alpha = acc[3] / count
            if alpha <= 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(int(round(min(255, c / count / alpha))) for c in acc[:3]) +
                           (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def solid(rgba):
    return lambda x, y: rgba


def disc(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def rounded_rect(x0, y0, x1, y1, radius):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + radius), x1 - radius)
        cy = min(max(y, y0 + radius), y1 - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def capsule(xa, ya, xb, yb, r):
    """A thick line with round ends."""
    def inside(x, y):
        dx, dy = xb - xa, yb - ya
        t = ((x - xa) * dx + (y - ya) * dy) / (dx * dx + dy * dy)
        t = min(1.0, max(0.0, t))
        px, py = xa + t * dx, ya + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= r * r
    return inside


def either(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def info_mark(cx, cy, scale):
    """The letter "i": a dot above a stem with round ends; scale 1 fits a 24 px icon."""
    return either(disc(cx, cy - 5.0 * scale, 1.6 * scale),
                  capsule(cx, cy - 1.2 * scale, cx, cy + 5.6 * scale, 1.45 * scale))


def power_symbol(cx, cy, radius, thickness, gap_degrees=70):
    """An open ring with the gap at the top and a bar through the gap."""
    half = thickness / 2

    def arc(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > half:
            # round caps at both ends of the arc
            for sign in (-1, 1):
                a = math.radians(90 + sign * gap_degrees / 2)
                ex, ey = cx + radius * math.cos(a), cy - radius * math.sin(a)
                if (x - ex) ** 2 + (y - ey) ** 2 <= half * half:
                    return True
            return False
        angle = math.degrees(math.atan2(cy - y, x - cx))  # 90 = straight up
        return abs(angle - 90) >= gap_degrees / 2
    bar = capsule(cx, cy - radius - half * 0.6, cx, cy - radius * 0.15, half)
    return either(arc, bar)


WHITE = (255, 255, 255, 255)


def about_green():
    return render(24, [(disc(12, 12, 11.2), solid((46, 158, 79, 255))),
                       (info_mark(12, 12.3, 1.0), solid(WHITE))])


def about_white():
    return render(20, [(ring(10, 10, 9.4, 7.9), solid(WHITE)),
                       (info_mark(10, 10.3, 0.78), solid(WHITE))])


def exit_red():
    return render(24, [(power_symbol(12, 13, 8.2, 2.6), solid((214, 48, 49, 255)))])


def exit_white():
    return render(24, [(power_symbol(12, 13, 8.2, 2.6), solid(WHITE))])


def polygon(points):
    """Inside a closed polygon (even-odd rule)."""
    def inside(x, y):
        result = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                result = not result
            j = i
        return result
    return inside


def broom(disc_colour):
    """A broom leaning right on a disc: a handle, a band and a fan of bristles."""
    bristles = polygon([(22, 38), (34, 34), (44, 52), (16, 58)])
    gaps = either(capsule(26, 43, 22, 56, 0.9), capsule(31, 41, 30, 55, 0.9), capsule(36, 40, 38, 53, 0.9))
    return render(64, [(disc(32, 32, 30.5), solid(disc_colour)),
                       (capsule(46, 8, 30, 36, 2.6), solid((255, 236, 200, 255))),
                       (bristles, solid((255, 204, 64, 255))),
                       (gaps, solid(disc_colour)),
                       (capsule(21, 38, 35, 33, 2.4), solid(WHITE))], n=4)


def clear_cache64():
    return broom((30, 110, 200, 255))


def clear_cache64hot():
    return broom((70, 160, 240, 255))


def exit48k():
    return render(48, [(power_symbol(24, 26, 16.4, 5.2), solid((214, 48, 49, 255)))], n=4)


def main_icon():
    size = 256

    def tile_colour(x, y):
        # Diagonal gradient from deep blue to teal.
        t = min(1.0, max(0.0, (x + y) / (2.0 * size)))
        top, bottom = (32, 76, 180), (24, 170, 170)
        return tuple(int(round(top[i] + (bottom[i] - top[i]) * t)) for i in range(3)) + (255,)

    frame = rounded_rect(40, 58, 216, 198, 14)
    page = rounded_rect(50, 88, 206, 188, 6)
    chevron = either(capsule(88, 112, 128, 164, 9), capsule(128, 164, 168, 112, 9))
    dots = either(disc(62, 73, 5), disc(78, 73, 5), disc(94, 73, 5))
    return render(size, [
        (rounded_rect(8, 8, 248, 248, 48), tile_colour),
        (frame, solid(WHITE)),
        (page, tile_colour),
        (dots, solid((32, 76, 180, 255))),
        (chevron, solid(WHITE)),
    ], n=4)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "icons")
    os.makedirs(out, exist_ok=True)
    for name, size, draw in (("about_green", 24, about_green), ("about_white", 20, about_white),
                             ("exit_red", 24, exit_red), ("exit_white", 24, exit_white),
                             ("mainicon", 256, main_icon), ("clear_cache64", 64, clear_cache64),
                             ("clear_cache64hot", 64, clear_cache64hot), ("exit48K", 48, exit48k)):
        write_png(os.path.join(out, name + ".png"), size, size, draw())


if __name__ == "__main__":
    main()
