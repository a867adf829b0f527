#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs every test, under AddressSanitizer and
# UndefinedBehaviorSanitizer, with warnings as errors, and fuzzes each file reader briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# Line tables are all the sanitizers' reports need, and they build much faster than full
# debug information. The benchmarks are built without sanitizers, for figures (README).
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DQUILLO_BENCH=OFF \
  -DQUILLO_SANITIZE=ON -DQUILLO_WERROR=ON >/dev/null
cmake --build build/test
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Ten seconds per reader keeps the whole run short; scripts/fuzz.sh alone fuzzes longer.
QUILLO_FUZZ_SECONDS="${QUILLO_FUZZ_SECONDS:-10}" bash scripts/fuzz.sh
ctest --test-dir build/test --output-on-failure -j"$(nproc)"
