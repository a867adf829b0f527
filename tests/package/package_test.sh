#!/usr/bin/env bash
# package_test.sh CPACK BUILD_DIR SCRATCH VERSION LSAN_SUPPRESSIONS
# Makes the .deb of BUILD_DIR, unpacks it with dpkg -x into SCRATCH/root and checks it as
# an installed system would see it. Every check runs; each failure is named, and the status
# is 1 when any failed.
set -uo pipefail

cpack=$1 build=$2 scratch=$3 version=$4 lsan_supp=$5
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
need() { # FILE: it must be a regular, non-empty file
  [ -s "$1" ] && [ -f "$1" ] || fail "missing or empty: ${1#"$root"}"
}

rm -rf "$scratch"
mkdir -p "$scratch/out"
root=$scratch/root

# Made from the build as it is: nothing is compiled for the package.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB)"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quillo ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the project's is $version"
[ "$(field Section)" = utils ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
echo "Depends: $depends"
# dpkg-shlibdeps ran: the libraries the programs link are there, with versions.
dependency_names=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in libgtk-3-0 libglib2.0-0 libexpat1 libx11-6 libxtst6 libstdc++6 libc6 hicolor-icon-theme; do
  grep -qxF "$lib" <<<"$dependency_names" || fail "Depends lacks $lib"
done

dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x" >&2; exit 1; }
usr=$root/usr

# Both programs run from the unpacked tree without a display and without touching the
# user's folders: a scratch home and runtime folder must stay empty.
home=$scratch/home run=$scratch/run
mkdir -p "$home" && mkdir -m 0700 -p "$run"
for prog in quillo quilloctl; do
  out=$(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "$usr/bin/$prog" --version 2>"$scratch/$prog.err")
  status=$?
  [ $status -eq 0 ] || fail "$prog --version: status $status: $(cat "$scratch/$prog.err")"
  [ "$out" = "$prog $version" ] || fail "$prog --version printed '$out'"
  [ ! -s "$scratch/$prog.err" ] || fail "$prog --version wrote to standard error: $(cat "$scratch/$prog.err")"
  help=$(env -i PATH=/usr/bin:/bin HOME="$home" "$usr/bin/$prog" --help 2>&1)
  grep -q -- "--version" <<<"$help" || fail "$prog --help does not list --version"
done
left=$(find "$home" "$run" -mindepth 1)
[ -z "$left" ] || fail "--version left files: $left"

# The data the program reads, beside it as ../share/quillo.
data=$usr/share/quillo
need "$data/sets/Examples.kvo"
[ ! -e "$data/sets/src" ] || fail "the sets' source lists were installed"
need "$data/help/index.html"
need "$data/help/keys.html"
need "$data/sounds/pop.wav"
for state in enabled disabled; do
  need "$data/icons/quillo-$state.svg"
  need "$data/icons/quillo-$state-16.png"
done

# The unpacked quillo finds its data there: its first run makes the included examples the
# library. A mark in the unpacked examples tells them from the source tree's copy, which a
# build that is not installed falls back to.
first_run() {
  command -v Xvfb >/dev/null || { echo "note: no Xvfb, the first run is not tried"; return; }
  sed -i 's/e="by the way"/e="by the way (packaged)"/' "$data/sets/Examples.kvo"
  local home=$scratch/first-run run=$scratch/first-run-run display="" xvfb quillo fd
  mkdir -p "$home" && mkdir -m 0700 -p "$run"
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -noreset -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
  xvfb=$!
  read -r -t 10 -u "$fd" display
  exec {fd}>&-
  [ -n "$display" ] || { fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"; kill "$xvfb"; return; }
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$run" DISPLAY=":$display" \
    NO_AT_BRIDGE=1 ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0" \
    "$usr/bin/quillo" --systray >"$scratch/quillo.out" 2>"$scratch/quillo.err" &
  quillo=$!
  local library=$home/.config/quillo/abbreviations.kvo
  for _ in $(seq 100); do
    grep -qs "by the way (packaged)" "$library" && break
    kill -0 "$quillo" 2>/dev/null || break
    sleep 0.2
  done
  grep -qs "by the way (packaged)" "$library" ||
    fail "the unpacked quillo did not take its included examples: $(cat "$scratch/quillo.err")"
  kill -TERM "$quillo" 2>/dev/null
  for _ in $(seq 100); do kill -0 "$quillo" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$quillo" 2>/dev/null && { fail "quillo did not stop on SIGTERM"; kill -KILL "$quillo"; }
  wait "$quillo"
  local status=$?
  [ $status -eq 0 ] || fail "quillo ended with $status after SIGTERM: $(tail -20 "$scratch/quillo.err")"
  kill -TERM "$xvfb"
  wait "$xvfb" 2>/dev/null
}
first_run

# The menu entry, validated as desktops read it.
desktop=$usr/share/applications/quillo.desktop
need "$desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate quillo.desktop"
grep -qx "Exec=quillo" "$desktop" || fail "quillo.desktop: Exec is not quillo"
grep -qx "Icon=quillo" "$desktop" || fail "quillo.desktop: Icon is not quillo"

# The software-centre entry: valid, launching that menu entry, and telling of this release.
metainfo=$usr/share/metainfo/io.github.quillo.Quillo.metainfo.xml
need "$metainfo"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --strict "$metainfo" >"$scratch/appstream.log" 2>&1 ||
    fail "appstreamcli validate: $(cat "$scratch/appstream.log")"
else
  echo "note: appstreamcli missing, metainfo not validated"
fi
grep -q '<launchable type="desktop-id">quillo.desktop</launchable>' "$metainfo" ||
  fail "metainfo does not launch quillo.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"

# Manual pages: present, of this version, and free of roff warnings.
for page in quillo quilloctl; do
  man=$usr/share/man/man1/$page.1.gz
  need "$man"
  text=$(gzip -dc "$man") || fail "$page.1.gz is not gzip"
  grep -q "\"Quillo $version\"" <<<"$text" || fail "$page.1 does not name version $version"
  warnings=$(groff -man -ww -z -Tutf8 <<<"$text" 2>&1)
  [ -z "$warnings" ] || fail "$page.1: $warnings"
  # Every switch the program's --help names is explained on its page.
  for sw in $(env -i PATH=/usr/bin:/bin "$usr/bin/$page" --help 2>/dev/null |
    grep -oE '(^|[[:space:][|])--[a-z][a-z-]*' | grep -oE -- '--[a-z-]+' | sort -u); do
    grep -qF -- "$(sed 's/-/\\-/g' <<<"$sw")" <<<"$text" || fail "$page.1 does not explain $sw"
  done
done

# Theme icons named after the program, at the sizes their folders promise.
icons=$usr/share/icons/hicolor
need "$icons/scalable/apps/quillo.svg"
for size in 16 22 24 32 48; do
  png=$icons/${size}x$size/apps/quillo.png
  need "$png"
  if command -v identify >/dev/null && [ -f "$png" ]; then
    got=$(identify -format '%wx%h' "$png" 2>/dev/null)
    [ "$got" = "${size}x$size" ] || fail "$png is $got"
  fi
done

# Nothing else of the build tree (tests, benchmarks, libraries) is in the package.
stray=$(cd "$root" && find . -type f | grep -Ev '^\./usr/(bin/quillo|bin/quilloctl|share/(quillo|applications|metainfo|man/man1|icons/hicolor)/)')
[ -z "$stray" ] || fail "unexpected files in the package: $stray"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
# The unpacked programs are large (sanitizer builds); the log and the .deb stay for a look.
rm -rf "$root"
echo "package checks passed"
