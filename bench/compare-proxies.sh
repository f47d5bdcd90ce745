#!/usr/bin/env bash
# vantrel proxy beside Privoxy, side by side in one run, both in front of the same nginx on
# loopback and driven by wrk (all Debian packages, installed here with apt-get when missing):
#
#   bench/compare-proxies.sh [BUILD_DIR] [--rounds N] [--seconds S] [--threads N] [--layout pinned|shared]
#
# nginx serves a 100 KB news page (examples/news.html repeated, with its ad addresses) and a 1 KB
# text response. Each round runs, for nginx straight, Privoxy (Debian's /etc/privoxy/config with only
# its listen address and log directory changed) and `vantrel proxy` (default threads unless
# --threads, the default EasyList rules): the page at 1 connection (latency), the page at 50
# connections (pages/s) and the 1 KB response at 50 connections (req/s). Rounds are interleaved;
# the table gives medians. Everything listens on 127.0.0.1 and is stopped at exit. Not run in CI.
#
# The pinned layout (the default with 8 cores or more) gives wrk and nginx a quarter of the usable
# cores each and the proxies the rest, as a proxy is measured on its own machine: where all three
# share every core, the scheduler's turns between them decide the small-response rate more than the
# proxy does. vantrel's default thread count follows the cores it is given. --layout shared runs
# everything on every core.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/native
rounds=3
seconds=10
vantrel_threads=
layout=
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --threads) vantrel_threads=$2; shift 2 ;;
    --layout) layout=$2; shift 2 ;;
    -h|--help) sed -n '2,18p' "$0"; exit 0 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
[ -x "$build/bin/vantrel" ] || { echo "compare-proxies.sh: no $build/bin/vantrel; build the native preset first" >&2; exit 1; }

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
[ -x /usr/sbin/privoxy ] || need+=(privoxy)
command -v wrk >/dev/null || need+=(wrk)
if [ ${#need[@]} -gt 0 ]; then
  sudo=; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y --no-install-recommends "${need[@]}" >/dev/null
fi
nginx=$(command -v nginx || echo /usr/sbin/nginx)

# Which cores each side runs on.
mapfile -t cores < <(python3 -c 'import os; print("\n".join(map(str, sorted(os.sched_getaffinity(0)))))')
[ -n "$layout" ] || { [ "${#cores[@]}" -ge 8 ] && layout=pinned || layout=shared; }
join_cores() { local IFS=,; echo "$*"; }
case $layout in
  pinned)
    quarter=$(( (${#cores[@]} + 1) / 4 ))
    [ "$quarter" -ge 1 ] && [ "${#cores[@]}" -ge 3 ] || { echo "compare-proxies.sh: too few cores to pin" >&2; exit 1; }
    on_wrk=(taskset -c "$(join_cores "${cores[@]:0:quarter}")")
    on_nginx=(taskset -c "$(join_cores "${cores[@]:quarter:quarter}")")
    on_proxy=(taskset -c "$(join_cores "${cores[@]:2*quarter}")")
    nginx_workers=$quarter; wrk_threads=$quarter ;;
  shared) on_wrk=(); on_nginx=(); on_proxy=(); nginx_workers=auto; wrk_threads=4 ;;
  *) echo "compare-proxies.sh: --layout is pinned or shared" >&2; exit 1 ;;
esac

work=$(mktemp -d /tmp/compare-proxies.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "compare-proxies.sh: nothing listens on port $1" >&2; exit 1
}
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

# The pages, readable by nginx's workers.
chmod 755 "$work"
mkdir -p "$work/www"
python3 - "$top/examples/news.html" "$work/www" <<'PY'
import sys
page = open(sys.argv[1], encoding="utf-8").read()
b, e = page.find('<div id="masthead">'), page.find("</body>")
unit = page[b:e]
out = "<!DOCTYPE html><html><head><title>t</title></head><body>"
while len(out) + len(unit) <= 100 * 1024:
    out += unit
open(sys.argv[2] + "/page.html", "w", encoding="utf-8").write(out + "</body></html>")
open(sys.argv[2] + "/small.txt", "w").write(("0123456789abcdef" * 64)[:1024])
PY

# nginx, the origin.
nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes $nginx_workers;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
  }
}
CONF
"${on_nginx[@]}" "$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

# Privoxy with Debian's default configuration.
privoxy_port=$(free_port)
mkdir -p "$work/privoxy"
sed -e '/^listen-address/d' -e "s|^logdir .*|logdir $work/privoxy|" /etc/privoxy/config > "$work/privoxy/config"
echo "listen-address 127.0.0.1:$privoxy_port" >> "$work/privoxy/config"
"${on_proxy[@]}" /usr/sbin/privoxy --no-daemon "$work/privoxy/config" > "$work/privoxy/out.log" 2>&1 &
pids+=($!)
privoxy_pid=$!
wait_port "$privoxy_port"

# vantrel over an installation of this build with its default rules.
export QUORVANE_REGISTRY=$work/registry.reg XDG_RUNTIME_DIR=$work
"$top/scripts/install-linux.sh" "$build" "$work/prefix" > /dev/null
threads_args=()
[ -n "$vantrel_threads" ] && threads_args=(--threads "$vantrel_threads")
"${on_proxy[@]}" "$work/prefix/bin/vantrel" proxy --listen 127.0.0.1:0 --log "$work/vantrel.log" "${threads_args[@]}" &
pids+=($!)
vantrel_pid=$!
vantrel_port=
for _ in $(seq 1 100); do
  vantrel_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\) with \([0-9]*\) thread.*/\1/p' "$work/vantrel.log" 2>/dev/null | head -n 1 || true)
  [ -n "$vantrel_port" ] && break
  sleep 0.1
done
[ -n "$vantrel_port" ] || { echo "compare-proxies.sh: vantrel did not start:" >&2; cat "$work/vantrel.log" >&2; exit 1; }
vantrel_thread_count=$(sed -n 's/.*listening on .* with \([0-9]*\) thread.*/\1/p' "$work/vantrel.log" | head -n 1)
sleep 1
privoxy_rss=$(rss_kib "$privoxy_pid")
vantrel_rss=$(rss_kib "$vantrel_pid")

# A request through a proxy names the origin in absolute form.
for path in page.html small.txt; do
  cat > "$work/$path.lua" <<LUA
wrk.path = "http://127.0.0.1:$nginx_port/$path"
wrk.headers["Host"] = "127.0.0.1:$nginx_port"
LUA
done
status=$(curl -s -o "$work/through-vantrel.html" -w '%{http_code}' -x "127.0.0.1:$vantrel_port" "http://127.0.0.1:$nginx_port/page.html")
if [ "$status" != 200 ] || cmp -s "$work/through-vantrel.html" "$work/www/page.html"; then
  echo "compare-proxies.sh: the page did not come through vantrel filtered (status $status)" >&2; exit 1
fi
# The first page loads the element-hiding rules, which then stay: vantrel's resident size once it is
# quiet again after it (its quiet-time trim follows a 2 s tick without traffic).
sleep 4
vantrel_rss_page=$(rss_kib "$vantrel_pid")

# wrk's figures in ms (latency) and per second.
to_ms() { awk -v v="$1" 'BEGIN { n = v + 0; if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n += 0; else if (v ~ /s$/) n *= 1000; printf "%.3f", n }'; }
run_wrk() {  # target connections path -> "p50 p99 rate"
  local target=$1 connections=$2 path=$3 port script=() out p50 p99 rate
  case $target in
    direct) port=$nginx_port ;;
    privoxy) port=$privoxy_port; script=(-s "$work/$path.lua") ;;
    vantrel) port=$vantrel_port; script=(-s "$work/$path.lua") ;;
  esac
  local threads=$wrk_threads; [ "$connections" -lt "$threads" ] && threads=$connections
  out=$("${on_wrk[@]}" wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "${script[@]}" "http://127.0.0.1:$port/$path")
  p50=$(echo "$out" | awk '$1 == "50%" {print $2}')
  p99=$(echo "$out" | awk '$1 == "99%" {print $2}')
  rate=$(echo "$out" | awk '/^Requests\/sec/ {print $2}')
  if echo "$out" | grep -q "Non-2xx"; then echo "compare-proxies.sh: $target answered errors for $path:" >&2; echo "$out" >&2; exit 1; fi
  echo "$(to_ms "$p50") $(to_ms "$p99") $rate"
}

declare -A result
for round in $(seq 1 "$rounds"); do
  for target in direct privoxy vantrel; do
    result[$target,latency,$round]=$(run_wrk "$target" 1 page.html)
    result[$target,pages,$round]=$(run_wrk "$target" 50 page.html)
    result[$target,small,$round]=$(run_wrk "$target" 50 small.txt)
    echo "round $round $target: latency ${result[$target,latency,$round]} | pages ${result[$target,pages,$round]} | small ${result[$target,small,$round]}" >&2
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
field() {  # target kind column(1 p50, 2 p99, 3 rate) -> median over rounds
  for round in $(seq 1 "$rounds"); do echo "${result[$1,$2,$round]}" | awk -v c="$3" '{print $c}'; done | median
}
# The added p99 of each round, against nginx straight in the same round.
added_p99() {
  for round in $(seq 1 "$rounds"); do
    paste <(echo "${result[$1,latency,$round]}") <(echo "${result[direct,latency,$round]}") | awk '{printf "%.3f\n", $2 - $5}'
  done | median
}

direct_small=$(field direct small 3)
direct_pages=$(field direct pages 3)
privoxy_pages=$(field privoxy pages 3)
echo
echo "Medians of $rounds interleaved rounds of ${seconds} s each, $layout layout${on_proxy:+ (wrk ${on_wrk[2]}, nginx ${on_nginx[2]}, proxies ${on_proxy[2]})}; load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
printf '| %-28s | %-22s | %-22s | %-26s | %-24s | %-12s |\n' "" "100 KB page, 1 conn: p50 / p99" "added p99" "100 KB pages/s, 50 conns" "1 KB req/s, 50 conns" "RSS: started / 1st page"
printf '|%s|%s|%s|%s|%s|%s|\n' "---" "---" "---" "---" "---" "---"
for target in direct privoxy vantrel; do
  case $target in
    direct) name="nginx, straight"; added="" ; rss="" ;;
    privoxy) name="Privoxy $(dpkg-query -W -f='${Version}' privoxy 2>/dev/null), default config"; added="$(added_p99 privoxy) ms"; rss="$((privoxy_rss / 1024)) MiB" ;;
    vantrel) name="vantrel proxy, $vantrel_thread_count threads"; added="$(added_p99 vantrel) ms"; rss="$((vantrel_rss / 1024)) / $((vantrel_rss_page / 1024)) MiB" ;;
  esac
  pages=$(field "$target" pages 3)
  small=$(field "$target" small 3)
  printf '| %-28s | %-22s | %-22s | %-26s | %-24s | %-12s |\n' "$name" \
    "$(field "$target" latency 1) / $(field "$target" latency 2) ms" "$added" \
    "$pages$( [ "$target" != vantrel ] || awk -v a="$pages" -v b="$privoxy_pages" 'BEGIN { printf " (%.2f x Privoxy)", a / b }')" \
    "$small$( [ "$target" = direct ] || awk -v a="$small" -v b="$direct_small" 'BEGIN { printf " (%.2f of direct)", a / b }')" "$rss"
done
echo
echo "Goals: vantrel's added p99 at most 1 ms; its pages/s at least 3 x Privoxy's; its 1 KB req/s at least 0.8 of direct."
