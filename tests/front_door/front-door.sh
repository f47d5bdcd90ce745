#!/bin/sh
# The README's quick start as a new user runs it, in a throwaway HOME: the install into ~/.local,
# PATH as the README sets it, `vantrel setup`, the proxy started by hand (there is no systemd user
# session here, so setup says to), then headless Chromium loads an HTTPS page of a local origin on
# 127.0.0.1 through it and the page's ads are gone; `vantrel setup --undo` takes the set-up back.
#
#   front-door.sh SOURCE_DIR BUILD_DIR
#
# Uses the tree built already (the README's one-argument install would build the release preset),
# with the same install script. Everything listens on 127.0.0.1; every wait is bounded.
set -eu

src=$1
build=$2
work=$(mktemp -d /tmp/vantrel-front-door.XXXXXX)
pids=
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  for p in $pids; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "front-door: FAILED: $*" >&2
  for f in "$work"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 20 "$f" >&2; }; done
  exit 1
}

# A new user: a HOME of its own, no desktop session, nothing of the caller's.
export HOME="$work/home"
mkdir -p "$HOME"
export XDG_RUNTIME_DIR="$work/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CURRENT_DESKTOP QUORVANE_REGISTRY VANTREL_MODULE VANTREL_SITES \
  http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy 2>/dev/null || true
export PATH="/usr/local/bin:/usr/bin:/bin"

# A Firefox profile with a certificate store of its own, which already trusts the CA by hand.
mkdir -p "$HOME/.mozilla/firefox/test.default"
printf '[Profile0]\nName=default\nIsRelative=1\nPath=test.default\nDefault=1\n' >"$HOME/.mozilla/firefox/profiles.ini"
certutil -d "sql:$HOME/.mozilla/firefox/test.default" -N --empty-password >/dev/null 2>&1 || fail "certutil -N"

# --- the README's commands ---------------------------------------------------------------------
sh "$src/scripts/install-linux.sh" "$build" ~/.local >"$work/install.log" 2>&1 || fail "install"
export PATH="$HOME/.local/bin:$PATH"
[ "$(command -v vantrel)" = "$HOME/.local/bin/vantrel" ] || fail "vantrel is not on PATH after the install"
[ ! -e "$HOME/.local/registry.reg" ] && [ ! -e "$HOME/.local/tessmar" ] || fail "the install is not in the XDG layout"

vantrel ca init >"$work/ca.log" 2>&1 || fail "ca init"
certutil -d "sql:$HOME/.mozilla/firefox/test.default" -A -t C,, -n vantrel -i "$HOME/.local/share/vantrel/ca.pem" ||
  fail "certutil -A"

vantrel setup >"$work/setup.log" 2>&1 || fail "vantrel setup exited $?"
grep -q "no systemd user session" "$work/setup.log" || fail "setup did not say that there is no systemd session"
grep -q "Chromium: now trusts the CA" "$work/setup.log" || fail "setup did not trust the CA for Chromium"
grep -q "Firefox: trusts the CA already" "$work/setup.log" || fail "setup did not see Firefox's trust"
state=$(cat "$HOME/.config/vantrel/setup.state")
vantrel setup >"$work/setup-again.log" 2>&1 || fail "vantrel setup, run again"
[ "$(cat "$HOME/.config/vantrel/setup.state")" = "$state" ] || fail "running setup again changed its record"

# --- a local HTTPS origin with a page that carries ads -----------------------------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=front door test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  -keyout "$work/origin-ca.key" -out "$work/origin-ca.pem" >/dev/null 2>&1 || fail "openssl CA"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=shop.test" \
  -keyout "$work/origin.key" -out "$work/origin.csr" >/dev/null 2>&1 || fail "openssl leaf key"
printf 'subjectAltName=DNS:shop.test\nextendedKeyUsage=serverAuth\n' >"$work/origin.ext"
openssl x509 -req -in "$work/origin.csr" -CA "$work/origin-ca.pem" -CAkey "$work/origin-ca.key" -CAcreateserial \
  -days 2 -extfile "$work/origin.ext" -out "$work/origin.pem" >/dev/null 2>&1 || fail "openssl leaf"
mkdir -p "$work/site/ads"
cat >"$work/site/index.html" <<'PAGE'
<!DOCTYPE html>
<html><head><title>Shop</title></head><body>
<p id="story">The front door story stays.</p>
<a href="http://ad.doubleclick.net/click;sz=728x90"><img src="http://ad.doubleclick.net/ad/top;sz=728x90"></a>
<img src="https://img.partner-network.test/partner-strip.gif" width="468" height="60">
<p id="end">The last paragraph stays.</p>
</body></html>
PAGE
printf 'GIF89a' >"$work/site/ads/partner-strip.gif"
python3 - "$work" >"$work/origin.log" 2>&1 <<'ORIGIN' &
import http.server, os, ssl, sys, threading
work = sys.argv[1]
os.chdir(work + "/site")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), http.server.SimpleHTTPRequestHandler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(work + "/origin.pem", work + "/origin.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(work + "/origin.port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(work + "/origin.port.tmp", work + "/origin.port")
threading.Timer(120, server.shutdown).start()  # never outlives the test
server.serve_forever()
ORIGIN
pids="$pids $!"
i=0
while [ ! -s "$work/origin.port" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
[ -s "$work/origin.port" ] || fail "the origin did not start"
origin_port=$(cat "$work/origin.port")

# --- the proxy, as setup says to start it by hand (plus the test origin's own CA and address) --
vantrel proxy --inspect-tls --listen 127.0.0.1:0 --log "$work/proxy.log" --upstream-ca "$work/origin-ca.pem" \
  --resolve "shop.test:$origin_port:127.0.0.1" --allow-connect-port "$origin_port" 2>"$work/proxy-stderr.log" &
pids="$pids $!"
proxy_port=
i=0
while [ -z "$proxy_port" ] && [ $i -lt 100 ]; do
  proxy_port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$work/proxy.log" 2>/dev/null | head -n 1)
  [ -n "$proxy_port" ] || sleep 0.1
  i=$((i + 1))
done
[ -n "$proxy_port" ] || fail "the proxy did not start"

# --- browsing: headless Chromium with the throwaway HOME's certificate store -------------------
chromium=$(command -v chromium || true)
[ -n "$chromium" ] || fail "Chromium is not installed (apt-get install chromium)"
# Only the test origin goes through the proxy; the browser's own requests for other hosts go to a
# closed port, so that nothing leaves this machine.
pac="function FindProxyForURL(url, host) { return host == 'shop.test' ? 'PROXY 127.0.0.1:$proxy_port' : 'PROXY 127.0.0.1:9'; }"
pac_url="data:application/x-ns-proxy-autoconfig;base64,$(printf '%s' "$pac" | base64 -w 0)"
set -- --headless --disable-gpu --disable-quic --no-first-run --disable-extensions \
  --user-data-dir="$work/chromium-profile" --dump-dom --virtual-time-budget=5000 \
  --proxy-pac-url="$pac_url" \
  --disable-background-networking --disable-component-update --disable-sync --disable-default-apps --no-pings
[ "$(id -u)" -eq 0 ] && set -- "$@" --no-sandbox
timeout 90 "$chromium" "$@" "https://shop.test:$origin_port/index.html" >"$work/dom.html" 2>"$work/chromium.log" ||
  fail "Chromium exited $?"
grep -q "The front door story stays." "$work/dom.html" || fail "no page in Chromium (a certificate error?)"
grep -q "The last paragraph stays." "$work/dom.html" || fail "the page lost its end"
! grep -q 'href="http://ad.doubleclick.net/click' "$work/dom.html" || fail "the ad link is still in the page"
! grep -q "partner-strip" "$work/dom.html" || fail "the banner-sized image of another site is still in the page"
grep -q "shop.test:$origin_port/index.html 3 element(s) removed" "$work/proxy.log" || fail "the proxy logged no removal"
! grep -v "shop.test" "$work/proxy.log" | grep -q " GET \| POST \| CONNECT " || fail "the browser sent other hosts through the proxy"

# --- and back ----------------------------------------------------------------------------------
vantrel setup --undo >"$work/undo.log" 2>&1 || fail "vantrel setup --undo exited $?"
! certutil -d "sql:$HOME/.pki/nssdb" -L -n vantrel >/dev/null 2>&1 || fail "the CA is still in Chromium's store"
certutil -d "sql:$HOME/.mozilla/firefox/test.default" -L -n vantrel >/dev/null 2>&1 ||
  fail "undo removed the CA the user had trusted by hand"
[ ! -e "$HOME/.config/vantrel/setup.state" ] || fail "the record of the set-up is still there"
[ ! -e "$HOME/.config/environment.d/60-vantrel-proxy.conf" ] || fail "the environment file is still there"
echo "front-door: the quick start filters an HTTPS page in Chromium, and undo takes it back"
