#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh [--prefix DIR] program [args...]
# One 32-bit prefix per build tree, made on first use (under a lock, as CTest starts programs in
# parallel); Wine's own messages are silenced.
set -e
if [ "$1" = "--prefix" ]; then
  prefix=$2
  shift 2
else
  prefix=${VANTREL_WINEPREFIX:-$(cd "$(dirname "$1")/.." && pwd)/wine-prefix}
fi
export WINEPREFIX="$prefix"
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/.vantrel-ready" ]; then
  mkdir -p "$prefix"
  (
    flock 9
    if [ ! -f "$prefix/.vantrel-ready" ]; then
      wineboot -i >/dev/null 2>&1 || true
      wineserver -w
      touch "$prefix/.vantrel-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
