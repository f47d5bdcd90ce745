#!/bin/sh
# The main job: set up the machine, build the native preset, install it into a local prefix with
# the default rules, filter the sample news page with the installed vantrel command, then run the
# filtering proxy in the foreground on 127.0.0.1:8118 until Ctrl-C (point a browser at it).
#
#   scripts/main-job.sh [PREFIX] [-- PROXY-SWITCHES...]   PREFIX defaults to out/main-job
#
# VANTREL_MAIN_JOB_PROXY=0 stops after the sample page (no proxy).
#
# VANTREL_BUILD_DIR (default build/native, the preset's folder) and VANTREL_JOBS (default nproc)
# steer the build.
#
# Needs no root once the machine is set up, and changes nothing outside the build tree and PREFIX:
# the installation's registry is the file PREFIX/registry.reg (QUORVANE_REGISTRY points there for
# the run). Prints the report of blocked items and where the filtered page is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=$root/out/main-job
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
  prefix=$1
  shift
fi
[ "${1:-}" = "--" ] && shift
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

if [ -f scripts/setup-debian.sh ]; then
  sh scripts/setup-debian.sh
fi

# VANTREL_BUILD_DIR builds the native preset elsewhere than the preset's own folder.
build_dir=${VANTREL_BUILD_DIR:-$root/build/native}
cmake --preset native -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

QUORVANE_REGISTRY="$prefix/registry.reg"
export QUORVANE_REGISTRY
sh scripts/install-linux.sh "$build_dir" "$prefix" >/dev/null

filtered="$prefix/news.filtered.html"
echo "== vantrel page examples/news.html"
"$prefix/bin/vantrel" page examples/news.html --url http://news.example.com/today/index.html -o "$filtered" 2>&1
echo "== original page: $root/examples/news.html"
echo "== filtered page: $filtered"
echo "== to run vantrel yourself: QUORVANE_REGISTRY=$QUORVANE_REGISTRY $prefix/bin/vantrel --help"

if [ "${VANTREL_MAIN_JOB_PROXY:-1}" = "0" ]; then
  exit 0
fi
echo "== vantrel proxy $* (Ctrl-C stops it)"
echo "   browse through it: chromium --proxy-server=127.0.0.1:8118, or http_proxy=http://127.0.0.1:8118"
echo "   its status page: http://vantrel.proxy/ through the proxy"
exec "$prefix/bin/vantrel" proxy "$@"
