#!/usr/bin/env python3
"""Draws the location picker's centre pin into the chat kit's Teluma.bundle,
with the shape helpers of make-chatkit-images.py (the PNG is committed): a red
head over a tail whose tip is the middle of the image's lower edge."""
import importlib.util
import os

spec = importlib.util.spec_from_file_location(
    "chatkit_images", os.path.join(os.path.dirname(__file__), "make-chatkit-images.py"))
k = importlib.util.module_from_spec(spec)
spec.loader.exec_module(k)

RED = (226, 48, 40, 255)
WHITE = (255, 255, 255, 255)


def main():
    size = 32
    c = size / 2
    body = k.either(k.circle(c, 11, 10), k.tri((c - 7, 18), (c + 7, 18), (c, size)))
    k.draw("map_annotation", size, size, [(body, RED), (k.circle(c, 11, 4), WHITE)])


if __name__ == "__main__":
    main()
