#!/usr/bin/python3
"""Draws the quick-launch menu's, the gesture overlay's, the built-in apps' and the tray's images.

Every picture is a few simple shapes (circles, capsules, rounded boxes,
polygons) filled with anti-aliased edges, written as PNG with the standard
library alone. Run it from anywhere; it rewrites assets/app_menu/,
assets/overlay/, assets/icons/agents/, assets/icons/hicolor/ and assets/tray/ beside itself. The PNGs are committed, so the build needs
nothing of this.
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def hex_colour(text, alpha=1.0):
    text = text.lstrip("#")
    return (int(text[0:2], 16) / 255, int(text[2:4], 16) / 255, int(text[4:6], 16) / 255, alpha)


# Signed distances (negative inside) of the shapes, in pixels.
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def capsule(ax, ay, bx, by, r):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        h = max(0.0, min(1.0, (px * vx + py * vy) / (vx * vx + vy * vy or 1)))
        return math.hypot(px - vx * h, py - vy * h) - r
    return d


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def d(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - radius
    return d


def polygon(points):
    def d(x, y):
        best = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            best = min(best, capsule(ax, ay, bx, by, 0)(x, y))
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        return -best if inside else best
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def subtract(shape, cut):
    return lambda x, y: max(shape(x, y), -cut(x, y))


class Canvas:
    def __init__(self, width, height):
        self.width, self.height = width, height
        self.pixels = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def fill(self, shape, colour):
        r, g, b, a = colour
        for y in range(self.height):
            for x in range(self.width):
                cover = max(0.0, min(1.0, 0.5 - shape(x + 0.5, y + 0.5)))
                if cover <= 0.0:
                    continue
                src = a * cover
                p = self.pixels[y * self.width + x]
                out = src + p[3] * (1 - src)
                if out > 0:
                    for i, c in enumerate((r, g, b)):
                        p[i] = (c * src + p[i] * p[3] * (1 - src)) / out
                p[3] = out
        return self

    def save(self, path):
        rows = bytearray()
        for y in range(self.height):
            rows.append(0)
            for x in range(self.width):
                p = self.pixels[y * self.width + x]
                rows.extend(int(round(max(0.0, min(1.0, c)) * 255)) for c in p)

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
        png += chunk(b"IEND", b"")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(png)


WHITE = hex_colour("#ffffff")
INK = hex_colour("#131d28")


# Hands, drawn for a right hand seen from the back: the thumb is on the left.
# Coordinates are in a 100-unit box, scaled to the canvas.
def scaled(shape_maker, scale):
    def make(*args):
        values = [a * scale for a in args]
        return shape_maker(*values)
    return make


def hand(size, pose):
    s = size / 100.0
    cap = scaled(capsule, s)
    palm = scaled(box, s)
    shapes = []
    if pose == "rest":
        shapes += [palm(30, 45, 70, 85, 10)]
        shapes += [cap(36 + 9.5 * i, 20 + (3 if i in (0, 3) else 0), 36 + 9.5 * i, 50, 4.5) for i in range(4)]
        shapes += [cap(30, 62, 20, 45, 5)]
    elif pose == "fist":
        shapes += [palm(28, 35, 72, 85, 14)]
        shapes += [cap(24, 60, 44, 46, 6)]
    elif pose == "spread":
        shapes += [palm(32, 48, 70, 86, 10)]
        for i, angle in enumerate((-34, -12, 10, 32)):
            a = math.radians(angle)
            bx, by = 40 + 9 * i, 52
            shapes.append(cap(bx, by, bx + math.sin(a) * 34, by - math.cos(a) * 34, 4.5))
        shapes += [cap(33, 66, 12, 50, 5)]
    elif pose in ("waveIn", "waveOut"):
        tilt = -1 if pose == "waveIn" else 1
        cx, cy = 50, 80
        body = []
        body.append(lambda x, y: palm(32, 45, 68, 85, 10)(x, y))
        for i in range(4):
            body.append(cap(38 + 8 * i, 22, 38 + 8 * i, 50, 4.2))
        body.append(cap(32, 64, 22, 48, 4.8))
        a = math.radians(35 * tilt)

        def rotated(x, y, a=a):
            ux, uy = x / s - cx, y / s - cy
            rx = ux * math.cos(a) + uy * math.sin(a) + cx
            ry = -ux * math.sin(a) + uy * math.cos(a) + cy
            return min(b(rx * s, ry * s) for b in body)
        shapes.append(rotated)
    elif pose == "doubleTap":
        shapes += [palm(30, 45, 70, 85, 10)]
        shapes += [cap(36 + 9.5 * i, 30, 36 + 9.5 * i, 50, 4.5) for i in range(4)]
        shapes += [cap(30, 62, 20, 45, 5)]
    return union(*shapes)


def draw_app_menu():
    out = os.path.join(HERE, "app_menu")
    size = 75
    tiles = {
        "vav-control-mouse": "#e0592a",
        "vav-control-keyboard": "#e0592a",
        "vav-control-connector": "#e0592a",
        "web-netflix": "#b1060f",
        "web-youtube": "#e62117",
        "web-hulu": "#3dbb3d",
        "web-facebook": "#3b5998",
        "web-twitter": "#1da1f2",
        "web-pinterest": "#bd081c",
        "web-google-plus": "#d34836",
        "web-gmail": "#c5221f",
        "web-outlook": "#0072c6",
        "web-yahoo": "#5f01d1",
        "web-google-news": "#4285f4",
        "web-twc": "#1f3f8f",
        "web-google-slides": "#f4b400",
        "web-prezi": "#3181ff",
    }
    marks = {
        "vav-control-mouse": union(box(26, 16, 49, 59, 11), capsule(37.5, 9, 37.5, 16, 1.5)),
        "vav-control-keyboard": union(*[box(14 + 10 * i, 24 + 10 * j, 21 + 10 * i, 31 + 10 * j, 1.5)
                                        for i in range(5) for j in range(2)] + [box(22, 46, 53, 53, 1.5)]),
        "vav-control-connector": union(capsule(20, 37.5, 55, 37.5, 4), circle(20, 37.5, 8), circle(55, 37.5, 8)),
        "web-netflix": polygon([(26, 16), (35, 16), (49, 59), (40, 59)]),
        "web-youtube": polygon([(29, 23), (29, 52), (53, 37.5)]),
        "web-hulu": union(box(22, 18, 30, 58), box(22, 33, 52, 41, 2), box(44, 33, 52, 58)),
        "web-facebook": union(box(35, 22, 43, 60), box(28, 34, 50, 41), capsule(39, 24, 50, 19, 3.5)),
        "web-twitter": union(circle(37, 40, 13), polygon([(24, 27), (45, 36), (30, 44)])),
        "web-pinterest": subtract(circle(37.5, 33, 15), circle(37.5, 33, 7)),
        "web-google-plus": union(box(20, 34, 44, 41), box(28.5, 25.5, 35.5, 49.5), box(46, 34, 60, 41),
                                 box(49.5, 30, 56.5, 45)),
        "web-gmail": union(capsule(18, 24, 37.5, 40, 3.5), capsule(57, 24, 37.5, 40, 3.5),
                           ring(37.5, 37.5, 0, 0), box(16, 22, 21, 54), box(54, 22, 59, 54)),
        "web-outlook": subtract(box(18, 20, 46, 55, 4), box(25, 28, 39, 47, 6)),
        "web-yahoo": union(capsule(24, 20, 37.5, 40, 4), capsule(51, 20, 37.5, 40, 4), capsule(37.5, 40, 37.5, 56, 4)),
        "web-google-news": union(box(18, 22, 57, 29, 2), box(18, 34, 43, 40, 2), box(18, 45, 57, 51, 2)),
        "web-twc": union(circle(32, 34, 11), box(20, 40, 57, 52, 6), circle(46, 38, 9)),
        "web-google-slides": subtract(box(18, 18, 57, 57, 4), box(24, 28, 51, 47, 1)),
        "web-prezi": ring(37.5, 37.5, 14, 7),
    }
    for name, colour in tiles.items():
        c = Canvas(size, size)
        c.fill(box(1, 1, 74, 74, 14), hex_colour(colour))
        c.fill(marks[name], WHITE)
        c.save(os.path.join(out, name + ".png"))

    # The tab that hangs from the top of the screen: a pill with three ridges.
    grippy = Canvas(120, 44)
    grippy.fill(box(2, 0, 118, 44, 14), hex_colour("#131d28", 0.92))
    for i in range(3):
        grippy.fill(capsule(44, 14 + 8 * i, 76, 14 + 8 * i, 1.8), hex_colour("#e0592a"))
    grippy.save(os.path.join(out, "menu-grippy.png"))

    # The scroll indicator: a triangle pointing left, into the list.
    tri = Canvas(12, 20)
    tri.fill(polygon([(12, 0), (12, 20), (1, 10)]), WHITE)
    tri.save(os.path.join(out, "triangle.png"))

    # The selection hint beside a highlighted row.
    spread = Canvas(55, 55)
    spread.fill(hand(55, "spread"), WHITE)
    spread.save(os.path.join(out, "finger-spread.png"))


def draw_overlay():
    out = os.path.join(HERE, "overlay")
    size = 80
    for name, pose in (("ready", "rest"), ("fist", "fist"), ("wave-left", "waveIn"), ("wave-right", "waveOut"),
                       ("finger-spread", "spread"), ("double-tap", "doubleTap")):
        c = Canvas(size, size)
        c.fill(hand(size, pose), WHITE)
        if pose == "doubleTap":
            c.fill(union(ring(29, 16, 5, 2.5), ring(29, 16, 10, 2.5)), hex_colour("#e0592a"))
        c.save(os.path.join(out, name + ".png"))

    lock = Canvas(size, size)
    lock.fill(subtract(box(22, 10, 58, 50, 18), box(30, 18, 50, 50, 10)), WHITE)
    lock.fill(box(16, 36, 64, 72, 6), WHITE)
    lock.fill(union(circle(40, 50, 5), box(38, 50, 42, 62, 1)), INK)
    lock.save(os.path.join(out, "locked.png"))

    # The warm-up icon: a thermometer.
    warm = Canvas(32, 32)
    warm.fill(union(capsule(16, 6, 16, 20, 4.5), circle(16, 24, 7)), hex_colour("#faba31"))
    warm.fill(union(capsule(16, 10, 16, 22, 1.8), circle(16, 24, 4)), hex_colour("#b1060f"))
    warm.save(os.path.join(out, "warmup.png"))

    # The twist progress ends: a pointer arrow (left) and a magnifier (right).
    pointer = Canvas(28, 28)
    pointer.fill(polygon([(6, 3), (6, 23), (11, 18), (15, 26), (18, 24), (14, 17), (21, 17)]), WHITE)
    pointer.save(os.path.join(out, "twist-pointer.png"))
    zoom = Canvas(28, 28)
    zoom.fill(union(ring(11, 11, 7, 3), capsule(16, 16, 24, 24, 2.2)), WHITE)
    zoom.save(os.path.join(out, "twist-zoom.png"))


def draw_agent_icons():
    """The built-in apps' icons in the application manager: a tile in the
    accent colour while the app is on, grey while it is off."""
    out = os.path.join(HERE, "icons", "agents")
    size = 72
    keys = union(*[box(12 + 10 * i, 22 + 10 * j, 19 + 10 * i, 29 + 10 * j, 1.5)
                   for i in range(5) for j in range(2)] + [box(20, 43, 52, 50, 1.5)])
    screen = union(subtract(box(12, 14, 60, 46, 3), box(17, 19, 55, 41, 1)),
                   box(34, 46, 38, 56), capsule(24, 58, 48, 58, 2.5))
    pointer = circle(44, 29, 5)
    for name, mark, dot in (("keys", keys, None), ("presentation", screen, pointer)):
        for state, colour in (("active", "#e0592a"), ("inactive", "#9aa0a6")):
            c = Canvas(size, size)
            c.fill(box(1, 1, size - 1, size - 1, 14), hex_colour(colour))
            c.fill(mark, WHITE)
            if dot is not None:
                c.fill(dot, hex_colour("#dc2532") if state == "active" else WHITE)
            c.save(os.path.join(out, "%s-%s.png" % (name, state)))


def armband(size, inset=0.0):
    """The mark of the program: an armband seen at a slant, a thick ring with
    the sensor pod on its front. Coordinates in a 64-unit box."""
    s = size / 64.0
    band = subtract(scaled(circle, s)(32, 32, 24 - inset), scaled(circle, s)(32, 32, 15 - inset))
    pod = scaled(box, s)(22, 40, 42, 58, 5)
    return union(band, pod)


def draw_tray():
    """The tray icon in its three states, each for light and dark panels, the
    two status icons of the tray menu and the application icon."""
    out = os.path.join(HERE, "tray")
    size = 64
    accent = hex_colour("#e0592a")
    alert = hex_colour("#d93025")
    for dark, suffix in ((False, ""), (True, "Inverted")):
        ink = WHITE if dark else INK
        for state in ("", "Active", "Alert"):
            c = Canvas(size, size)
            c.fill(armband(size), ink)
            if state == "Active":
                # The pod lights up while an armband is in control.
                c.fill(box(25, 43, 39, 55, 3), accent)
            elif state == "Alert":
                # A badge in the corner: no dongle.
                c.fill(circle(48, 16, 15), alert)
                c.fill(union(capsule(48, 8, 48, 17, 2.6), circle(48, 23.5, 2.8)), WHITE)
            c.save(os.path.join(out, "systrayIcon%s%s.png" % (state, suffix)))

    small = 32
    warn = Canvas(small, small)
    warn.fill(polygon([(16, 2), (30.5, 28.5), (1.5, 28.5)]), hex_colour("#f2a30f"))
    warn.fill(union(capsule(16, 11, 16, 19, 2), circle(16, 24, 2.2)), INK)
    warn.save(os.path.join(out, "exclamation.png"))
    ok = Canvas(small, small)
    ok.fill(circle(16, 16, 14), hex_colour("#2e9e44"))
    ok.fill(union(capsule(9, 16.5, 14, 21.5, 2.2), capsule(14, 21.5, 23.5, 10.5, 2.2)), WHITE)
    ok.save(os.path.join(out, "active-icon.png"))

    application_icon(256).save(os.path.join(out, "appicon.png"))


def application_icon(size):
    """The program's own icon: the armband in white on an accent tile.
    Coordinates in a 256-unit box."""
    s = size / 256.0
    accent = hex_colour("#e0592a")
    app = Canvas(size, size)
    app.fill(scaled(box, s)(8, 8, 248, 248, 52), accent)
    app.fill(subtract(scaled(circle, s)(128, 120, 78), scaled(circle, s)(128, 120, 50)), WHITE)
    app.fill(scaled(box, s)(92, 150, 164, 212, 16), WHITE)
    app.fill(scaled(box, s)(104, 162, 152, 200, 8), accent)
    return app


def draw_hicolor():
    """The application icon at the sizes the desktop's hicolor theme gets."""
    for size in (48, 128, 256):
        application_icon(size).save(os.path.join(HERE, "icons", "hicolor", "%dx%d" % (size, size),
                                                 "vez-urezora.png"))


if __name__ == "__main__":
    draw_app_menu()
    draw_overlay()
    draw_agent_icons()
    draw_tray()
    draw_hicolor()
