#!/usr/bin/env bash
# Reliability checks beyond .ci/run: builds the fuzz targets with clang and runs
# each for a bounded time from its seed corpus; any crash, sanitizer report or
# difference from the model fails the script; then the long-labelled tests.
#
# Settings, from the environment:
#   FUZZ_SECONDS  how long each fuzz target runs (default 60)
#   LONG_TESTS    1 (the default): build and run the long-labelled tests too;
#                 0: leave them out, for a caller whose test run has them
#                 (.ci/run: the README's test command runs every test)
#
# apt packages: cmake make clang libclang-rt-14-dev
#   (and for the long tests: g++ libgtest-dev; the fault tests run by the
#   normal run need strace and util-linux for setpriv)
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${FUZZ_SECONDS:-60}
long_tests=${LONG_TESTS:-1}

echo "== fuzz targets (clang, libFuzzer, address + undefined)"
cmake -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEBULO_FUZZ=ON -DZEBULO_TESTS=OFF -DZEBULO_WERROR=ON >/dev/null
cmake --build build-fuzz -j 4 --target convert_fuzz arguments_fuzz

for target in convert arguments; do
    echo "== ${target}_fuzz for ${fuzz_seconds} s"
    # New inputs go to a scratch folder; the seed corpus in the tree stays as it is.
    found=$(mktemp -d)
    log="build-fuzz/${target}.log"
    set +e
    build-fuzz/tests/fuzz/${target}_fuzz -max_total_time="$fuzz_seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -dict="tests/fuzz/${target}.dict" \
        -artifact_prefix="build-fuzz/${target}-" "$found" "tests/fuzz/corpus/${target}" >"$log" 2>&1
    status=$?
    set -e
    rm -rf "$found"
    grep -E '^(Done [0-9]+ runs|stat::number_of_executed_units|stat::new_units_added)' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log"
        echo "${target}_fuzz failed (status $status); the input is in build-fuzz/${target}-*"
        exit 1
    fi
done

if [ "$long_tests" = 1 ]; then
    echo "== long tests"
    cmake -B build-long -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-long -j 4
    ctest --test-dir build-long -L long --output-on-failure --no-tests=error
else
    echo "== long tests: left to the caller (LONG_TESTS=$long_tests)"
fi
