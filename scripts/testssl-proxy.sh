#!/bin/bash
# Debian's testssl.sh against the TLS that `vantrel proxy --inspect-tls` shows its clients, all on
# 127.0.0.1: an https origin (openssl s_server, a certificate of a CA made here), the proxy with a
# CA made here, and socat in front of the proxy's CONNECT. Not part of CI.
#
#   scripts/testssl-proxy.sh [BUILD_DIR]     (default build/native; installs testssl.sh and socat)
#
# testssl's own --proxy sends "CONNECT host:port HTTP/1.0" ended by bare LFs, which the proxy
# refuses (400) as it refuses every bare LF, since a peer that frames lines otherwise than the proxy
# is how requests are smuggled. socat's PROXY address sends the CONNECT with CRLF and then
# relays, so testssl talks TLS to socat's port as if to the site.
set -eu -o pipefail
build=${1:-build/native}
root=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$root/$build ;; esac
for tool in testssl socat openssl; do
    command -v $tool >/dev/null 2>&1 || apt-get install -y testssl.sh socat openssl
done

work=$(mktemp -d /tmp/vantrel-testssl-XXXXXX)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
cd "$work"

# A port nothing holds now (the kernel's choice; it may be taken again before use, but rarely is).
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
origin_port=$(free_port); proxy_port=$(free_port); relay_port=$(free_port)
host=suite.test

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout origin-ca.key -out origin-ca.pem \
    -days 2 -subj "/CN=origin test CA" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout origin.key -out origin.csr \
    -subj "/CN=$host" 2>/dev/null
printf 'subjectAltName=DNS:%s\n' "$host" > ext.cnf
openssl x509 -req -in origin.csr -CA origin-ca.pem -CAkey origin-ca.key -CAcreateserial -out origin.pem -days 2 \
    -extfile ext.cnf 2>/dev/null
openssl s_server -accept 127.0.0.1:$origin_port -cert origin.pem -key origin.key -www -quiet >/dev/null 2>&1 &
pids="$pids $!"

export XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work QUORVANE_REGISTRY=$work/registry.reg
"$build/bin/vantrel" ca init >/dev/null
"$build/bin/vantrel" proxy --listen 127.0.0.1:$proxy_port --inspect-tls --upstream-ca origin-ca.pem \
    --allow-connect-port $origin_port --resolve $host:$origin_port:127.0.0.1 \
    --module "$build/bin/libvantrel_adblock.so" --log proxy.log &
pids="$pids $!"
socat TCP-LISTEN:$relay_port,bind=127.0.0.1,fork,reuseaddr PROXY:127.0.0.1:$host:$origin_port,proxyport=$proxy_port &
pids="$pids $!"
sleep 1

echo "== testssl --proxy (bare-LF CONNECT): refused by the proxy"
testssl --quiet --color 0 --warnings batch --proxy 127.0.0.1:$proxy_port --ip 127.0.0.1 -p $host:$origin_port 2>&1 |
    grep -i 'proxy' || true
sleep 0.5  # the proxy's log is written in batches within 0.1 s
grep 'bare LF' proxy.log || true
echo "== testssl through socat's CONNECT"
testssl --quiet --color 0 --warnings batch --ip 127.0.0.1 $host:$relay_port | tee testssl.out
[ "${PIPESTATUS[0]}" -eq 0 ] || { echo "testssl failed" >&2; exit 1; }
echo "== findings: VULNERABLE, potentially, NOT ok"
grep -i 'VULNERABLE\|potentially\|NOT ok' testssl.out | grep -vi 'not vulnerable' || echo "none"
