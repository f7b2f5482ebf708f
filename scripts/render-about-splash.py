#!/usr/bin/env python3
"""Draws the picture of the About dialog as SVG and renders it to resources/Qml/Images/AboutSplash.png
with rsvg-convert (Debian package librsvg2-bin). The PNG is committed, so a build needs neither this
script nor rsvg-convert."""
import os
import subprocess
import tempfile

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Qml", "Images")
W, H = 140, 300

# A tall evening sky with three overlapping suns over layered hills: the editor's layers, stacked.
SVG = f'''<svg xmlns="http://www.w3.org/2000/svg" width="{W}" height="{H}" viewBox="0 0 {W} {H}">
<defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
<stop offset="0" stop-color="#1d2740"/><stop offset="0.7" stop-color="#6a4a5c"/><stop offset="1" stop-color="#d9874a"/>
</linearGradient></defs>
<rect x="0" y="0" width="{W}" height="{H}" rx="8" fill="url(#sky)"/>
<circle cx="52" cy="190" r="40" fill="#d9874a" opacity="0.85"/>
<circle cx="78" cy="196" r="30" fill="#e8b454" opacity="0.8"/>
<circle cx="96" cy="204" r="20" fill="#f3e08a" opacity="0.8"/>
<path d="M0 220 Q35 196 70 214 T140 208 V300 H0 Z" fill="#3a3a4a"/>
<path d="M0 244 Q45 226 90 242 T140 236 V300 H0 Z" fill="#2c2c36"/>
<path d="M0 268 Q50 254 100 268 T140 262 V300 H0 Z" fill="#202026"/>
<circle cx="24" cy="34" r="1.5" fill="#f0f0f0"/><circle cx="70" cy="22" r="1" fill="#f0f0f0"/>
<circle cx="112" cy="48" r="1.5" fill="#f0f0f0"/><circle cx="40" cy="80" r="1" fill="#f0f0f0"/>
<circle cx="100" cy="96" r="1" fill="#f0f0f0"/>
</svg>'''

with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as f:
    f.write(SVG)
    name = f.name
try:
    subprocess.run(["rsvg-convert", "-w", str(W), "-h", str(H), "-o", os.path.join(ROOT, "AboutSplash.png"), name],
                   check=True)
finally:
    os.unlink(name)
