#!/usr/bin/env bash
# Regenerates the embedded fonts of resources/UI/Fonts and their licence texts.
# Open Sans comes from Debian's fonts-open-sans; Aldrich from the npm package @fontsource/aldrich,
# whose WOFF file is converted back to TrueType with fontTools (python3-fonttools, python3-brotli).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
fonts="$here/resources/UI/Fonts"
licences="$here/resources/licences"
mkdir -p "$fonts" "$licences"

cp /usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf "$fonts/OpenSans-Regular.ttf"
{
  echo "Open Sans (OpenSans-Regular.ttf), Copyright 2010-2011 Google Corporation."
  echo "Taken from the Debian package fonts-open-sans. Licensed under the Apache License, Version 2.0:"
  echo
  cat /usr/share/common-licenses/Apache-2.0
} > "$licences/OpenSans-LICENSE.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent @fontsource/aldrich >/dev/null && tar xzf fontsource-aldrich-*.tgz)
/usr/bin/python3 - "$work/package/files/aldrich-latin-400-normal.woff" "$fonts/Aldrich-Regular.ttf" <<'PY'
import sys
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1])
font.flavor = None
font.save(sys.argv[2])
PY
{
  echo "Aldrich (Aldrich-Regular.ttf), converted from the WOFF file of the npm package @fontsource/aldrich."
  echo
  cat "$work/package/LICENSE"
} > "$licences/Aldrich-LICENSE.txt"
