#!/usr/bin/env bash
# Starts the editor from a build tree, passing on any file names. The editor itself prints nothing; when
# it cannot start at all (no display, no usable platform plugin) this script says so in one line.
set -uo pipefail
build=${1:-build/release}; shift || true
exe="$build/src/app/morvanta"
if [[ ! -x "$exe" ]]; then
  echo "The editor window is not built yet: only the engine libraries and their tests exist so far (see README.md)."
  exit 0
fi
cannot_start="Morvanta cannot start: it needs a graphical display. Run it from a desktop session, or under Xvfb: xvfb-run -s '-screen 0 1920x1080x24' make run"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "$cannot_start" >&2
  exit 1
fi
start=$SECONDS
# Waited for rather than run in the foreground, so the shell adds no words of its own when Qt aborts.
"$exe" "$@" &
wait $! 2>/dev/null
status=$?
# Qt aborts at once when it cannot open the display or load a platform plugin.
if [[ $status -eq 134 && $((SECONDS - start)) -lt 15 ]]; then
  echo "$cannot_start" >&2
  exit 1
fi
exit $status
