#!/usr/bin/env bash
# Sets up (packages, configure, build) and runs Quillo. Arguments go to the program.
# Needs root (or sudo) only when Debian packages are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLO_TESTS=OFF -DQUILLO_BENCH=OFF >/dev/null
cmake --build build/release --target quillo quilloctl
exec ./build/release/quillo "$@"
