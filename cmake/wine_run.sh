#!/usr/bin/env bash
# Runs Windows test programs under wine.
#   wine_run.sh PROGRAM.exe [ARGS...]   runs one; WINEPREFIX names the prefix,
#                                       else bin/../wine/prefix of the build
#   wine_run.sh --prepare [--i386] PREFIX...
#                                       makes the prefixes that are missing;
#                                       --i386 first checks that 32-bit
#                                       programs start at all
#   wine_run.sh --stop PREFIX...        ends their wine servers
# A prefix takes minutes to make when its 32-bit half runs emulated: the
# first one is made by wineboot, the others are copies of it. Each prefix's
# wine server outlives its programs for a while (WINE_KEEP_SERVER seconds),
# so the next program does not pay the session's start-up again.
set -euo pipefail

export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer dialogs while a prefix is made, and no debugger
# that waits on a program that crashed.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}
keep_server=${WINE_KEEP_SERVER:-120}
wine32=/usr/lib/wine/wine
wine64=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
[ -x /usr/lib/wine/wineserver64 ] && wineserver=/usr/lib/wine/wineserver64

say() { echo "wine_run.sh: $*" >&2; }

# The 64-bit loader makes the prefix, whatever the programs: the window
# tests' 64-bit helper and the 32-bit program share one prefix and server.
make_prefix() {
  local prefix=$1 template=${2:-}
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    [ -e "$prefix/.dorodurur-ready" ] && exit 0
    rm -rf "$prefix"
    if [ -n "$template" ] && [ -e "$template/.dorodurur-ready" ]; then
      cp -a "$template" "$prefix"
    else
      WINEPREFIX=$prefix "$wine64" wineboot -i >/dev/null 2>&1
      WINEPREFIX=$prefix "$wineserver" -w
      touch "$prefix/.dorodurur-ready"
    fi
  ) 9>"$prefix.lock"
}

case "${1:-}" in
  --prepare)
    shift
    if [ "${1:-}" = "--i386" ]; then
      shift
      if ! "$wine32" --version >/dev/null 2>&1; then
        say "32-bit programs do not start on this machine ($wine32: $("$wine32" --version 2>&1 | tail -n 1))"
        say "scripts/i386-mode lets the kernel run them through qemu-user where it cannot itself"
        exit 1
      fi
    fi
    first=$1
    started=$SECONDS
    make_prefix "$first"
    for prefix in "${@:2}"; do make_prefix "$prefix" "$first"; done
    echo "wine prefixes ready in $((SECONDS - started)) s: $*"
    exit 0
    ;;
  --stop)
    shift
    for prefix in "$@"; do WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true; done
    exit 0
    ;;
esac

program=$1
shift
build_dir=$(cd "$(dirname "$program")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$build_dir/wine/prefix}

# PE32+ (x86-64) programs take the 64-bit loader; PE32 ones the 32-bit one.
pe_offset=$(od -An -t u4 -j 60 -N 4 "$program" | tr -d ' ')
machine=$(od -An -t x2 -j $((pe_offset + 4)) -N 2 "$program" | tr -d ' ')
case "$machine" in
  8664) loader=$wine64 ;;
  014c) loader=$wine32 ;;
  *) say "$program is no Windows program for x86 (machine $machine)"; exit 1 ;;
esac
if [ ! -x "$loader" ]; then
  say "$loader is missing (packages wine, wine64, wine32)"
  exit 1
fi
export WINELOADER=$loader

make_prefix "$WINEPREFIX"
# Starts the prefix's server if none runs, else leaves the running one be;
# then a native no-op program, which starts the session's services (they
# live as long as the server) if they are not running yet. Neither may hold
# a caller's output: a caller reading it to its end would wait for the
# server's, seen as a test that passed hanging until its time-out while
# another test kept the server busy. Under a lock, so that no program of a
# test starts the services first, with the test's output as theirs. The
# server and the services outlive the lock, so they must not hold it: the
# lock's descriptor is closed for them.
(
  flock 9
  "$wineserver" -p"$keep_server" </dev/null >/dev/null 2>&1 9>&- || true
  WINELOADER=$wine64 "$wine64" hostname.exe </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$WINEPREFIX.session.lock"

# The C runtime writes CR LF; ctest and its test discovery read LF lines.
"$loader" "$program" "$@" | tr -d '\r'
