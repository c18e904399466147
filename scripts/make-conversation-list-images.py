#!/usr/bin/env python3
"""Draws the conversation list's images: "no_message_img" and
"network_status_warning" into the chat kit's Teluma.bundle, and the
public-service list's "add" into app/resources/ (the main bundle), with a
copy beside the list's render references for the tests.

Uses the chat kit image script's shapes. Run again after changing a shape;
the PNGs are committed.
"""
import importlib.util
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("chatkit_images", os.path.join(HERE, "make-chatkit-images.py"))
kit = importlib.util.module_from_spec(spec)
spec.loader.exec_module(kit)

GREY = (200, 204, 210, 255)
WHITE = (255, 255, 255, 255)
WARN = (235, 64, 52, 255)


def main():
    # A speech bubble with three dots: no conversations yet.
    dots = kit.either(kit.circle(34, 40, 4), kit.circle(50, 40, 4), kit.circle(66, 40, 4))
    kit.draw("no_message_img", 100, 80, [(kit.either(kit.rrect(8, 8, 92, 66, 14), kit.tri((24, 60), (40, 60), (22, 76))),
                                          GREY), (dots, WHITE)])
    # A red disc with an exclamation mark.
    bang = kit.either(kit.rrect(11, 5, 13, 15, 1), kit.circle(12, 18.5, 1.4))
    kit.draw("network_status_warning", 24, 24, [(kit.circle(12, 12, 11), WARN), (bang, WHITE)])
    # A white plus for the navigation bar.
    app = os.path.join(HERE, "..", "app", "resources")
    kit.OUT = app
    kit.draw("add", 19, 19, [(kit.either(kit.rrect(8, 1, 11, 18, 1), kit.rrect(1, 8, 18, 11, 1)), WHITE)])
    data = os.path.join(HERE, "..", "testing", "data", "ui", "conversation_list")
    os.makedirs(data, exist_ok=True)
    shutil.copyfile(os.path.join(app, "add.png"), os.path.join(data, "add.png"))


if __name__ == "__main__":
    main()
