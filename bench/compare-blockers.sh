#!/bin/sh
# The test site of tests/data/testsite read by a browser four ways, side by side in one run:
#   none      Chromium, no filter (through a plain tunnel)
#   vantrel   Chromium through `vantrel proxy --inspect-tls` with the installed default rules
#   privoxy   Chromium through Privoxy with Debian's default configuration
#   ublock    Firefox ESR with uBlock Origin (Debian's webext-ublock-origin-firefox), default lists
# and prints, for each, the requests that reached ad servers and trackers, the ad elements left
# visible, the ads that painted themselves, the content lost and what the pages' scripts threw.
#
#   bench/compare-blockers.sh [BUILD_DIR]      (default build/native; needs root for apt-get and port 443)
#
# Every host of the site is served by one local origin on 127.0.0.1 (port 443, forwarded by socat):
# the browsers reach it through proxies that map each name to 127.0.0.1, so nothing leaves the machine.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/native}" && pwd)
site="$root/tests/data/testsite"

need=""
for pkg in chromium firefox-esr webext-ublock-origin-firefox privoxy socat libnss3-tools python3; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
if [ -n "$need" ]; then
  apt-get install -y -q $need >/dev/null
fi
# Debian starts Privoxy as a service on install; this run uses a Privoxy of its own.
service privoxy stop >/dev/null 2>&1 || true

# The rest runs in a network namespace of its own with loopback alone, so that nothing a browser or
# a proxy tries (updates, telemetry, a name not on the site) can leave the machine.
if [ "${COMPARE_BLOCKERS_INSIDE:-}" != 1 ]; then
  exec unshare --net sh -c 'ip link set lo up && COMPARE_BLOCKERS_INSIDE=1 exec "$0" "$1"' "$0" "$build"
fi

work=$(mktemp -d /tmp/compare-blockers.XXXXXX)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

home="$work/home"
mkdir -p "$home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config"
prefix="$work/prefix"
"$root/scripts/install-linux.sh" "$build" "$prefix" >/dev/null
export PATH="$prefix/bin:$PATH"
[ -f "$prefix/registry.reg" ] && export QUORVANE_REGISTRY="$prefix/registry.reg"
vantrel ca init >/dev/null
user_ca=$(find "$XDG_DATA_HOME/vantrel" -name ca.pem | head -n 1)

hosts=$(grep -v '^#' "$site/hosts.tsv" | cut -f1)
pages=$(grep -v '^#' "$site/hosts.tsv" | awk -F '\t' '$2 == "first-party" { print $1 }')
resolve=""
for h in $hosts; do resolve="$resolve --resolve $h:443:127.0.0.1"; done

# A fresh origin for each run, so that each run's requests are its own.
start_origin() {
  out="$work/$1"
  mkdir -p "$out"
  "$build/bin/testsite_origin" "$site" "$out" &
  origin_pid=$!
  pids="$pids $origin_pid"
  for _ in $(seq 50); do [ -s "$out/port" ] && break; sleep 0.1; done
  socat TCP-LISTEN:443,bind=127.0.0.1,reuseaddr,fork "TCP:127.0.0.1:$(cat "$out/port")" &
  socat_pid=$!
  pids="$pids $socat_pid"
  sleep 0.3
}
stop_origin() {
  kill "$socat_pid" 2>/dev/null || true
  kill -TERM "$origin_pid"
  wait "$origin_pid" 2>/dev/null || true
  wait "$socat_pid" 2>/dev/null || true
}

# $1 port, then options.
start_proxy() {
  port=$1
  shift
  # shellcheck disable=SC2086
  vantrel proxy --listen "127.0.0.1:$port" $resolve "$@" 2>"$work/proxy-$port.log" &
  proxy_pid=$!
  pids="$pids $proxy_pid"
  for _ in $(seq 50); do
    python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)" 2>/dev/null && break
    sleep 0.1
  done
}

# An NSS database in HOME trusting the CA named by $1 (Chromium reads ~/.pki/nssdb).
trust_in() {
  db=$1
  ca=$2
  mkdir -p "$db"
  [ -f "$db/cert9.db" ] || certutil -d "sql:$db" -N --empty-password
  certutil -d "sql:$db" -D -n compare 2>/dev/null || true
  certutil -d "sql:$db" -A -t C,, -n compare -i "$ca"
}

# With SCREENSHOTS=DIR, the first page of the no-filter and the vantrel runs is also saved as
# DIR/before.png and DIR/after.png.
screenshot() {
  [ -n "${SCREENSHOTS:-}" ] || return 0
  mkdir -p "$SCREENSHOTS"
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-extensions --no-sandbox \
    --user-data-dir="$work/chromium-shot-$2" --virtual-time-budget=8000 --hide-scrollbars \
    --window-size=1000,1500 --screenshot="$SCREENSHOTS/$2.png" \
    --proxy-server="127.0.0.1:$1" --proxy-bypass-list='<-loopback>' \
    --disable-background-networking --disable-component-update --disable-sync --no-pings \
    "https://$(echo "$pages" | head -n 1)/" >/dev/null 2>&1 || true
}

chromium_pages() {
  proxy_port=$1
  for p in $pages; do
    chromium --headless --disable-gpu --disable-quic --no-first-run --disable-extensions --no-sandbox \
      --user-data-dir="$work/chromium-$proxy_port-$p" --virtual-time-budget=8000 --dump-dom \
      --proxy-server="127.0.0.1:$proxy_port" --proxy-bypass-list='<-loopback>' \
      --disable-background-networking --disable-component-update --disable-sync --no-pings \
      "https://$p/" >/dev/null 2>&1 || true
    sleep 1
  done
}

# Run 1: no filter. Chromium trusts the origin's CA and tunnels through a plain proxy.
start_origin none
trust_in "$home/.pki/nssdb" "$work/none/test-ca.pem"
start_proxy 18201
chromium_pages 18201
kill "$proxy_pid" 2>/dev/null || true; stop_origin

# Run 2: vantrel, inspecting, with the origin's CA as the upstream CA.
start_origin vantrel
trust_in "$home/.pki/nssdb" "$user_ca"
start_proxy 18202 --inspect-tls --upstream-ca "$work/vantrel/test-ca.pem"
chromium_pages 18202
kill "$proxy_pid" 2>/dev/null || true; stop_origin

# Run 3: Privoxy's default configuration, forwarding what it lets through to a plain tunnel.
start_origin privoxy
trust_in "$home/.pki/nssdb" "$work/privoxy/test-ca.pem"
start_proxy 18203
sed -e '/^listen-address/d' -e '/^logfile/d' /etc/privoxy/config >"$work/privoxy.conf"
printf 'listen-address 127.0.0.1:18204\nforward / 127.0.0.1:18203\n' >>"$work/privoxy.conf"
privoxy --no-daemon "$work/privoxy.conf" >"$work/privoxy.log" 2>&1 &
privoxy_pid=$!
pids="$pids $privoxy_pid"
sleep 1
chromium_pages 18204
kill "$privoxy_pid" "$proxy_pid" 2>/dev/null || true; stop_origin

# Run 4: Firefox ESR with uBlock Origin, through a plain tunnel; the first start lets uBlock load its lists.
start_origin ublock
start_proxy 18205
profile="$work/firefox"
mkdir -p "$profile"
trust_in "$profile" "$work/ublock/test-ca.pem"
cat >"$profile/user.js" <<EOF
user_pref("network.proxy.type", 1);
user_pref("network.proxy.ssl", "127.0.0.1");
user_pref("network.proxy.ssl_port", 18205);
user_pref("network.proxy.http", "127.0.0.1");
user_pref("network.proxy.http_port", 18205);
user_pref("network.proxy.no_proxies_on", "");
user_pref("extensions.autoDisableScopes", 0);
user_pref("extensions.enabledScopes", 15);
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("toolkit.telemetry.enabled", false);
user_pref("app.update.enabled", false);
user_pref("browser.safebrowsing.malware.enabled", false);
user_pref("browser.safebrowsing.phishing.enabled", false);
user_pref("network.captive-portal-service.enabled", false);
user_pref("network.connectivity-service.enabled", false);
EOF
# One Firefox for all pages: the site's start page waits while uBlock loads its lists, then tours
# the pages (a headless Firefox takes no new address once it runs).
warmup=${UBLOCK_WARMUP:-40}
firefox-esr --headless --profile "$profile" "https://www.dailyplanet.test/start.html#$warmup" >"$work/firefox.log" 2>&1 &
ff=$!
pids="$pids $ff"
sleep $((warmup + 15))
kill "$ff" 2>/dev/null || true
wait "$ff" 2>/dev/null || true
kill "$proxy_pid" 2>/dev/null || true; stop_origin

if [ -n "${SCREENSHOTS:-}" ]; then
  start_origin shots
  trust_in "$home/.pki/nssdb" "$work/shots/test-ca.pem"
  start_proxy 18206
  screenshot 18206 before
  kill "$proxy_pid" 2>/dev/null || true
  trust_in "$home/.pki/nssdb" "$user_ca"
  start_proxy 18207 --inspect-tls --upstream-ca "$work/shots/test-ca.pem"
  screenshot 18207 after
  kill "$proxy_pid" 2>/dev/null || true
  stop_origin
fi

python3 - "$work" $pages <<'EOF'
import json, sys, os
work, pages = sys.argv[1], sys.argv[2:]
print("| | ad-server requests | tracker requests | ad elements visible | ads painted | content lost | script errors | pages reported |")
print("|---|---|---|---|---|---|---|---|")
content = None
for run in ["none", "vantrel", "privoxy", "ublock"]:
    d = os.path.join(work, run)
    roles = {"ad": 0, "tracker": 0}
    for line in open(os.path.join(d, "requests.tsv")):
        host, role, target = line.rstrip("\n").split("\t", 2)
        if role in roles: roles[role] += 1
    visible = painted = errors = lost = reported = 0
    for p in pages:
        f = os.path.join(d, "report-%s.json" % p)
        if not os.path.exists(f): continue
        r = json.load(open(f))
        reported += 1
        visible += len(r["adsVisible"]); painted += len(set(r["painted"])); errors += len(r["errors"])
        if run == "none": content = content or {}; content[p] = set(r["contentVisible"])
        elif content and p in content: lost += len(content[p] - set(r["contentVisible"]))
    print("| %s | %d | %d | %d | %d | %d | %d | %d of %d |" % (run, roles["ad"], roles["tracker"], visible, painted, lost, errors, reported, len(pages)))
EOF
