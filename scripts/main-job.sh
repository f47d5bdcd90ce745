#!/bin/sh
# The main job: set up the machine, build the native preset, install it into a local prefix with
# the default rules, filter the sample news page with the installed vantrel command, show a request
# through the installed proxy, and end. With --keep-running the proxy stays in the foreground on
# 127.0.0.1:8118 until Ctrl-C (point a browser at it).
#
#   scripts/main-job.sh [PREFIX] [--keep-running [-- PROXY-SWITCHES...]]   PREFIX defaults to out/main-job
#
# VANTREL_BUILD_DIR (default build/native, the preset's folder) and VANTREL_JOBS (default nproc)
# steer the build.
#
# Needs no root once the machine is set up, and changes nothing outside the build tree and PREFIX:
# the installation's registry is the file PREFIX/share/vantrel/registry.reg (QUORVANE_REGISTRY
# points there for the run). Prints the report of blocked items and where the filtered page is.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
prefix=$root/out/main-job
if [ $# -gt 0 ] && [ "$1" != "--" ] && [ "$1" != "--keep-running" ]; then
  prefix=$1
  shift
fi
keep_running=0
if [ "${1:-}" = "--keep-running" ]; then
  keep_running=1
  shift
fi
[ "${1:-}" = "--" ] && shift
if [ $# -gt 0 ] && [ $keep_running = 0 ]; then
  echo "usage: $0 [PREFIX] [--keep-running [-- PROXY-SWITCHES...]]" >&2
  exit 2
fi
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)

if [ -f scripts/setup-debian.sh ]; then
  sh scripts/setup-debian.sh
fi

# VANTREL_BUILD_DIR builds the native preset elsewhere than the preset's own folder.
build_dir=${VANTREL_BUILD_DIR:-$root/build/native}
cmake --preset native -B "$build_dir" >/dev/null
cmake --build "$build_dir" -j "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}"

QUORVANE_REGISTRY="$prefix/share/vantrel/registry.reg"
export QUORVANE_REGISTRY
sh scripts/install-linux.sh "$build_dir" "$prefix" >/dev/null

filtered="$prefix/news.filtered.html"
echo "== vantrel page examples/news.html"
"$prefix/bin/vantrel" page examples/news.html --url http://news.example.com/today/index.html -o "$filtered" 2>&1
echo "== original page: $root/examples/news.html"
echo "== filtered page: $filtered"
echo "== to run vantrel yourself: $prefix/bin/vantrel --help (it finds its installation by itself)"

if [ $keep_running = 1 ]; then
  echo "== vantrel proxy $* (Ctrl-C stops it)"
  echo "   browse through it: chromium --proxy-server=127.0.0.1:8118, or http_proxy=http://127.0.0.1:8118"
  echo "   its status page: http://vantrel.proxy/ through the proxy"
  exec "$prefix/bin/vantrel" proxy "$@"
fi

# The proxy, briefly, on a port of its own choosing, with one ad image asked for through it.
log="$prefix/proxy-demo.log"
"$prefix/bin/vantrel" proxy --listen 127.0.0.1:0 --log "$log" 2>"$prefix/proxy-demo.err" &
proxy_pid=$!
trap 'kill $proxy_pid 2>/dev/null || true' EXIT
port=
i=0
while [ $i -lt 100 ] && [ -z "$port" ]; do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$prefix/proxy-demo.err" "$log" 2>/dev/null | head -n 1)
  [ -n "$port" ] || sleep 0.1
  i=$((i + 1))
done
if [ -n "$port" ]; then
  echo "== through the proxy (127.0.0.1:$port): an ad image of the sample page"
  printf 'GET http://ads.example.net/banner-468x60.gif HTTP/1.1\r\nHost: ads.example.net\r\nConnection: close\r\n\r\n' |
    timeout 10 python3 -c '
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10)
s.sendall(sys.stdin.buffer.read())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk: break
    data += chunk
head = data.split(b"\r\n", 1)[0].decode("latin-1")
print(head, "-", "blocked: the filter module answered with its transparent image" if b"GIF89a" in data else "not blocked")
' "$port" || echo "   (no answer)"
fi
kill $proxy_pid 2>/dev/null || true
wait $proxy_pid 2>/dev/null || true
trap - EXIT
echo "== done. 'scripts/main-job.sh --keep-running' leaves the proxy running on 127.0.0.1:8118."
