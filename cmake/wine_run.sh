#!/usr/bin/env bash
# Runs a Windows test program under wine: wine_run.sh PROGRAM.exe [ARGS...]
# The wine prefix lives in the build tree (bin/../wine/prefix) and is made
# once, on first use; WINEPREFIX overrides it. wine_run.sh --prepare
# PROGRAM.exe only makes the prefix (the build does that, so that test
# discovery does not wait for it).
set -euo pipefail
prepare_only=0
if [ "${1:-}" = "--prepare" ]; then
  prepare_only=1
  shift
fi
program=$1
shift

build_dir=$(cd "$(dirname "$program")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$build_dir/wine/prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs while the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

# PE32+ (x86-64) programs take the 64-bit loader; PE32 ones the 32-bit one.
pe_offset=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
machine=$(od -An -t x2 -j $((pe_offset + 4)) -N 2 "$program" | tr -d ' ')
case "$machine" in
  8664) loader=/usr/lib/wine/wine64 ;;
  014c) loader=/usr/lib/wine/wine ;;
  *) echo "wine_run.sh: $program is no Windows program for x86 (machine $machine)" >&2; exit 1 ;;
esac
if [ ! -x "$loader" ]; then
  echo "wine_run.sh: $loader is missing (packages wine, wine64, wine32)" >&2
  exit 1
fi
export WINELOADER=$loader
wineserver=/usr/lib/wine/wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64

mkdir -p "$(dirname "$WINEPREFIX")"
(
  flock 9
  if [ ! -e "$WINEPREFIX/.dorodurur-ready" ]; then
    "$loader" wineboot -i >/dev/null 2>&1
    "$wineserver" -w
    touch "$WINEPREFIX/.dorodurur-ready"
  fi
) 9>"$WINEPREFIX.lock"

[ "$prepare_only" -eq 1 ] && exit 0

# The C runtime writes CR LF; ctest and its test discovery read LF lines.
"$loader" "$program" "$@" | tr -d '\r'
