#!/usr/bin/env python3
"""Draws the camera-raw layer's badge, laid over the top-left corner of its layer thumbnail (160 pixels
on the longer side), and renders it with render-art.py's SVG renderer to
resources/Qml/Images/Icons/RawIcon.png. Run it after changing the drawing; the PNG is committed."""
import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("render_art", os.path.join(HERE, "render-art.py"))
art = importlib.util.module_from_spec(spec)
spec.loader.exec_module(art)

# A dark tab with the letters R, A and W drawn as strokes (no font is needed to render it), sized so that
# it still reads when the thumbnail is shown at 50 pixels.
W, H = 64, 32
LETTERS = ('<g fill="none" stroke="#f2f2f2" stroke-width="3.4" stroke-linecap="round" stroke-linejoin="round">'
           '<path d="M9.5 24.5 V8 H15.5 A4.2 4.2 0 0 1 15.5 16.4 H9.5 M14.5 16.4 L20 24.5"/>'
           '<path d="M23.5 24.5 L30 8 L36.5 24.5 M26 19 H34"/>'
           '<path d="M39.5 8 L43 24.5 L47.5 13.5 L52 24.5 L55.5 8"/></g>')
BODY = ('<rect x="1.5" y="1.5" width="61" height="29" rx="6" fill="#1d2b3a" fill-opacity="0.88" '
        'stroke="#e8e8e8" stroke-opacity="0.7" stroke-width="1.5"/>' + LETTERS)

if __name__ == "__main__":
    art.render(art.svg(W, H, BODY), os.path.join(art.ICONS, "RawIcon.png"), W, H)
