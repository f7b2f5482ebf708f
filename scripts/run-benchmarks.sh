#!/usr/bin/env bash
# Runs every benchmark executable of a build tree (or those named after it) and ends with one table of
# the aims they printed (AIM<TAB>operation<TAB>ours<TAB>peer<TAB>ratio<TAB>aim): operation, ours,
# peer, ratio, aim, and whether it is met (ratio at most aim). The whole output is also kept in
# <build>/benchmarks.log. Exits non-zero when a benchmark failed. Every benchmark gets the same
# arguments (those without the benchmark library accept and ignore its options).
#   scripts/run-benchmarks.sh [build/bench] [bench_fill bench_thumbnails ...]
set -uo pipefail
build=${1:-build/bench}
shift || true
log="$build/benchmarks.log"
aims=$(mktemp)
out=$(mktemp)
: >"$log"

benches=()
if [[ $# -gt 0 ]]; then
  for name in "$@"; do benches+=("$build/bench/$name"); done
else
  for b in "$build"/bench/bench_*; do
    [[ -x "$b" && -f "$b" ]] && benches+=("$b")
  done
fi
[[ ${#benches[@]} -gt 0 ]] || { echo "No benchmarks built."; exit 1; }

# Some benchmarks open windows (first frame, hand-off, settled view): without a display they get a
# private X server of their own for the run.
xvfb_pid=""
if [[ -z "${DISPLAY:-}" ]] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    break
  done
fi
trap 'rm -f "$aims" "$out"; [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null' EXIT

# In a benchmark that compares with a peer library, the C library's large allocations are advised for
# transparent huge pages, as our image buffers are: a peer's output (malloc'd by libvips, OpenCV,
# TurboJPEG) is then the same kind of memory as ours, fresh or reused (without it a fresh 96 MB output
# costs the peer tens of times the page faults of ours). A benchmark of the editor alone runs in the
# editor's own environment.
peer_tunables="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.hugetlb=1"
peer_libraries='lib(vips|opencv_core|turbojpeg|mypaint|cairo)\.so'

failed=0
echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$log"
for b in "${benches[@]}"; do
  name=$(basename "$b")
  started=$SECONDS
  echo "== $name (load average $(cut -d' ' -f1-3 /proc/loadavg))" | tee -a "$log"
  if [[ ! -x "$b" ]]; then
    echo "$name: not built" | tee -a "$log"
    printf 'AIM\t%s\t-\tnot built\t-\t-\n' "$name" >>"$aims"
    failed=1
    continue
  fi
  tunables=${GLIBC_TUNABLES:-}
  ldd "$b" 2>/dev/null | grep -Eq "$peer_libraries" && tunables=$peer_tunables
  GLIBC_TUNABLES=$tunables "$b" --benchmark_counters_tabular=true 2>&1 | tee "$out"
  rc=${PIPESTATUS[0]}
  cat "$out" >>"$log"
  grep -a '^AIM	' "$out" >>"$aims"
  echo "== $name took $((SECONDS - started)) s" | tee -a "$log"
  if [[ $rc -ne 0 ]]; then
    printf 'AIM\t%s\t-\tfailed (exit %d)\t-\t-\n' "$name" "$rc" >>"$aims"
    failed=1
  fi
done

echo
echo "Aims (ratio = ours / peer in the sense of the aim; met when at most the aim; load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -F'\t' '
  function cut(s, n) { return length(s) > n ? substr(s, 1, n - 1) "~" : s }
  BEGIN {
    printf "%-58s %-14s %-40s %8s %6s  %s\n", "operation", "ours", "peer", "ratio", "aim", "result"
    line = sprintf("%0" 140 "d", 0); gsub(/0/, "-", line); print line
  }
  $1 == "AIM" {
    result = ($5 == "-" || $6 == "-") ? "not measured" : (($5 + 0 <= $6 + 0) ? "met" : "missed")
    if (result == "met") met++; else if (result == "missed") missed++; else unmeasured++
    printf "%-58s %-14s %-40s %8s %6s  %s\n", cut($2, 58), cut($3, 14), cut($4, 40), $5, $6, result
  }
  END { printf "\n%d met, %d missed, %d not measured\n", met, missed, unmeasured }
' "$aims" | tee -a "$log"
exit $failed
