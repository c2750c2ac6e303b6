#!/usr/bin/python3
"""Draws the product mark: a forest-green disc holding a white pine and an amber "now" dot.

Writes shell/logo.png (1024 x 1024) and the application icons in icons/. Run from anywhere:
    /usr/bin/python3 tools/draw_icons.py
Needs Debian's python3-pil. The outputs are committed; the build only reads them.
"""
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parent.parent
GREEN = (31, 91, 71, 255)
WHITE = (250, 248, 240, 255)
AMBER = (242, 169, 59, 255)
OVERSAMPLE = 4


def draw_mark(side):
    """The mark at side x side pixels on a transparent background, drawn large and scaled down."""
    big = side * OVERSAMPLE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    u = big / 100  # drawing units: the canvas is 100 x 100

    draw.ellipse([2 * u, 2 * u, 98 * u, 98 * u], fill=GREEN)
    # The pine: three stacked tiers and a trunk.
    for top, bottom, half_width in ((20, 44, 14), (32, 58, 20), (44, 72, 26)):
        draw.polygon([(48 * u, top * u), ((48 - half_width) * u, bottom * u), ((48 + half_width) * u, bottom * u)],
                     fill=WHITE)
    draw.rectangle([44 * u, 72 * u, 52 * u, 82 * u], fill=WHITE)
    # The "now" dot, up and to the right of the tree.
    draw.ellipse([66 * u, 18 * u, 82 * u, 34 * u], fill=AMBER)
    return image.resize((side, side), Image.LANCZOS)


def main():
    icons = ROOT / "icons"
    icons.mkdir(exist_ok=True)
    large, medium = draw_mark(1024), draw_mark(256)
    large.save(ROOT / "shell" / "logo.png", optimize=True)
    draw_mark(32).save(icons / "32x32.png", optimize=True)
    draw_mark(128).save(icons / "128x128.png", optimize=True)
    medium.save(icons / "128x128@2x.png", optimize=True)
    large.save(icons / "icon.icns")
    medium.save(icons / "icon.ico", sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])


if __name__ == "__main__":
    main()
