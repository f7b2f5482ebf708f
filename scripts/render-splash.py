#!/usr/bin/env python3
"""Draws the banner of the new-version announcement as SVG and renders it to
resources/Qml/Images/NewVersionSplash.png with rsvg-convert (Debian package librsvg2-bin). The PNG is
committed, so a build needs neither this script nor rsvg-convert."""
import os
import subprocess
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Qml", "Images")
W, H = 400, 64

# A sunrise of three overlapping discs over a horizon line, and the program's name.
SVG = f'''<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">
<defs><linearGradient id="sky" x1="0" y1="0" x2="1" y2="0">
<stop offset="0" stop-color="#2b3d5a"/><stop offset="1" stop-color="#404040" stop-opacity="0"/></linearGradient></defs>
<rect x="0" y="0" width="{W}" height="{H}" rx="6" fill="url(#sky)"/>
<circle cx="40" cy="48" r="26" fill="#d9874a" opacity="0.85"/>
<circle cx="58" cy="48" r="20" fill="#e8b454" opacity="0.8"/>
<circle cx="72" cy="48" r="14" fill="#f3e08a" opacity="0.8"/>
<rect x="0" y="48" width="{W}" height="{H - 48}" fill="#404040"/>
<line x1="8" y1="48" x2="{W - 8}" y2="48" stroke="#c0c0c0" stroke-width="1.5"/>
<text x="104" y="38" font-family="Open Sans, sans-serif" font-size="26" fill="#f0f0f0">Morvanta</text>
</svg>'''

with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
    f.write(SVG)
    name = f.name
try:
    subprocess.run(["rsvg-convert", "-w", str(W), "-h", str(H), "-o", os.path.join(ROOT, "NewVersionSplash.png"), name],
                   check=True)
finally:
    os.unlink(name)
