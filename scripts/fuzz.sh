#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for QUILLO_FUZZ_SECONDS (default 60)
# on its seed corpus. New inputs go to build/fuzz/corpus, never into the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${QUILLO_FUZZ_SECONDS:-60}"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLO_FUZZ=ON -DQUILLO_TESTS=OFF -DQUILLO_BENCH=OFF -DQUILLO_WERROR=ON >/dev/null
targets=()
for seeds in tests/fuzz/seeds/*/; do targets+=("$(basename "$seeds")_fuzz"); done
cmake --build build/fuzz --target "${targets[@]}"
status=0
for seeds in tests/fuzz/seeds/*/; do
  name=$(basename "$seeds")
  fuzzer="build/fuzz/tests/fuzz/${name}_fuzz"
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus" build/fuzz/artifacts
  echo "fuzzing $name for ${seconds}s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix=build/fuzz/artifacts/ "$corpus" "$seeds" >"build/fuzz/$name.log" 2>&1; then
    tail -40 "build/fuzz/$name.log"
    echo "FUZZ FAILURE: $name (inputs in build/fuzz/artifacts)"
    status=1
  else
    tail -1 "build/fuzz/$name.log"
  fi
done
exit $status
