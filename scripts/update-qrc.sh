#!/usr/bin/env bash
# Rewrites resources/morvanta.qrc from the files under resources/ (licence texts stay out).
set -euo pipefail
cd "$(dirname "$0")/../resources"
{
  echo '<!DOCTYPE RCC><RCC version="1.0">'
  echo '<qresource prefix="/">'
  find . -type f ! -name '*.qrc' ! -path './licences/*' ! -name '*.md' | sed 's|^\./||' | LC_ALL=C sort | \
    while read -r f; do echo "  <file>$f</file>"; done
  echo '</qresource>'
  echo '</RCC>'
} > morvanta.qrc
