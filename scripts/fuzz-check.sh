#!/usr/bin/env bash
# The fuzz build's regression run: every fuzz target of the build runs each input of its seed corpus
# once (no new inputs are made). Fails when a target is missing its seeds, or crashes, leaks, hangs or
# trips a sanitizer on one of them.
#
#   scripts/fuzz-check.sh [fuzz build folder]      (default build/fuzz)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build/fuzz}" && pwd)
seeds=$build/seeds
"$here/scripts/fuzz-seeds.sh" "$build" "$seeds" >/dev/null
status=0
count=0
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && [ -f "$bin" ] || continue
    target=$(basename "$bin")
    count=$((count + 1))
    if [ ! -d "$seeds/$target" ] || [ -z "$(ls -A "$seeds/$target")" ]; then
        echo "$target: no seeds"
        status=1
        continue
    fi
    log=$build/fuzz-check-$target.log
    start=$(date +%s.%N)
    # -runs=0: read and run the corpus, then stop. Offscreen, as the targets that need a GUI
    # application expect; the system libraries' one-off allocations suppressed as in the tests.
    if QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$here/tests/lsan.supp "$bin" -runs=0 -timeout=60 \
        -rss_limit_mb=4096 -max_len=1048576 -artifact_prefix="$build/fuzz-check-$target-" "$seeds/$target" \
        >"$log" 2>&1; then
        echo "$target: $(find "$seeds/$target" -type f | wc -l) seeds passed in" \
            "$(awk "BEGIN {printf \"%.1f\", $(date +%s.%N) - $start}") s"
    else
        echo "$target: FAILED (see $log)"
        tail -30 "$log"
        status=1
    fi
done
if [ "$count" = 0 ]; then
    echo "no fuzz targets in $build/fuzz"
    exit 1
fi
exit $status
