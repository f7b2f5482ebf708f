#!/usr/bin/env bash
# A fuzzing campaign on one target of the fuzz build: seeded with its seed corpus (scripts/fuzz-seeds.sh),
# niced, one process, until a number of executions or a time is reached, whichever comes first. New
# inputs go to <work>/corpus/<target>, a crash, hang or runaway allocation to <work>/artifacts/<target>/,
# libFuzzer's log to <work>/<target>.log (its last lines give executions, their rate and the coverage).
# An input counts as a hang after 60 s of wall time: niced on a busy machine, a quick input can wait
# several seconds for a core.
#
#   scripts/fuzz-campaign.sh <target> [runs (default 10000000)] [seconds (default 3600)] [work folder]
#
# Environment: FUZZ_BUILD (default build/fuzz), FUZZ_ARGS (more libFuzzer options, e.g. -dict=...).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
target=$1
runs=${2:-10000000}
seconds=${3:-3600}
work=${4:-$here/build/fuzz/campaign}
build=$(cd "${FUZZ_BUILD:-$here/build/fuzz}" && pwd)
mkdir -p "$work/corpus/$target" "$work/artifacts/$target"
[ -d "$work/seeds/$target" ] || "$here/scripts/fuzz-seeds.sh" "$build" "$work/seeds" >/dev/null
# Each target's dictionary and longest input (past what its reader takes, a hand-off body's 4094 bytes
# and a version reply's 64 KiB).
dict=
max_len=65536
case $target in
    fuzz_projectfile | fuzz_projectthumbnail) dict=$here/fuzz/projectfile.dict ;;
    fuzz_filterpreset) dict=$here/fuzz/filterpreset.dict max_len=16384 ;;
    fuzz_brushpage) dict=$here/fuzz/brushpage.dict ;;
    fuzz_handoff) max_len=5000 ;;
    fuzz_versioninfo) max_len=70000 ;;
esac
# ASan keeps freed memory (no periodic madvise back to the system): on a busy machine that madvise can
# stall for a minute and pass for a hang.
QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$here/tests/lsan.supp \
    ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1 exec nice -n 10 "$build/fuzz/$target" -runs="$runs" -max_total_time="$seconds" \
    -max_len=$max_len -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 ${dict:+-dict=$dict} ${FUZZ_ARGS:-} \
    -artifact_prefix="$work/artifacts/$target/" "$work/corpus/$target" "$work/seeds/$target" \
    >"$work/$target.log" 2>&1
