#!/usr/bin/env python3
"""Draws the photo picker's and preview's marks into the chat kit's Teluma.bundle,
with the shape helpers of make-chatkit-images.py. The PNGs are committed."""
import importlib.util
import os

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


if __name__ == "__main__":
    main()
