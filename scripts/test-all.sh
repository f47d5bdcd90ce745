#!/bin/sh
# Sets the machine up, then configures, builds and tests every preset in turn, stopping at the first
# failure. Usage: scripts/test-all.sh [--no-setup] [preset...]   (default: all four presets)
# VANTREL_JOBS sets the parallel jobs of builds and tests (default: nproc).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

setup=1
if [ "${1:-}" = "--no-setup" ]; then
  setup=0
  shift
fi
presets=${*:-"native native-asan native-tsan win32"}
jobs=${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}

if [ "$setup" -eq 1 ]; then
  "$root/scripts/setup-debian.sh"
fi

summary=""
started=$(date +%s)
for preset in $presets; do
  begin=$(date +%s)
  echo "=== $preset: configure"
  if ! cmake --preset "$preset"; then
    echo "=== $preset: configure FAILED"
    exit 1
  fi
  echo "=== $preset: build"
  if ! cmake --build --preset "$preset" -j "$jobs"; then
    echo "=== $preset: build FAILED"
    exit 1
  fi
  echo "=== $preset: test"
  if ! ctest --preset "$preset" -j "$jobs" --output-on-failure; then
    echo "=== $preset: tests FAILED"
    exit 1
  fi
  summary="$summary
  $preset: passed in $(( $(date +%s) - begin )) s"
done

echo "=== summary$summary
  all presets passed in $(( $(date +%s) - started )) s"
