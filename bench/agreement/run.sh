#!/bin/sh
# The agreement benchmark end to end: installs the build into a scratch prefix, installs the rules
# from the lists, asks the module about every request of the set with its kind, and compares with
# the reference engine (npm install in this folder first).
#   bench/agreement/run.sh [BUILD_DIR] [LIST.txt...]
# BUILD_DIR defaults to build/native; the lists to EasyList and EasyPrivacy of tests/data.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/native}
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then
  set -- "$root/tests/data/easylist/easylist-20260714.txt" "$root/tests/data/easyprivacy/easyprivacy-20251031.txt"
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A runtime folder of its own: installing rules must not signal a proxy that the user runs.
export XDG_RUNTIME_DIR="$scratch/run" VANTREL_SITES="$scratch/sites.conf"
mkdir -m 700 "$XDG_RUNTIME_DIR"
"$root/scripts/install-linux.sh" "$build" "$scratch/prefix" >/dev/null
export QUORVANE_REGISTRY="$scratch/prefix/registry.reg"
cat "$@" >"$scratch/lists.txt"
"$scratch/prefix/bin/vantrel" rules install "$scratch/lists.txt" 2>&1 | grep '^installed' || true
"$scratch/prefix/bin/vantrel" request --tsv "$root/tests/data/requests/requests.tsv" \
  --page https://third-party-page.example/ >"$scratch/decisions.tsv"
lists=$(printf '%s,' "$@")
node "$root/bench/agreement/agreement.mjs" "${lists%,}" "$scratch/decisions.tsv" "$root/tests/data/requests/requests.tsv"
