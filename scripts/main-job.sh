#!/bin/sh
# The main job: set up the machine, build the native preset, install it into a local prefix with
# the default rules, and filter the sample news page with the installed vantrel command.
#
#   scripts/main-job.sh [PREFIX]        PREFIX defaults to out/main-job in the source tree
#
# Needs no root once the machine is set up, and changes nothing outside the build tree and PREFIX:
# the installation's registry is the file PREFIX/registry.reg (QUORVANE_REGISTRY points there for
# the run). Prints the report of blocked items and where the filtered page is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=${1:-$root/out/main-job}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

if [ -f scripts/setup-debian.sh ]; then
  sh scripts/setup-debian.sh
fi

if [ -f CMakePresets.json ]; then
  cmake --preset native >/dev/null
  cmake --build --preset native
  build_dir=$(cmake --preset native 2>/dev/null | sed -n 's/^-- Build files have been written to: //p')
else
  build_dir=$root/out/build-native
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j 4
fi
[ -n "$build_dir" ] || { echo "main-job.sh: cannot tell the native preset's build directory" >&2; exit 1; }

QUORVANE_REGISTRY="$prefix/registry.reg"
export QUORVANE_REGISTRY
sh scripts/install-linux.sh "$build_dir" "$prefix" >/dev/null

filtered="$prefix/news.filtered.html"
echo "== vantrel page examples/news.html"
"$prefix/bin/vantrel" page examples/news.html --url http://news.example.com/today/index.html -o "$filtered" 2>&1
echo "== original page: $root/examples/news.html"
echo "== filtered page: $filtered"
echo "== to run vantrel yourself: QUORVANE_REGISTRY=$QUORVANE_REGISTRY $prefix/bin/vantrel --help"
