#!/usr/bin/env python3
"""Draws the program's icons, cursors and control images as SVG and renders them to the PNG files of
resources/ with rsvg-convert (Debian package librsvg2-bin). Run it after changing any drawing here;
the PNG files are committed so that a build needs neither this script nor rsvg-convert."""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
QML_IMAGES = os.path.join(ROOT, "Qml", "Images")
ICONS = os.path.join(QML_IMAGES, "Icons")
CURSORS = os.path.join(ROOT, "UI", "Qml", "Images", "Cursors")
UI_IMAGES = os.path.join(ROOT, "UI", "Images")


def render(svg, path, width, height):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
        f.write(svg)
        name = f.name
    try:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", path, name], check=True)
    finally:
        os.unlink(name)


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {w} {h}">'
            f"<defs>{defs}</defs>{body}</svg>")


# ---- Icons: 24 x 24 glyphs, light on the dark panels, dark on the highlighted button ----
ICON_LIGHT = "#e8e8e8"
ICON_DARK = "#1d2b3a"

ICON_GLYPHS = {
    "Boxes": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8">'
                        '<rect x="4" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/>'
                        '<rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/><rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/></g>'),
    "Layers": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                         '<path d="M12 4 L21 8.5 L12 13 L3 8.5 Z"/><path d="M5.5 12 L3 13.2 L12 17.7 L21 13.2 L18.5 12"/>'
                         '<path d="M5.5 16.5 L3 17.7 L12 22.2 L21 17.7 L18.5 16.5"/></g>'),
    "Add": lambda c: (f'<g stroke="{c}" stroke-width="2.4" stroke-linecap="round">'
                      '<line x1="12" y1="5" x2="12" y2="19"/><line x1="5" y1="12" x2="19" y2="12"/></g>'),
    "BucketFill": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                             '<path d="M4 11 L11 4 L18.5 11.5 L11.5 18.5 Z"/><path d="M11 4 L8 1.5"/></g>'
                             f'<path d="M18.5 11.5 C20 14 21.5 16 21.5 17.5 A2 2 0 0 1 17.5 17.5 C17.5 16 18.5 14 18.5 11.5 Z" fill="{c}"/>'
                             f'<path d="M4.6 11.6 L18 11.6 L11.5 18 Z" fill="{c}" opacity="0.55"/>'),
    # Selection and move tools.
    "Move": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">'
                       '<path d="M12 3 V21"/><path d="M3 12 H21"/>'
                       '<path d="M9 6 L12 3 L15 6"/><path d="M9 18 L12 21 L15 18"/>'
                       '<path d="M6 9 L3 12 L6 15"/><path d="M18 9 L21 12 L18 15"/></g>'),
    "SelectRect": lambda c: (f'<rect x="4" y="5" width="16" height="14" fill="none" stroke="{c}" stroke-width="1.8"'
                             ' stroke-dasharray="3 2.2"/>'),
    "SelectEllipse": lambda c: (f'<ellipse cx="12" cy="12" rx="8.5" ry="7" fill="none" stroke="{c}" stroke-width="1.8"'
                                ' stroke-dasharray="3 2.2"/>'),
    "Lasso": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">'
                        '<path d="M8.5 16.5 C3.5 15 2.5 9.5 6.5 6.5 C10.5 3.5 18.5 4 20.5 8 C22 11.5 17.5 15 12 15.5"'
                        ' stroke-dasharray="3 2"/>'
                        '<path d="M12 15.5 C9 15.7 8 18 10 19.5 C11.5 20.5 10.5 22 9 21.5"/></g>'),
    "ModeReplace": lambda c: (f'<rect x="5" y="5" width="14" height="14" fill="{c}" opacity="0.85"/>'),
    "ModeAdd": lambda c: (f'<rect x="3" y="3" width="11" height="11" fill="{c}" opacity="0.5"/>'
                          f'<rect x="10" y="10" width="11" height="11" fill="{c}" opacity="0.85"/>'),
    "ModeSubtract": lambda c: (f'<path d="M3 3 H14 V10 H10 V14 H3 Z" fill="{c}" opacity="0.85"/>'
                               f'<rect x="10.5" y="10.5" width="10" height="10" fill="none" stroke="{c}"'
                               ' stroke-width="1.2" stroke-dasharray="2 1.5"/>'),
    "Stamp": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                        '<path d="M9.5 3.5 H14.5 V8 C14.5 10 17 10.5 17 12.5 V13.5 H7 V12.5 C7 10.5 9.5 10 9.5 8 Z"/>'
                        '<rect x="4" y="13.5" width="16" height="3.5" rx="1"/></g>'
                        f'<rect x="5" y="19.5" width="14" height="2" rx="1" fill="{c}"/>'),
    "SpotHeal": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                           '<rect x="2.5" y="8" width="19" height="8" rx="4" transform="rotate(-35 12 12)"/></g>'
                           f'<g fill="{c}"><circle cx="10.6" cy="11" r="0.9"/><circle cx="13.4" cy="13" r="0.9"/>'
                           '<circle cx="13" cy="10.3" r="0.9"/><circle cx="11" cy="13.7" r="0.9"/></g>'),
    "Dodge": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linecap="round">'
                        '<circle cx="14.5" cy="8.5" r="5"/><line x1="11" y1="12" x2="4" y2="20"/></g>'),
    "Burn": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                       '<path d="M5 20 V11 C5 8 7 8 7 10 V7 C7 5 9.5 5 9.5 7 V6 C9.5 4 12 4 12 6 V7 C12 5 14.5 5 14.5 7 V13 '
                       'C15.5 11 18.5 11 17.5 13.5 L14 20 Z"/></g>'
                       f'<circle cx="10" cy="15" r="1.6" fill="{c}"/>'),
    "RedEyeReduce": lambda c: (f'<path d="M2.5 12 C6 6 18 6 21.5 12 C18 18 6 18 2.5 12 Z" fill="none" stroke="{c}" '
                               'stroke-width="1.8" stroke-linejoin="round"/>'
                               f'<circle cx="12" cy="12" r="3.6" fill="none" stroke="{c}" stroke-width="1.6"/>'
                               f'<circle cx="12" cy="12" r="1.5" fill="{c}"/>'),
    "FxBrush": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round">'
                          '<path d="M20 4 L11 13"/><path d="M11 13 C8 12 5.5 14 5.5 17 C5.5 19 4.5 20 3 20.5 C7 21.5 11 20 11 16.5 Z"/></g>'
                          f'<g fill="{c}"><path d="M6 3 L6.8 5.2 L9 6 L6.8 6.8 L6 9 L5.2 6.8 L3 6 L5.2 5.2 Z"/>'
                          '<path d="M17 14 L17.6 15.4 L19 16 L17.6 16.6 L17 18 L16.4 16.6 L15 16 L16.4 15.4 Z"/></g>'),
    "Sliders": lambda c: (f'<g stroke="{c}" stroke-width="1.8" stroke-linecap="round">'
                          '<line x1="4" y1="6" x2="20" y2="6"/><line x1="4" y1="12" x2="20" y2="12"/><line x1="4" y1="18" x2="20" y2="18"/></g>'
                          f'<g fill="{c}"><circle cx="9" cy="6" r="2.6"/><circle cx="15.5" cy="12" r="2.6"/><circle cx="7" cy="18" r="2.6"/></g>'),
    "Pressure": lambda c: (f'<path d="M4 19 C8 19 9 6 12 6 C15 6 16 19 20 19" fill="none" stroke="{c}" stroke-width="1.8" stroke-linecap="round"/>'
                           f'<path d="M10 3 L14 3 L12 6 Z" fill="{c}"/>'),
    "Nav": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8"><rect x="3" y="5" width="18" height="14" rx="1.5"/>'
                      '<rect x="8" y="8.5" width="8" height="6.5" stroke-dasharray="2 1.2"/></g>'),
    "Histogram": lambda c: (f'<g fill="{c}"><rect x="3" y="14" width="3" height="7"/><rect x="7" y="9" width="3" height="12"/>'
                            '<rect x="11" y="4" width="3" height="17"/><rect x="15" y="10" width="3" height="11"/>'
                            '<rect x="19" y="16" width="2.5" height="5"/></g>'),
    "Info": lambda c: (f'<circle cx="12" cy="12" r="9" fill="none" stroke="{c}" stroke-width="1.8"/>'
                       f'<circle cx="12" cy="7.5" r="1.4" fill="{c}"/><rect x="10.9" y="10.5" width="2.2" height="7.5" fill="{c}"/>'),
    "ColourDropper": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round">'
                                '<path d="M14 6 L18 10 L8 20 L4.5 20.5 L5 17 Z"/><path d="M13 5 L19 11"/>'
                                '<path d="M16 3.5 C17 2.5 18.5 2.5 19.5 3.5 L20.5 4.5 C21.5 5.5 21.5 7 20.5 8 L18.5 10"/></g>'),
    "Crop": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="2" stroke-linecap="square">'
                       '<path d="M7 2.5 V17 H21.5"/><path d="M2.5 7 H17 V21.5"/></g>'),
    "Gradient": lambda c: (f'<rect x="3.5" y="5.5" width="17" height="13" rx="1.5" fill="none" stroke="{c}" stroke-width="1.6"/>'
                           f'<g fill="{c}"><rect x="5" y="7" width="3.5" height="10" opacity="0.15"/><rect x="8.5" y="7" width="3.5" height="10" opacity="0.4"/>'
                           '<rect x="12" y="7" width="3.5" height="10" opacity="0.7"/><rect x="15.5" y="7" width="3.5" height="10"/></g>'),
    "LinearGradient": lambda c: (f'<g fill="{c}"><rect x="3" y="4" width="4.5" height="16" opacity="0.15"/><rect x="7.5" y="4" width="4.5" height="16" opacity="0.4"/>'
                                 '<rect x="12" y="4" width="4.5" height="16" opacity="0.7"/><rect x="16.5" y="4" width="4.5" height="16"/></g>'),
    "RadialGradient": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="2">'
                                 '<circle cx="12" cy="12" r="9" opacity="0.25"/><circle cx="12" cy="12" r="6" opacity="0.55"/></g>'
                                 f'<circle cx="12" cy="12" r="3" fill="{c}"/>'),
    "AngleGradient": lambda c: (f'<g fill="{c}"><path d="M12 12 L12 3 A9 9 0 0 1 21 12 Z" opacity="0.2"/>'
                                '<path d="M12 12 L21 12 A9 9 0 0 1 12 21 Z" opacity="0.45"/>'
                                '<path d="M12 12 L12 21 A9 9 0 0 1 3 12 Z" opacity="0.7"/>'
                                '<path d="M12 12 L3 12 A9 9 0 0 1 12 3 Z"/></g>'),
    "Straighten": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round">'
                             '<path d="M5.2 8.4 L17.9 5.2 L19.6 12 L6.9 15.2 Z"/></g>'
                             f'<g stroke="{c}" stroke-width="1.4" stroke-linecap="round" opacity="0.6">'
                             '<line x1="2.5" y1="19.5" x2="21.5" y2="19.5"/><line x1="12" y1="2.5" x2="12" y2="21.5"/></g>'
                             f'<path d="M15.5 17 A7 7 0 0 0 18.5 9.5" fill="none" stroke="{c}" stroke-width="1.4" stroke-linecap="round"/>'),
    "Warp": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.5" stroke-linecap="round">'
                       '<path d="M3 5 C9 5 11 8 12 12 C13 16 15 19 21 19"/>'
                       '<path d="M3 9.5 C8 9.5 10 11 12 13.5 C14 16 16 15 21 15" opacity="0.7"/>'
                       '<path d="M3 14 C7 14 9 14.5 11 16 C13 17.5 16 11 21 11" opacity="0.7"/>'
                       '<path d="M3 18.5 C7 18.5 9 18 11 19 C13 20 17 7 21 7" opacity="0.45"/></g>'
                       f'<circle cx="12" cy="12.5" r="2.2" fill="{c}"/>'),
    "Delete": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round">'
                         '<path d="M4 6.5 H20"/><path d="M9.5 6.5 V4 H14.5 V6.5"/><path d="M6 6.5 L7.2 20 H16.8 L18 6.5"/>'
                         '<path d="M10 10 V16.5"/><path d="M14 10 V16.5"/></g>'),
    # Layer panel buttons: a new sheet, an adjustment (half-toned disc), the bin, and a mask.
    "NewLayer": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round">'
                           '<path d="M5 3.5 H14 L19 8.5 V20.5 H5 Z"/><path d="M14 3.5 V8.5 H19"/>'
                           '<path d="M12 11 V18"/><path d="M8.5 14.5 H15.5"/></g>'),
    "Fx": lambda c: (f'<circle cx="12" cy="12" r="8" fill="none" stroke="{c}" stroke-width="1.8"/>'
                     f'<path d="M12 4 A8 8 0 0 1 12 20 Z" fill="{c}"/>'),
    "DeleteLayer": lambda c: (f'<g fill="none" stroke="{c}" stroke-width="1.8" stroke-linejoin="round" stroke-linecap="round">'
                              '<path d="M4 6.5 H20"/><path d="M9.5 6.5 V4 H14.5 V6.5"/><path d="M6 6.5 L7.2 20 H16.8 L18 6.5"/>'
                              '<path d="M10 10 V16.5"/><path d="M14 10 V16.5"/></g>'),
    "Mask": lambda c: (f'<rect x="3.5" y="5" width="17" height="14" rx="1.5" fill="none" stroke="{c}" stroke-width="1.8"/>'
                       f'<circle cx="12" cy="12" r="4.2" fill="{c}"/>'),
}


# The text tool's icon and its formatting and alignment buttons.
TEXT_ICON_GLYPHS = {
    "Text": lambda c: (f'<g fill="{c}"><path d="M4 4 H20 V8.5 H18.2 C18 6.8 17.4 6.2 15.5 6.2 H13.4 V17.6 C13.4 18.9 14 19.3 15.8 19.4 V20.5 '
                       'H8.2 V19.4 C10 19.3 10.6 18.9 10.6 17.6 V6.2 H8.5 C6.6 6.2 6 6.8 5.8 8.5 H4 Z"/></g>'),
    "Bold": lambda c: (f'<path d="M7 4.5 H13 C16.2 4.5 17.6 6 17.6 8.2 C17.6 9.9 16.6 11 15.2 11.5 C17.3 11.9 18.5 13.3 18.5 15.4 '
                       'C18.5 18 16.6 19.5 13.4 19.5 H7 Z M10.2 7.1 V10.5 H12.7 C14 10.5 14.5 9.8 14.5 8.8 C14.5 7.8 14 7.1 12.7 7.1 Z '
                       f'M10.2 12.9 V16.9 H13 C14.5 16.9 15.2 16.2 15.2 14.9 C15.2 13.6 14.5 12.9 13 12.9 Z" fill="{c}" fill-rule="evenodd"/>'),
    "Italic": lambda c: (f'<g fill="{c}"><path d="M10 4.5 H18 L17.6 6.3 H15.4 L12.6 17.7 H14.8 L14.4 19.5 H6.4 L6.8 17.7 H9 '
                         'L11.8 6.3 H9.6 Z"/></g>'),
    "Underline": lambda c: (f'<path d="M7.5 4 V11.5 C7.5 14.5 9.3 16 12 16 C14.7 16 16.5 14.5 16.5 11.5 V4" fill="none" stroke="{c}" '
                            'stroke-width="2.2" stroke-linecap="round"/>'
                            f'<rect x="5" y="18.8" width="14" height="2" rx="1" fill="{c}"/>'),
    "StrikeThrough": lambda c: (f'<path d="M16.5 7 C15.8 5.3 14.2 4.5 12 4.5 C9.3 4.5 7.6 5.9 7.6 7.9 C7.6 9.4 8.6 10.4 10.5 11 '
                                'M8.2 16.6 C9 18.4 10.6 19.5 12.4 19.5 C15.2 19.5 16.8 18 16.8 15.9 C16.8 14.9 16.4 14.1 15.6 13.5" '
                                f'fill="none" stroke="{c}" stroke-width="2" stroke-linecap="round"/>'
                                f'<rect x="4" y="11.3" width="16" height="1.9" rx="0.9" fill="{c}"/>'),
    "AlignLeft": lambda c: (f'<g fill="{c}"><rect x="4" y="5" width="16" height="2" rx="1"/><rect x="4" y="9" width="10" height="2" rx="1"/>'
                            '<rect x="4" y="13" width="16" height="2" rx="1"/><rect x="4" y="17" width="10" height="2" rx="1"/></g>'),
    "AlignCentre": lambda c: (f'<g fill="{c}"><rect x="4" y="5" width="16" height="2" rx="1"/><rect x="7" y="9" width="10" height="2" rx="1"/>'
                              '<rect x="4" y="13" width="16" height="2" rx="1"/><rect x="7" y="17" width="10" height="2" rx="1"/></g>'),
    "AlignRight": lambda c: (f'<g fill="{c}"><rect x="4" y="5" width="16" height="2" rx="1"/><rect x="10" y="9" width="10" height="2" rx="1"/>'
                             '<rect x="4" y="13" width="16" height="2" rx="1"/><rect x="10" y="17" width="10" height="2" rx="1"/></g>'),
}
ICON_GLYPHS.update(TEXT_ICON_GLYPHS)


# The magic wand: a stick with a four-pointed sparkle at its tip and two small ones beside it.
def sparkle(cx, cy, r, c):
    k = r * 0.28
    return (f'<path d="M{cx} {cy - r} L{cx + k} {cy - k} L{cx + r} {cy} L{cx + k} {cy + k} L{cx} {cy + r} '
            f'L{cx - k} {cy + k} L{cx - r} {cy} L{cx - k} {cy - k} Z" fill="{c}"/>')


WAND_ICON_GLYPHS = {
    "MagicWand": lambda c: (f'<line x1="4" y1="20" x2="13.5" y2="10.5" stroke="{c}" stroke-width="2.6" stroke-linecap="round"/>'
                            + sparkle(16.5, 7.5, 5, c) + sparkle(8, 5, 2.4, c) + sparkle(19.5, 15.5, 2.2, c)),
}
ICON_GLYPHS.update(WAND_ICON_GLYPHS)


def mask_disabled():
    # Laid over a 50 x 50 mask thumbnail while the mask is switched off: a red cross.
    body = ('<g stroke="#000000" stroke-opacity="0.45" stroke-width="6" stroke-linecap="round">'
            '<line x1="8" y1="8" x2="42" y2="42"/><line x1="42" y1="8" x2="8" y2="42"/></g>'
            '<g stroke="#e03030" stroke-width="3.5" stroke-linecap="round">'
            '<line x1="8" y1="8" x2="42" y2="42"/><line x1="42" y1="8" x2="8" y2="42"/></g>')
    render(svg(50, 50, body), os.path.join(ICONS, "MaskDisabled.png"), 50, 50)


def icons(only=None):
    for name, glyph in (only or ICON_GLYPHS).items():
        render(svg(24, 24, glyph(ICON_LIGHT)), os.path.join(ICONS, name + ".png"), 24, 24)
        render(svg(24, 24, glyph(ICON_DARK)), os.path.join(ICONS, name + "Selected.png"), 24, 24)
    if only:
        return
    # Zoom slider ends: a small and a large magnifier, 16 x 16.
    lens = lambda r: (f'<circle cx="{7 - (5 - r) / 2}" cy="{7 - (5 - r) / 2}" r="{r}" fill="none" stroke="{ICON_LIGHT}" stroke-width="1.6"/>'
                      f'<line x1="{7 - (5 - r) / 2 + r * 0.7}" y1="{7 - (5 - r) / 2 + r * 0.7}" x2="14.5" y2="14.5" stroke="{ICON_LIGHT}" stroke-width="2" stroke-linecap="round"/>')
    render(svg(16, 16, lens(3)), os.path.join(ICONS, "ZoomSmall.png"), 16, 16)
    render(svg(16, 16, lens(5)), os.path.join(ICONS, "ZoomLarge.png"), 16, 16)
    mask_disabled()


# ---- Cursors: drawn on a 32 x 32 grid, white with a black outline; the large variant is the same
# drawing at 64 x 64, so its hot spot is the normal one doubled ----
def outlined(path_d, extra=""):
    return (f'<path d="{path_d}" fill="#ffffff" stroke="#000000" stroke-width="1.2" stroke-linejoin="round"/>' + extra)


DOUBLE_ARROW = "M3 16 L9 10 L9 14 L23 14 L23 10 L29 16 L23 22 L23 18 L9 18 L9 22 Z"
CROSS = ('<g stroke="#000000" stroke-width="3" stroke-linecap="butt">'
         '<line x1="16" y1="3" x2="16" y2="12"/><line x1="16" y1="20" x2="16" y2="29"/>'
         '<line x1="3" y1="16" x2="12" y2="16"/><line x1="20" y1="16" x2="29" y2="16"/></g>'
         '<g stroke="#ffffff" stroke-width="1.2">'
         '<line x1="16" y1="3.5" x2="16" y2="11.5"/><line x1="16" y1="20.5" x2="16" y2="28.5"/>'
         '<line x1="3.5" y1="16" x2="11.5" y2="16"/><line x1="20.5" y1="16" x2="28.5" y2="16"/></g>'
         '<rect x="15.25" y="15.25" width="1.5" height="1.5" fill="#000000"/>')
LASSO = ('<g fill="none" stroke-linecap="round">'
         '<ellipse cx="17" cy="12" rx="11" ry="7" stroke="#000000" stroke-width="3.2"/>'
         '<path d="M10 17 C7 20 9 24 6 28" stroke="#000000" stroke-width="3.2"/>'
         '<ellipse cx="17" cy="12" rx="11" ry="7" stroke="#ffffff" stroke-width="1.3"/>'
         '<path d="M10 17 C7 20 9 24 6 28" stroke="#ffffff" stroke-width="1.3"/></g>'
         '<circle cx="5.5" cy="28.5" r="1.6" fill="#000000"/>')


def badge(sign, x=25, y=25):
    bar = '<rect x="{0}" y="{1}" width="7" height="2.2" fill="#000000"/>'.format(x - 3.5, y - 1.1)
    body = f'<circle cx="{x}" cy="{y}" r="5.2" fill="#ffffff" stroke="#000000" stroke-width="1"/>' + bar
    if sign == "+":
        body += '<rect x="{0}" y="{1}" width="2.2" height="7" fill="#000000"/>'.format(x - 1.1, y - 3.5)
    return body


FOUR_WAY = ("M16 2 L21 7.5 L17.6 7.5 L17.6 14.4 L24.5 14.4 L24.5 11 L30 16 L24.5 21 L24.5 17.6 L17.6 17.6 "
            "L17.6 24.5 L21 24.5 L16 30 L11 24.5 L14.4 24.5 L14.4 17.6 L7.5 17.6 L7.5 21 L2 16 L7.5 11 "
            "L7.5 14.4 L14.4 14.4 L14.4 7.5 L11 7.5 Z")
ARROW = "M6 4 L6 22 L10.5 17.8 L13.6 24.8 L16.6 23.4 L13.6 16.6 L19.6 16.6 Z"

CURSOR_DRAWINGS = {
    "SizeH": outlined(DOUBLE_ARROW),
    "SizeV": f'<g transform="rotate(90 16 16)">{outlined(DOUBLE_ARROW)}</g>',
    "SizeNE_SW": f'<g transform="rotate(-45 16 16)">{outlined(DOUBLE_ARROW)}</g>',
    "SizeNW_SE": f'<g transform="rotate(45 16 16)">{outlined(DOUBLE_ARROW)}</g>',
    "SizeAll": outlined(FOUR_WAY),
    "CrossHair": CROSS,
    "CrossHair_Add": CROSS + badge("+"),
    "CrossHair_Sub": CROSS + badge("-"),
    "Lasso": LASSO,
    "Lasso_Add": LASSO + badge("+", 26, 25),
    "Lasso_Sub": LASSO + badge("-", 26, 25),
    "MoveArrow": outlined(ARROW) + f'<g transform="translate(18 17) scale(0.42)">{outlined(FOUR_WAY)}</g>',
    "Rotate": ('<g fill="none" stroke-linecap="round">'
               '<path d="M25 16 A9 9 0 1 1 16 7" stroke="#000000" stroke-width="4.2"/>'
               '<path d="M25 16 A9 9 0 1 1 16 7" stroke="#ffffff" stroke-width="2"/></g>'
               + outlined("M15 2.5 L21.5 7 L15 11.5 Z")
               + '<rect x="15.25" y="15.25" width="1.5" height="1.5" fill="#000000"/>'),
    "ColourDropper": ('<g transform="rotate(45 7 24)">'
                      + outlined("M5.8 24 L5.8 17 L4.6 15 L4.6 12.5 L9.4 12.5 L9.4 15 L8.2 17 L8.2 24 L7 26 Z")
                      + outlined("M3.2 12.5 L10.8 12.5 L10.8 10.5 L3.2 10.5 Z")
                      + '<rect x="4.4" y="2" width="5.2" height="8.5" rx="2.4" fill="#303030" stroke="#000000" stroke-width="1"/>'
                      + '</g>'),
}


def cursors():
    for name, body in CURSOR_DRAWINGS.items():
        drawing = svg(32, 32, body)
        render(drawing, os.path.join(CURSORS, name + ".png"), 32, 32)
        render(drawing, os.path.join(CURSORS, "Large", name + "64.png"), 64, 64)
    render(svg(16, 16, ""), os.path.join(CURSORS, "Blank.png"), 16, 16)


# ---- Control images used by the shared widgets ----
BLUR = '<filter id="b" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="{}"/></filter>'


def controls():
    out = lambda n: os.path.join(QML_IMAGES, n)
    # Drop shadows: a 64 x 64 nine-patch (border 18) whose inner edge lies 14 inside the image.
    render(svg(64, 64, '<rect x="14" y="16" width="36" height="36" rx="3" fill="#000000" opacity="0.75" filter="url(#b)"/>',
               BLUR.format(4.5)), out("DropShadow.png"), 64, 64)
    render(svg(64, 64, '<rect x="13" y="13" width="38" height="38" rx="4" fill="#8fc3ff" opacity="0.95" filter="url(#b)"/>',
               BLUR.format(4)), out("DropShadowSelected.png"), 64, 64)
    # Inner shadow (border 8): dark edges fading towards a transparent centre.
    render(svg(32, 32, '<rect x="0" y="0" width="32" height="32" fill="none" stroke="#000000" stroke-width="5" opacity="0.55" filter="url(#b)"/>'
               '<rect x="0.5" y="0.5" width="31" height="31" fill="none" stroke="#000000" stroke-opacity="0.6"/>',
               BLUR.format(1.6)), out("InnerShadow.png"), 32, 32)
    arrow_down = lambda x, y, c: f'<path d="M{x - 4} {y - 2} L{x + 4} {y - 2} L{x} {y + 2.5} Z" fill="{c}"/>'
    arrow_up = lambda x, y, c: f'<path d="M{x - 4} {y + 2} L{x + 4} {y + 2} L{x} {y - 2.5} Z" fill="{c}"/>'
    box = ('<defs><linearGradient id="g" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#7a7a7a"/>'
           '<stop offset="1" stop-color="#626262"/></linearGradient></defs>'
           '<rect x="0.5" y="0.5" width="47" height="17" rx="3" fill="url(#g)" stroke="#2a2a2a"/>'
           '<line x1="26.5" y1="3" x2="26.5" y2="15" stroke="#505050"/>')
    render(svg(48, 18, box + arrow_down(37, 9, "#e8e8e8")), out("ComboBox.png"), 48, 18)
    render(svg(48, 18, box + arrow_up(37, 5.5, "#e8e8e8") + arrow_down(37, 12.5, "#e8e8e8")), out("UpDownBox.png"), 48, 18)
    render(svg(9, 6, '<path d="M0 0 L9 0 L4.5 6 Z" fill="#e8e8e8"/>'), out("SmallArrow.png"), 9, 6)
    # Tick boxes and radio buttons, 22 x 22.
    render(svg(22, 22, '<rect x="2.5" y="2.5" width="17" height="17" rx="3" fill="#3a3a3a" stroke="#202020"/>'), out("TickBoxBG.png"), 22, 22)
    render(svg(22, 22, '<rect x="3.5" y="3.5" width="15" height="15" rx="2.5" fill="none" stroke="#c8d8e8" stroke-width="1.5"/>'), out("TickBoxUntick.png"), 22, 22)
    render(svg(22, 22, '<path d="M5 11.5 L9.5 16 L17.5 5.5" fill="none" stroke="#9fd0ff" stroke-width="3" stroke-linecap="round" stroke-linejoin="round"/>'), out("TickBoxTick.png"), 22, 22)
    render(svg(22, 22, '<circle cx="11" cy="11" r="8.5" fill="#3a3a3a" stroke="#c8d8e8" stroke-width="1.5"/>'), out("RadioUnselected.png"), 22, 22)
    render(svg(22, 22, '<circle cx="11" cy="11" r="8.5" fill="#3a3a3a" stroke="#9fd0ff" stroke-width="1.5"/><circle cx="11" cy="11" r="4.5" fill="#9fd0ff"/>'), out("RadioSelected.png"), 22, 22)
    # Page dots, 16 x 16.
    render(svg(16, 16, '<circle cx="8" cy="8" r="3.5" fill="#a0a0a0"/>'), out("PageDot.png"), 16, 16)
    render(svg(16, 16, '<circle cx="8" cy="8" r="4.5" fill="#f0f0f0"/>'), out("PageDotSelected.png"), 16, 16)
    # Angle dial, 50 x 50, and its pointer (pointing right at angle 0).
    render(svg(50, 50, '<circle cx="25" cy="25" r="22" fill="#484848" stroke="#202020" stroke-width="1.5"/>'
               '<circle cx="25" cy="25" r="17" fill="none" stroke="#5a5a5a"/>'
               + "".join(f'<line x1="25" y1="4.5" x2="25" y2="8" stroke="#9a9a9a" transform="rotate({a} 25 25)"/>' for a in range(0, 360, 45))),
           out("AngleControlBG.png"), 50, 50)
    render(svg(50, 50, '<line x1="25" y1="25" x2="43" y2="25" stroke="#9fd0ff" stroke-width="2.5" stroke-linecap="round"/>'
               '<circle cx="25" cy="25" r="3" fill="#9fd0ff"/>'), out("AngleControlPointer.png"), 50, 50)
    # The arrow of the min/max handles: an upward pointer in the top half of a 16 x 16 cell.
    render(svg(16, 16, '<path d="M8 0.8 L14.6 7.6 L1.4 7.6 Z" fill="#e0e0e0" stroke="#101010"/>'), out("ArrowButton.png"), 16, 16)
    render(svg(256, 8, '<defs><linearGradient id="g"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient></defs>'
               '<rect width="256" height="8" fill="url(#g)"/>'), out("BWGradHorz.png"), 256, 8)
    # The clone tool's target: a ring with a cross, dark outline under light lines; 32 x 32.
    target = ('<g fill="none" stroke-linecap="round">'
              '<circle cx="16" cy="16" r="9" stroke="#000000" stroke-width="3.5"/>'
              '<g stroke="#000000" stroke-width="3.5"><line x1="16" y1="2" x2="16" y2="10"/><line x1="16" y1="22" x2="16" y2="30"/>'
              '<line x1="2" y1="16" x2="10" y2="16"/><line x1="22" y1="16" x2="30" y2="16"/></g>'
              '<circle cx="16" cy="16" r="9" stroke="#ffffff" stroke-width="1.5"/>'
              '<g stroke="#ffffff" stroke-width="1.5"><line x1="16" y1="2.5" x2="16" y2="10"/><line x1="16" y1="22" x2="16" y2="29.5"/>'
              '<line x1="2.5" y1="16" x2="10" y2="16"/><line x1="22" y1="16" x2="29.5" y2="16"/></g></g>')
    render(svg(32, 32, target), out("Target.png"), 32, 32)
    # Drop shadow on three sides (left, top, right) for panels that sit on a bar: nine-patch, border 18.
    render(svg(64, 64, '<rect x="14" y="14" width="36" height="64" rx="3" fill="#000000" opacity="0.75" filter="url(#b)"/>',
               BLUR.format(4.5)), out("DropShadow3Side.png"), 64, 64)
    # Checkerboard behind transparent pixels: 16 x 16 tile of 8-pixel squares.
    render(svg(16, 16, '<rect width="16" height="16" fill="#cbcbcb"/><rect width="8" height="8" fill="#9a9a9a"/>'
               '<rect x="8" y="8" width="8" height="8" fill="#9a9a9a"/>'), os.path.join(UI_IMAGES, "AlphaGrid.png"), 16, 16)


def handles():
    """Canvas handles of the filters: the draggable centre of the radial and zoom blurs."""
    target = ('<circle cx="16" cy="16" r="11" fill="none" stroke="#000000" stroke-width="4" opacity="0.6"/>'
              '<circle cx="16" cy="16" r="11" fill="none" stroke="#ffffff" stroke-width="2"/>'
              '<path d="M16 2 V10 M16 22 V30 M2 16 H10 M22 16 H30" stroke="#000000" stroke-width="4" opacity="0.6"/>'
              '<path d="M16 2 V10 M16 22 V30 M2 16 H10 M22 16 H30" stroke="#ffffff" stroke-width="2"/>'
              '<circle cx="16" cy="16" r="2" fill="#ffffff" stroke="#000000"/>')
    render(svg(32, 32, target), os.path.join(ROOT, "UI", "Qml", "Images", "Target.png"), 32, 32)

def hsv_hex(h):
    """The fully saturated, full-value colour of hue h in 0..1 as #rrggbb."""
    i = int(h * 6) % 6
    f = h * 6 - int(h * 6)
    q, t = 1 - f, f
    r, g, b = [(1, t, 0), (q, 1, 0), (0, 1, t), (0, q, 1), (t, 0, 1), (1, 0, q)][i]
    return "#%02x%02x%02x" % (round(r * 255), round(g * 255), round(b * 255))


def interface_items():
    import math
    out = lambda n: os.path.join(QML_IMAGES, n)
    # The colour picker's hue ring: drawn on a 200-unit square centred on the picker, radii 66 to 88;
    # hue 0 at the top, growing counter-clockwise.
    wedges = []
    for k in range(360):
        a0, a1 = math.radians(k - 0.6), math.radians(k + 1.0 + 0.6)
        pt = lambda r, a: (100 - r * math.sin(a), 100 - r * math.cos(a))
        (x0, y0), (x1, y1), (x2, y2), (x3, y3) = pt(88, a0), pt(88, a1), pt(66, a1), pt(66, a0)
        wedges.append(f'<path d="M{x0:.3f} {y0:.3f} A88 88 0 0 0 {x1:.3f} {y1:.3f} L{x2:.3f} {y2:.3f} '
                      f'A66 66 0 0 1 {x3:.3f} {y3:.3f} Z" fill="{hsv_hex((k + 0.5) / 360)}"/>')
    ring = ('<g>' + "".join(wedges) + '</g>'
            '<circle cx="100" cy="100" r="88" fill="none" stroke="#202020" stroke-width="1.2"/>'
            '<circle cx="100" cy="100" r="66" fill="none" stroke="#202020" stroke-width="1.2"/>')
    render(svg(200, 200, ring), os.path.join(UI_IMAGES, "HueRing.png"), 400, 400)
    # The progress ring's rim: a thin bevelled bezel around the 128 x 128 disc.
    render(svg(128, 128, '<circle cx="64" cy="64" r="52" fill="none" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.5"/>'
               '<circle cx="64" cy="64" r="53.5" fill="none" stroke="#000000" stroke-opacity="0.35" stroke-width="1.2"/>'
               '<circle cx="64" cy="64" r="33" fill="none" stroke="#000000" stroke-opacity="0.25" stroke-width="1"/>'),
           os.path.join(ROOT, "UI", "Qml", "Images", "ProgressRing.png"), 128, 128)
    # The larger drop shadow (nine-patch border 18, inner edge 14 inside the image); the three-sided one
    # is drawn with the controls.
    render(svg(64, 64, '<rect x="14" y="15" width="36" height="36" rx="2" fill="#000000" opacity="0.85" filter="url(#b)"/>',
               BLUR.format(5.5)), out("DropShadowBig.png"), 64, 64)


UI_ICONS = os.path.join(ROOT, "UI", "Qml", "Images", "Icons")
# Three overlapping suns over a horizon: the picture of the About dialog and the new-version banner.
SUNS = ('<circle cx="{0}" cy="{1}" r="{2}" fill="#d9874a" opacity="0.9"/>'
        '<circle cx="{3}" cy="{4}" r="{5}" fill="#e8b454" opacity="0.85"/>'
        '<circle cx="{6}" cy="{7}" r="{8}" fill="#f3e08a" opacity="0.85"/>')


def layer_icons():
    # The thumbnails of the layers without pixels of their own, drawn on an opaque tile so they read as
    # a kind of layer and not as a transparent one over the checkerboard; 100 x 100 for sharp 50-pixel
    # rows at twice the interface scale.
    tile = lambda top, bottom: ('<defs><linearGradient id="t" x1="0" y1="0" x2="0" y2="1">'
                                f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
                                '</linearGradient></defs>'
                                '<rect x="1" y="1" width="98" height="98" rx="10" fill="url(#t)" stroke="#1a1a1a" stroke-width="2"/>')
    # An adjustment: a disc half light, half dark (the contrast symbol) over three tone bars.
    fx = (tile("#4d5a6b", "#2c333d")
          + '<circle cx="50" cy="42" r="26" fill="#1d2229" stroke="#e8e8e8" stroke-width="3"/>'
          + '<path d="M50 16 A26 26 0 0 1 50 68 Z" fill="#e8e8e8"/>'
          + '<rect x="18" y="78" width="20" height="8" rx="2" fill="#1d2229"/>'
          + '<rect x="40" y="78" width="20" height="8" rx="2" fill="#7d8896"/>'
          + '<rect x="62" y="78" width="20" height="8" rx="2" fill="#e8e8e8"/>')
    render(svg(100, 100, fx), os.path.join(UI_ICONS, "FxLayer.png"), 100, 100)
    # Text: a big serif T drawn as a path (no font needed to render it) over a baseline.
    big_t = ('M20 18 H80 V36 H75 C74 28 71 25 63 25 H57 V74 C57 79 59 81 66 81 V85 H34 V81 C41 81 43 79 43 74 '
             'V25 H37 C29 25 26 28 25 36 H20 Z')
    text = (tile("#f2f2f2", "#c9ced6")
            + f'<path d="{big_t}" fill="#1d2b3a"/>'
            + '<rect x="18" y="89" width="64" height="3" rx="1.5" fill="#5a7da8"/>')
    render(svg(100, 100, text), os.path.join(UI_ICONS, "TextLayer.png"), 100, 100)


def app_icon():
    # The window's icon: the About picture's suns rising over stacked hills (the layers) on a rounded
    # evening-sky square; 256 x 256, scaled down by the window system.
    body = ('<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="#1d2740"/><stop offset="0.65" stop-color="#6a4a5c"/>'
            '<stop offset="1" stop-color="#d9874a"/></linearGradient>'
            '<clipPath id="c"><rect x="8" y="8" width="240" height="240" rx="44"/></clipPath></defs>'
            '<g clip-path="url(#c)">'
            '<rect x="0" y="0" width="256" height="256" fill="url(#sky)"/>'
            + SUNS.format(96, 150, 62, 136, 158, 46, 166, 168, 31) +
            '<path d="M0 170 Q64 136 128 160 T256 150 V256 H0 Z" fill="#3a3a4a"/>'
            '<path d="M0 200 Q80 176 160 196 T256 188 V256 H0 Z" fill="#2c2c36"/>'
            '<path d="M0 228 Q90 212 180 228 T256 222 V256 H0 Z" fill="#202026"/>'
            '</g>'
            '<rect x="8" y="8" width="240" height="240" rx="44" fill="none" stroke="#101014" stroke-width="4"/>')
    render(svg(256, 256, body), os.path.join(UI_ICONS, "AppIcon.png"), 256, 256)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "layer-icons":
        layer_icons()
        app_icon()
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "text-icons":
        icons(TEXT_ICON_GLYPHS)
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "wand-icon":
        icons(WAND_ICON_GLYPHS)
        sys.exit(0)
    if len(sys.argv) > 1 and sys.argv[1] == "handles":
        handles()
        sys.exit(0)
    icons()
    cursors()
    controls()
    handles()
    interface_items()
    layer_icons()
    app_icon()
    sys.exit(0)
