#!/usr/bin/env bash
# Starts the editor from a build tree, passing on any file names.
set -euo pipefail
build=${1:-build/release}; shift || true
exe="$build/src/app/morvanta"
if [[ ! -x "$exe" ]]; then
  echo "The editor window is not built yet: only the engine libraries and their tests exist so far (see README.md)."
  exit 0
fi
exec "$exe" "$@"
