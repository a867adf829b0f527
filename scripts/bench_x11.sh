#!/usr/bin/env bash
# Measures typing into a GTK text field through the X11 injector under a private Xvfb:
# ASCII against characters without a key, next to the raw XTEST rate; then the quillo
# program itself, from the deciding key to the whole replacement in the field, short and long
# replacements, typed and pasted through the clipboard. Builds without
# sanitizers into build/bench-x11 (with the tests, which hold the test field). Arguments go to both benchmarks (--benchmark_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench-x11 -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLO_TESTS=ON -DQUILLO_BENCH=ON >/dev/null
cmake --build build/bench-x11 --target x11_inject_bench x11_expand_bench quillo quillo_test_field

# Xvfb writes the display number back once it holds it (-displayfd); a number another
# server holds makes it exit, and the next one is tried.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 90 189); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  fifo=$(mktemp -u) && mkfifo "$fifo"
  Xvfb ":$n" -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$fifo" 2>/dev/null &
  xvfb_pid=$!
  got=$(timeout 20 head -n1 "$fifo" || true)
  rm -f "$fifo"
  if [ "$got" = "$n" ]; then
    export DISPLAY=":$n"
    break
  fi
  wait "$xvfb_pid" 2>/dev/null || true
  xvfb_pid=""
done
[ -n "$xvfb_pid" ] || { echo "no free display for Xvfb" >&2; exit 1; }
unset XDG_SESSION_TYPE
./build/bench-x11/bench/x11_inject_bench "$@"
./build/bench-x11/bench/x11_expand_bench "$@"
