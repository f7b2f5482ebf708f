#!/usr/bin/env bash
# Start-up time and peak memory of the release editor under a private Xvfb: the empty editor, a
# 24-megapixel JPEG and a four-layer 24-megapixel project opened from the command line. Each case runs
# several times (interleaved); the medians are printed, the peaks also in canvases (6000 x 4000 x 4
# bytes) above the empty editor's, beside the budgets (JPEG: 3 canvases; project: its 4 canvases of
# pixels + 2). The start-up time runs from the launch to the window on the screen; the peak is the
# editor's high-water mark once the view has settled (the decoder process is not counted).
#
# Usage: scripts/measure-memory.sh [build dir (build/bench)] [runs (3)] [settle seconds (8)]
# The build dir needs src/app/morvanta and bench/bench_memory (cmake --preset bench).
set -euo pipefail
build=${1:-build/bench}
runs=${2:-3}
settle=${3:-8}
exe="$build/src/app/morvanta"
writer="$build/bench/bench_memory"
for tool in Xvfb xdotool convert; do
  command -v "$tool" >/dev/null || { echo "needs $tool"; exit 1; }
done
[[ -x "$exe" ]] || { echo "no editor at $exe"; exit 1; }
[[ -x "$writer" ]] || { echo "no $writer (it writes the four-layer project)"; exit 1; }

work=$(mktemp -d)
display=$((600 + $$ % 300))
while [[ -e /tmp/.X${display}-lock ]]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
cleanup() { kill "$xvfb" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done

echo "writing a 6000 x 4000 JPEG and a four-layer project..."
convert -size 6000x4000 plasma:fractal -seed 5 -quality 90 "$work/photo.jpg"
QT_QPA_PLATFORM=offscreen "$writer" --write-project "$work/four.mvx"

# One launch: prints "<milliseconds to the window> <peak kB>".
launch() {
  local config="$work/config-$RANDOM"
  mkdir -p "$config"
  local start end pid window
  start=$(date +%s%N)
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME="$config" XDG_RUNTIME_DIR="$work" \
    "$exe" "$@" >/dev/null 2>&1 &
  pid=$!
  window=$(DISPLAY=":$display" timeout 60 xdotool search --sync --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)
  end=$(date +%s%N)
  # Settled: the high-water mark unchanged for $settle seconds (the decode, the first pass and the
  # full-quality pass all raise it), at most two minutes.
  local peak=0 last=-1 still=0
  for _ in $(seq 120); do
    peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    if [[ "$peak" == "$last" ]]; then still=$((still + 1)); else still=0; fi
    last=$peak
    [[ $still -ge $settle ]] && break
    sleep 1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [[ -n "$window" ]] || { echo "0 0"; return; }
  echo "$(((end - start) / 1000000)) $peak"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }

declare -A ms kb
for case in empty jpeg project; do ms[$case]=""; kb[$case]=""; done
for _ in $(seq "$runs"); do
  for case in empty jpeg project; do
    case $case in
      empty) r=$(launch) ;;
      jpeg) r=$(launch "$work/photo.jpg") ;;
      project) r=$(launch "$work/four.mvx") ;;
    esac
    ms[$case]+="${r% *}"$'\n'
    kb[$case]+="${r#* }"$'\n'
  done
done

canvas_kb=$((6000 * 4000 * 4 / 1024))
empty_kb=$(printf '%s' "${kb[empty]}" | median)
echo "medians of $runs runs; the machine is shared and loaded (times vary with it, peaks do not)"
for case in empty jpeg project; do
  t=$(printf '%s' "${ms[$case]}" | median)
  p=$(printf '%s' "${kb[$case]}" | median)
  extra=$(awk -v p="$p" -v e="$empty_kb" -v c="$canvas_kb" 'BEGIN {printf "%.2f", (p - e) / c}')
  case $case in
    empty) echo "empty editor     start-up $t ms  peak $((p / 1024)) MB" ;;
    jpeg) echo "24 MP JPEG       start-up $t ms  peak $((p / 1024)) MB  = empty + $extra canvases (budget 3.00, ratio $(awk -v x="$extra" 'BEGIN {printf "%.2f", x / 3}'))" ;;
    project) echo "4-layer project  start-up $t ms  peak $((p / 1024)) MB  = empty + $extra canvases (budget 6.00, ratio $(awk -v x="$extra" 'BEGIN {printf "%.2f", x / 6}'))" ;;
  esac
done
