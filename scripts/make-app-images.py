#!/usr/bin/env python3
"""Draws the application shell's own small images into app/resources/:
the chat screen's back button "icon_back_2.png" and the kit's "Setting.png".

Uses the chat kit image script's shapes. Run again after changing a shape;
the PNGs are committed.
"""
import importlib.util
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("chatkit_images", os.path.join(HERE, "make-chatkit-images.py"))
kit = importlib.util.module_from_spec(spec)
spec.loader.exec_module(kit)
kit.OUT = os.path.join(HERE, "..", "app", "resources")

RED = (249, 85, 58, 255)
WHITE = (255, 255, 255, 255)


def main():
    # A chevron in the application's red, the colour of the bar's items.
    kit.draw("icon_back_2", 20, 20, [(kit.either(kit.stroke((13, 3), (6, 10), 2.4), kit.stroke((6, 10), (13, 17), 2.4)),
                                      RED)])
    # A gear: a ring with eight teeth and a hole.
    teeth = [kit.stroke((11 + 6 * math.cos(a), 11 + 6 * math.sin(a)), (11 + 9.5 * math.cos(a), 11 + 9.5 * math.sin(a)), 2.6)
             for a in (i * math.pi / 4 for i in range(8))]
    kit.draw("Setting", 22, 22, [(kit.either(kit.circle(11, 11, 7), *teeth), RED),
                                 (kit.circle(11, 11, 3), WHITE)])


if __name__ == "__main__":
    main()
