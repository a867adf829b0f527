#!/usr/bin/env bash
# Makes the Debian package: missing build packages, a Release build without tests or
# benchmarks (so dpkg-shlibdeps finds only the libraries the program needs), and cpack.
# The .deb lands in build/package; install it with: sudo apt install ./build/package/quillo_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --run
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_TESTS=OFF \
  -DQUILLO_BENCH=OFF -DQUILLO_SANITIZE=OFF -DQUILLO_FUZZ=OFF >/dev/null
# Everything the install takes: the programs and the compressed manual pages.
cmake --build build/package
(cd build/package && cpack -G DEB)
ls build/package/quillo_*.deb
