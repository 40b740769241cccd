#!/usr/bin/env bash
# Sets everything up and runs the whole test suite:
#   1. the full suite (display tests under Xvfb) in a Release build, and the benchmarks briefly;
#   2. the tests that need no display under ThreadSanitizer;
#   3. everything under AddressSanitizer + UndefinedBehaviorSanitizer (display tests under Xvfb),
#      then a 60 s monkey soak of the real editor;
#   4. every fuzz target replayed over its committed corpus (clang, libFuzzer).
# Each stage has its own build folder under build/, reused by the next run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

stamp() { date +%s; }
elapsed() { echo "$(( $(stamp) - $1 )) s"; }
t0=$(stamp)
scripts/setup.sh
echo "== setup took $(elapsed "$t0")"

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Stage 1: everything.
t=$(stamp)
scripts/build.sh release -DCMAKE_BUILD_TYPE=Release
echo "== release build took $(elapsed "$t")"
t=$(stamp)
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" ctest --test-dir build/release -j "$jobs" --timeout 300
if [[ -x build/release/karvell_benchmarks ]]; then
    build/release/karvell_benchmarks --benchmark_min_time=0.01 > build/release/benchmarks.txt 2>&1 \
        || { cat build/release/benchmarks.txt; echo "benchmarks failed"; exit 1; }
    echo "benchmarks ran: build/release/benchmarks.txt"
fi
# The start benchmark, briefly (run it by hand for 9 starts of each and 10 s idle).
if [[ -x build/release/karvell_start_reference ]]; then
    Tests/Benchmarks/StartBenchmark.sh --runs 2 --idle-seconds 2 > build/release/start-benchmark.txt 2>&1 \
        || { cat build/release/start-benchmark.txt; echo "start benchmark failed"; exit 1; }
    cat build/release/start-benchmark.txt
fi
echo "== release tests took $(elapsed "$t")"

# Stages 2 and 3: the headless suite under each sanitizer.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=1 abort_on_error=1 strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
for san in tsan asan; do
    t=$(stamp)
    option=KARVELL_$(echo "$san" | tr a-z A-Z)
    # AddressSanitizer also covers the user interface and the editor itself.
    gui=OFF
    [[ $san == asan ]] && gui=ON
    # -O1 -g1: quick to build, still fast to run, and reports keep file and line.
    scripts/build.sh "$san" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
        -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DKARVELL_GUI=$gui -DKARVELL_BENCHMARKS=OFF -D"$option"=ON
    ctest --test-dir "build/$san" -j "$jobs" --timeout 600 -LE display
    if [[ $gui == ON ]]; then
        # The X11 and font libraries keep memory for the life of a display
        # connection, some of it in libraries unloaded before the leak check
        # runs, where it cannot be told apart: leaks are checked headless only.
        ASAN_OPTIONS="$ASAN_OPTIONS detect_leaks=0" xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" \
            ctest --test-dir "build/$san" -j "$jobs" --timeout 600 -L display
        # A minute of random input on the real editor; a fixed seed replays the same actions.
        soak=$(stamp)
        scripts/monkey-soak.sh "build/$san/karvell-mk2-editor" 60 20261213
        echo "== monkey soak took $(elapsed "$soak")"
    fi
    echo "== $san build and tests took $(elapsed "$t")"
done

# Stage 4: fuzz targets replay their corpus so they never rot.
if compgen -G "Tests/Fuzz/*.cpp" >/dev/null; then
    t=$(stamp)
    CC=clang CXX=clang++ scripts/build.sh fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKARVELL_GUI=OFF -DKARVELL_FUZZ=ON -DKARVELL_BENCHMARKS=OFF
    replayed=0
    for source in Tests/Fuzz/*.cpp; do
        name=$(basename "$source" .cpp)
        corpus="Tests/Fuzz/corpus/$name"
        [[ -d "$corpus" ]] || { echo "fuzz target $name has no corpus folder $corpus"; exit 1; }
        "build/fuzz/$name" "$corpus"/* >"build/fuzz/$name.log" 2>&1 \
            || { tail -40 "build/fuzz/$name.log"; echo "fuzz replay of $name failed"; exit 1; }
        replayed=$((replayed + 1))
    done
    echo "== fuzz replay of $replayed targets took $(elapsed "$t")"
fi

echo "== whole test command took $(elapsed "$t0")"
