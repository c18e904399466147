#!/usr/bin/env python3
"""Draws the photo picker's and preview's marks into the chat kit's Teluma.bundle,
with the shape helpers of make-chatkit-images.py (the PNGs are committed).
With --library <folder>: writes a small photo library there instead."""
import importlib.util
import os
import sys

spec = importlib.util.spec_from_file_location(
    "chatkit_images", os.path.join(os.path.dirname(__file__), "make-chatkit-images.py"))
k = importlib.util.module_from_spec(spec)
spec.loader.exec_module(k)

WHITE = (255, 255, 255, 255)
BLUE = (0, 153, 255, 255)
SHADE = (0, 0, 0, 90)


def mark(name, size, chosen):
    c = size / 2
    layers = [(k.circle(c, c, c - 0.5), WHITE), (k.circle(c, c, c - 2), BLUE if chosen else SHADE)]
    if chosen:
        layers.append((k.check(size, 2.2), WHITE))
    k.draw(name, size, size, layers)


def main():
    mark("photopicker_state_normal", 27, False)
    mark("photopicker_state_selected", 27, True)
    mark("photo_preview_unselected", 29, False)
    mark("photo_preview_selected", 29, True)
    mark("unselected_full", 20, False)
    mark("selected_full", 20, True)
    chevron = k.either(k.stroke((10, 2), (2, 10), 2.5), k.stroke((2, 10), (10, 18), 2.5))
    k.draw("navigation_back", 12, 20, [(chevron, BLUE)])


def library(folder):
    """A photo library for a run's sandbox: a camera roll of 8 gradient photos
    and a cloud-only one, and a user album of 4."""
    for album, count, hue in (("smart/Camera Roll", 8, 0), ("user/旅行", 4, 1)):
        path = os.path.join(folder, album)
        os.makedirs(path, exist_ok=True)
        for i in range(count):
            w, h = 320, 240
            px = []
            for y in range(h):
                for x in range(w):
                    c = [40 + x * 180 // w, 40 + y * 180 // h, 60 + 20 * i]
                    px += [c[(0 + hue) % 3], c[(1 + hue) % 3], c[(2 + hue) % 3], 255]
            k.png(os.path.join(path, "IMG_%04d.png" % i), w, h, px)
    with open(os.path.join(folder, "smart/Camera Roll/IMG_0099.cloud"), "wb") as f:
        f.write(b"\0" * 2048)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--library":
        library(sys.argv[2])
    else:
        main()
