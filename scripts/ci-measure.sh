#!/usr/bin/env bash
# Measures `make test` as CI runs it: a clean clone of this checkout's HEAD, a few cores only, the compiler
# cache off. Reports configure, build and test wall times, the build's CPU time by phase (compiling the
# libraries, the tests and their support, precompiled headers, resources, linking, the rest) and every
# test's wall and CPU time (with the programs it started), slowest first.
#
#   scripts/ci-measure.sh [folder]       the clone and the reports go to folder (default: a new one in /tmp)
#
# Environment: CPUS (the cores to run on, for taskset; default 0,1), BUSY (that many busy loops on the same
# cores beside the run, default 0), RUNS (test runs after the build, default 1; each must pass), REUSE=1
# (run the tests of the clone already built in folder, without cloning or building), FUZZ (1, the
# default: also CI's fuzz step, the fuzz build and its run over the seeds, timed the same way; 0: not;
# only: that step alone).
set -euo pipefail
source_dir=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
out=${1:-$(mktemp -d /tmp/morvanta-ci.XXXXXX)}
cpus=${CPUS:-0,1}
busy=${BUSY:-0}
runs=${RUNS:-1}
reuse=${REUSE:-0}
fuzz=${FUZZ:-1}
jobs=$(awk -F, '{print NF}' <<<"$cpus")
mkdir -p "$out"
out=$(cd "$out" && pwd)
if [ "$reuse" != 1 ]; then
    rm -rf "$out/clone"
    git clone -q "$source_dir" "$out/clone"
fi

# Every compile and link through a wrapper that logs its CPU time; every test through one that logs its
# wall and CPU time (its children included).
cat >"$out/launch" <<'EOF'
#!/bin/sh
out=unknown; prev=
for a in "$@"; do [ "$prev" = "-o" ] && out=$a; prev=$a; done
t=$(mktemp); /usr/bin/time -f "%U %S" -o "$t" "$@"; rc=$?
echo "$(tail -1 "$t") $out" >>"$MEASURE_DIR/build-cpu.log"; rm -f "$t"; exit $rc
EOF
cat >"$out/run-test" <<'EOF'
#!/bin/sh
t=$(mktemp); start=$(date +%s.%N); /usr/bin/time -f "%U %S" -o "$t" "$@"; rc=$?; end=$(date +%s.%N)
echo "$(basename "$1" _tests)_$2 $(awk "BEGIN {print $end - $start}") $(tail -1 "$t" | awk '{print $1 + $2}') $rc" \
    >>"$MEASURE_DIR/tests.log"
rm -f "$t"; exit $rc
EOF
chmod +x "$out/launch" "$out/run-test"
export MEASURE_DIR=$out CCACHE_DISABLE=1
[ "$reuse" = 1 ] || rm -f "$out/build-cpu.log"
rm -f "$out/tests.log"

loops=()
for ((i = 0; i < busy; ++i)); do
    taskset -c "$cpus" sh -c 'while :; do :; done' &
    loops+=($!)
done
stop_loops() { for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap stop_loops EXIT

cd "$out/clone"
now() { date +%s.%N; }
since() { awk "BEGIN {printf \"%.0f\", $(now) - $1}"; }

# CI's fuzz step (`make fuzz-check`): the clang build of every fuzz target, then each over its seeds.
measure_fuzz() {
    local t0 t1 t2 configured built checked status=0
    t0=$(now)
    taskset -c "$cpus" cmake --preset fuzz >"$out/fuzz-configure.log"
    configured=$(since "$t0")
    t1=$(now)
    /usr/bin/time -f "%U %S" -o "$out/fuzz-build-time" taskset -c "$cpus" cmake --build --preset fuzz -j "$jobs" \
        --target fuzz_all >"$out/fuzz-build.log" || status=1
    built=$(since "$t1")
    t2=$(now)
    taskset -c "$cpus" scripts/fuzz-check.sh build/fuzz >"$out/fuzz-check.log" 2>&1 || status=1
    checked=$(since "$t2")
    echo "fuzz step: configure $configured s, build $built s ($(awk '{printf "%.1f", ($1 + $2) / 60}' \
        "$out/fuzz-build-time") CPU minutes), seed runs $checked s; $([ $status = 0 ] && echo passed || echo FAILED)"
    cat "$out/fuzz-check.log"
    return $status
}
if [ "$fuzz" = only ]; then
    measure_fuzz
    exit $?
fi
configured=0
built=0
if [ "$reuse" != 1 ]; then
    t0=$(now)
    taskset -c "$cpus" cmake --preset test -DCMAKE_CXX_COMPILER_LAUNCHER="$out/launch" -DCMAKE_C_COMPILER_LAUNCHER="$out/launch" \
        -DCMAKE_CXX_LINKER_LAUNCHER="$out/launch" -DCMAKE_CROSSCOMPILING_EMULATOR="$out/run-test" >"$out/configure.log"
    configured=$(since "$t0")
    t1=$(now)
    /usr/bin/time -f "%U %S" -o "$out/build-time" taskset -c "$cpus" cmake --build --preset test -j "$jobs" >"$out/build.log"
    built=$(since "$t1")
fi
status=0
first=0
for ((run = 1; run <= runs; ++run)); do
    rm -f "$out/tests.log"
    s=$(now)
    if ! taskset -c "$cpus" ctest --preset test -j "$jobs" >"$out/ctest-$run.log" 2>&1; then status=1; fi
    wall=$(since "$s")
    [ "$run" = 1 ] && first=$wall
    echo "test run $run: $wall s, $(awk '$4 != 0' "$out/tests.log" | wc -l) of $(wc -l <"$out/tests.log") tests failed"
    cp "$out/tests.log" "$out/tests-$run.log"
done
if [ "$reuse" != 1 ]; then
    echo "configure $configured s, build $built s ($(awk '{printf "%.1f", ($1 + $2) / 60}' "$out/build-time") CPU minutes" \
         "with make and the rest), configure to the last test of the first run $((configured + built + first)) s"
    echo "build CPU by phase:"
    awk '{
        cpu = $1 + $2; o = $3; k = "other";
        if (o ~ /cmake_pch/) k = "precompiled headers";
        else if (o ~ /qrc_|\.rcc\//) k = "resources";
        else if (o ~ /^src\// && o ~ /\.o$/) k = "libraries: compile";
        else if (o ~ /^tests\// && o ~ /(support|TestRegistry|TestMain)/) k = "tests: support and runners";
        else if (o ~ /^tests\// && o ~ /mocs_compilation/) k = "tests: moc";
        else if (o ~ /^tests\// && o ~ /\.o$/) k = "tests: compile";
        else if (o !~ /\.o$/) k = "link";
        sum[k] += cpu; n[k]++; total += cpu
    } END {
        for (k in sum) printf "  %-28s %4d steps %7.1f CPU min\n", k, n[k], sum[k] / 60;
        printf "  %-28s %17.1f CPU min\n", "compile and link", total / 60
    }' "$out/build-cpu.log"
fi
echo "slowest tests (wall s, CPU s) of the last run:"
sort -k2 -n -r "$out/tests.log" | head -20 | awk '{printf "  %-40s %7.1f %7.1f%s\n", $1, $2, $3, ($4 == 0 ? "" : "  FAILED")}'
if [ "$fuzz" = 1 ] && [ "$reuse" != 1 ]; then
    measure_fuzz || status=1
fi
exit $status
