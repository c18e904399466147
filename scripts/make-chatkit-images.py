#!/usr/bin/env python3
"""Draws the chat kit's own small images into messaging/ui/resources/Teluma.bundle.

Plain Python (zlib only): shapes are sampled 4 x 4 per pixel for soft edges.
Run again after changing a shape; the PNGs are committed.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "messaging", "ui", "resources", "Teluma.bundle")


def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def draw(name, w, h, layers):
    """layers: list of (inside(x, y) -> bool, (r, g, b, a)) painted in order."""
    px = [0] * (w * h * 4)
    n = 4
    for y in range(h):
        for x in range(w):
            r = g = b = a = 0.0
            for sy in range(n):
                for sx in range(n):
                    fx, fy = x + (sx + 0.5) / n, y + (sy + 0.5) / n
                    cr = cg = cb = ca = 0.0
                    for inside, (lr, lg, lb, la) in layers:
                        if inside(fx, fy):
                            al = la / 255.0
                            cr = lr * al + cr * (1 - al)
                            cg = lg * al + cg * (1 - al)
                            cb = lb * al + cb * (1 - al)
                            ca = al + ca * (1 - al)
                    r, g, b, a = r + cr, g + cg, b + cb, a + ca
            k = n * n
            i = (y * w + x) * 4
            if a > 0:
                px[i:i + 4] = [round(r / a), round(g / a), round(b / a), round(a / k * 255)]
    png(os.path.join(OUT, name + ".png"), w, h, px)


def rrect(x0, y0, x1, y1, rad):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + rad), x1 - rad)
        cy = min(max(y, y0 + rad), y1 - rad)
        return (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad
    return inside


def circle(cx, cy, rad):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= rad * rad


def tri(a, b, c):
    def side(p, q, x, y):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])

    def inside(x, y):
        d1, d2, d3 = side(a, b, x, y), side(b, c, x, y), side(c, a, x, y)
        return not ((d1 < 0 or d2 < 0 or d3 < 0) and (d1 > 0 or d2 > 0 or d3 > 0))
    return inside


def either(*fs):
    return lambda x, y: any(f(x, y) for f in fs)


def stroke(p, q, width):
    def inside(x, y):
        dx, dy = q[0] - p[0], q[1] - p[1]
        t = max(0.0, min(1.0, ((x - p[0]) * dx + (y - p[1]) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - p[0] - t * dx, y - p[1] - t * dy) <= width / 2
    return inside


def check(size, width):
    s = size
    return either(stroke((0.22 * s, 0.52 * s), (0.42 * s, 0.72 * s), width),
                  stroke((0.42 * s, 0.72 * s), (0.78 * s, 0.3 * s), width))


def cross(size, width):
    s = size
    return either(stroke((0.3 * s, 0.3 * s), (0.7 * s, 0.7 * s), width),
                  stroke((0.7 * s, 0.3 * s), (0.3 * s, 0.7 * s), width))


def bubble(name, fill, border, tail_left):
    # 40 x 40 with the tail 6 points out at y 12-22; the stretching row and
    # column (at 0.8 of the height and at 0.8 or 0.2 of the width) are plain.
    if tail_left:
        outer = either(rrect(6, 0, 40, 40, 6), tri((6.5, 11), (0, 16), (6.5, 21)))
        inner = either(rrect(7, 1, 39, 39, 5), tri((7.5, 12), (1.6, 16), (7.5, 20)))
    else:
        outer = either(rrect(0, 0, 34, 40, 6), tri((33.5, 11), (40, 16), (33.5, 21)))
        inner = either(rrect(1, 1, 33, 39, 5), tri((32.5, 12), (38.4, 16), (32.5, 20)))
    draw(name, 40, 40, [(outer, border), (inner, fill)])


def ring(cx, cy, r0, r1, a0, a1):
    """The part of the ring between radii r0 and r1 within angles a0..a1 (degrees)."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        a = math.degrees(math.atan2(y - cy, x - cx))
        return r0 <= d <= r1 and a0 <= a <= a1
    return inside


def speaker(name, colour, frame, facing_right):
    # 18 x 18: a dot and up to three arcs (frame 3 shows all).
    cx = 4 if facing_right else 14
    a0, a1 = (-45, 45) if facing_right else (135, 180)
    parts = [circle(cx, 9, 2)]
    for k in range(frame):
        r = 5 + 4 * k
        if facing_right:
            parts.append(ring(cx, 9, r - 0.9, r + 0.9, -45, 45))
        else:
            parts.append(either(ring(cx, 9, r - 0.9, r + 0.9, 135, 180), ring(cx, 9, r - 0.9, r + 0.9, -180, -135)))
    draw(name, 18, 18, [(either(*parts), colour)])


def voice_images():
    for i in range(4):
        speaker("from_voice_%d" % i, (90, 90, 90, 255), i, True)
        speaker("to_voice_%d" % i, (60, 110, 40, 255), i, False)
    draw("voice_unread", 8, 8, [(circle(4, 4, 4), (235, 64, 52, 255))])
    # A grey card with a mountain and a sun: the rich-content placeholder.
    draw("tl_richcontentmsg_placeholder", 60, 60, [(rrect(0, 0, 60, 60, 2), (225, 225, 225, 255)),
                                                   (tri((8, 48), (26, 24), (44, 48)), (190, 190, 190, 255)),
                                                   (tri((30, 48), (40, 34), (52, 48)), (175, 175, 175, 255)),
                                                   (circle(44, 16, 5), (205, 205, 205, 255))])
    draw("navigator_btn_back", 22, 22, [(either(stroke((14, 4), (7, 11), 2.4), stroke((7, 11), (14, 18), 2.4)),
                                         (255, 255, 255, 255))])
    draw("arrow", 8, 8, [(either(stroke((2.5, 1), (6, 4), 1.3), stroke((6, 4), (2.5, 7), 1.3)), (150, 150, 150, 255))])


def main():
    voice_images()
    bubble("chat_from_bg_normal", (255, 255, 255, 255), (206, 206, 206, 255), True)
    bubble("chat_to_bg_normal", (162, 229, 99, 255), (130, 196, 76, 255), False)
    head = either(circle(20, 15, 7), rrect(8, 24, 32, 44, 10))
    draw("default_portrait_msg", 40, 40, [(rrect(0, 0, 40, 40, 4), (196, 204, 214, 255)), (head, (255, 255, 255, 255))])
    phones = either(rrect(9, 14, 13, 22, 2), rrect(27, 14, 31, 22, 2))
    draw("portrait_kefu", 40, 40, [(rrect(0, 0, 40, 40, 4), (255, 160, 60, 255)), (head, (255, 255, 255, 255)),
                                   (phones, (90, 90, 90, 255))])
    bang = either(rrect(9, 4, 11, 13, 1), circle(10, 15.5, 1.3))
    draw("message_send_fail_status", 20, 20, [(circle(10, 10, 9.5), (235, 64, 52, 255)), (bang, (255, 255, 255, 255))])
    draw("message_read_status", 10, 10, [(circle(5, 5, 5), (64, 140, 230, 255)), (check(10, 1.6), (255, 255, 255, 255))])
    for name, colour in (("cs_yes", (76, 175, 80, 255)), ("cs_yes_hover", (46, 125, 50, 255))):
        draw(name, 15, 15, [(circle(7.5, 7.5, 7.5), colour), (check(15, 2), (255, 255, 255, 255))])
    for name, colour in (("cs_no", (229, 57, 53, 255)), ("cs_yes_no", (183, 28, 28, 255))):
        draw(name, 15, 15, [(circle(7.5, 7.5, 7.5), colour), (cross(15, 2), (255, 255, 255, 255))])
    for name, colour in (("cs_eva_complete", (158, 158, 158, 255)), ("cs_eva_complete_hover", (110, 110, 110, 255))):
        draw(name, 15, 15, [(circle(7.5, 7.5, 7.5), colour), (check(15, 2), (255, 255, 255, 255))])


if __name__ == "__main__":
    main()
