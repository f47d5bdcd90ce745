#!/bin/sh
# Installs vantrel into a prefix and writes the registry file that names the installation.
#
#   scripts/install-linux.sh PREFIX             build the release preset (build/release), install it
#   scripts/install-linux.sh BUILD_DIR PREFIX   install a tree built already
#
# The XDG layout: PREFIX/bin/vantrel; the modules in PREFIX/lib/vantrel (libvantrel_adblock.so,
# kvSet.dll, kvVrTrst.dll, trusted-modules.sha256); the default rules in PREFIX/share/vantrel. The
# binaries are installed stripped (`cmake --install --strip`). Then writes the registry file named
# by QUORVANE_REGISTRY, or when that is unset /etc/quorvane/registry.reg for a system prefix (/usr,
# /usr/local) and PREFIX/share/vantrel/registry.reg for any other (a user install in ~/.local, say):
# the places the installed vantrel looks in without the variable. InstalledApps "Tessmar" =
# PREFIX/lib/vantrel and the default rules. Sections of an existing file that this step does not
# own are kept; an earlier install's PREFIX/registry.reg moves to the new place and its
# PREFIX/tessmar folder goes. Also writes the systemd user unit
# PREFIX/share/systemd/user/vantrel-proxy.service (`vantrel proxy` on 127.0.0.1:8118 over this
# installation; `vantrel setup` installs its own with HTTPS filtering) and the daily lists update
# (vantrel-rules-update.timer and .service), and copies them into $VANTREL_USER_UNIT_DIR when that
# is set. Needs no root for a prefix of your own and touches
# nothing outside PREFIX, that file and that directory.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
case $# in
  1)
    # A release build, compiled once and kept in build/release.
    build_dir=$root/build/release
    echo "Building the release preset into $build_dir ..."
    (cd "$root" && cmake --preset release >/dev/null &&
      cmake --build --preset release -j "${VANTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}" >/dev/null) ||
      { echo "install-linux.sh: the build failed (run: cmake --build --preset release)" >&2; exit 1; }
    mkdir -p "$1"
    prefix=$(cd "$1" && pwd)
    ;;
  2)
    build_dir=$1
    mkdir -p "$2"
    prefix=$(cd "$2" && pwd)
    ;;
  *)
    echo "usage: $0 [BUILD_DIR] PREFIX" >&2
    exit 2
    ;;
esac
app_dir="$prefix/lib/vantrel"
case $prefix in
  /usr|/usr/local) default_registry=/etc/quorvane/registry.reg ;;
  *) default_registry=$prefix/share/vantrel/registry.reg ;;
esac
registry=${QUORVANE_REGISTRY:-$default_registry}

cmake --install "$build_dir" --prefix "$prefix" --strip >/dev/null
rules="$prefix/share/vantrel/default-rules.reg"
for file in kvSet.dll kvVrTrst.dll trusted-modules.sha256; do
  [ -f "$app_dir/$file" ] || { echo "install-linux.sh: $app_dir/$file is missing" >&2; exit 1; }
done

case $app_dir in
  *'"'*|*'\'*) echo "install-linux.sh: the prefix may not contain \" or \\" >&2; exit 1 ;;
esac

# An install of the layout before: its registry file moves (what others wrote in it stays), its
# module folder goes.
if [ -z "${QUORVANE_REGISTRY:-}" ] && [ "$registry" != "$prefix/registry.reg" ] && [ -f "$prefix/registry.reg" ] &&
  [ ! -e "$registry" ] && [ -f "$prefix/tessmar/trusted-modules.sha256" ]; then
  mkdir -p "$(dirname "$registry")"
  mv "$prefix/registry.reg" "$registry"
  echo "Moved the registry file of the earlier install to $registry"
fi
if [ -f "$prefix/tessmar/trusted-modules.sha256" ]; then
  rm -f "$prefix/tessmar/libvantrel_adblock.so" "$prefix/tessmar/kvSet.dll" "$prefix/tessmar/kvVrTrst.dll" \
    "$prefix/tessmar/trusted-modules.sha256"
  rmdir "$prefix/tessmar" 2>/dev/null || true
fi

mkdir -p "$(dirname "$registry")"
temp="$registry.tmp.$$"
trap 'rm -f "$temp"' EXIT
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  if [ -f "$registry" ]; then
    # Keep what others wrote: drop only the sites this step installs and the family's own value.
    awk '
      BEGIN { skip = 0; ours = 0; blanks = 0; started = 0 }
      NR == 1 { next }
      { sub(/\r$/, "") }
      $0 == "; >>> written by install-linux.sh" { ours = 1; next }
      $0 == "; <<< written by install-linux.sh" { ours = 0; skip = 0; apps = 0; next }
      ours { next }
      /^\[/ {
        key = tolower($0)
        skip = index(key, "[hkey_local_machine\\software\\quorvane\\settings\\tessmar\\kvproxy\\protocols\\http\\sites") == 1
        apps = key ~ /^\[hkey_local_machine\\software\\quorvane\\installedapps\]/
      }
      skip { next }
      apps && tolower($0) ~ /^"tessmar"=/ { next }
      # Blank lines are kept only between kept lines, so that running again changes nothing.
      /^[ \t]*$/ { blanks++; next }
      {
        if (started) for (; blanks > 0; blanks--) printf "\r\n"
        blanks = 0; started = 1
        printf "%s\r\n", $0
      }
    ' "$registry"
    printf '\r\n'
  fi
  printf '; >>> written by install-linux.sh\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps]\r\n"Tessmar"="%s"\r\n\r\n' "$app_dir"
  tail -n +2 "$rules"
  printf '\r\n; <<< written by install-linux.sh\r\n'
} >"$temp"
mv "$temp" "$registry"
trap - EXIT

# The element hiding of the shipped lists beside the registry file, as a rules update leaves it
# (the rules just written are the same lists').
store="${registry%.*}.elemhide"
lists="$prefix/share/vantrel/lists"
if [ -f "$lists/easylist.txt" ] && [ -f "$lists/easyprivacy.txt" ]; then
  { printf '[Adblock Plus 2.0]\n'; sed '1s/^\xEF\xBB\xBF//' "$lists/easylist.txt"; printf '\n'
    sed '1s/^\xEF\xBB\xBF//' "$lists/easyprivacy.txt"; } |
    "$prefix/bin/vantrel" import-easylist - -o /dev/null --elemhide "$store" 2>/dev/null ||
    { echo "install-linux.sh: the element hiding of the shipped lists could not be written to $store" >&2; exit 1; }
fi

unit_dir="$prefix/share/systemd/user"
mkdir -p "$unit_dir"
cat >"$unit_dir/vantrel-proxy.service" <<UNIT
[Unit]
Description=Vantrel ad-filtering HTTP proxy (127.0.0.1:8118)
After=network.target

[Service]
Environment="QUORVANE_REGISTRY=$registry"
ExecStart="$prefix/bin/vantrel" proxy --listen 127.0.0.1:8118
ExecReload=/bin/kill -HUP \$MAINPID
Restart=on-failure

[Install]
WantedBy=default.target
UNIT
if [ -n "${VANTREL_USER_UNIT_DIR:-}" ]; then
  mkdir -p "$VANTREL_USER_UNIT_DIR"
  cp "$unit_dir/vantrel-proxy.service" "$VANTREL_USER_UNIT_DIR/vantrel-proxy.service"
  echo "User unit: $VANTREL_USER_UNIT_DIR/vantrel-proxy.service (systemctl --user daemon-reload)"
fi

# --- The lists' daily update: vantrel-rules-update.timer starts vantrel-rules-update.service,
# which runs `vantrel rules update` (each list is fetched only when its own expiry has passed, so
# a daily run asks EasyList every 4 days). Persistent=true catches up a run missed while the
# machine was off. Enable with `systemctl --user enable --now vantrel-rules-update.timer`.
cat >"$unit_dir/vantrel-rules-update.service" <<UNIT
[Unit]
Description=Vantrel: update the subscribed filter lists

[Service]
Type=oneshot
Environment="QUORVANE_REGISTRY=$registry"
ExecStart="$prefix/bin/vantrel" rules update
UNIT
cat >"$unit_dir/vantrel-rules-update.timer" <<UNIT
[Unit]
Description=Vantrel: update the subscribed filter lists daily

[Timer]
OnCalendar=daily
RandomizedDelaySec=1h
Persistent=true

[Install]
WantedBy=timers.target
UNIT
if [ -n "${VANTREL_USER_UNIT_DIR:-}" ]; then
  for unit in vantrel-rules-update.service vantrel-rules-update.timer; do
    cp "$unit_dir/$unit" "$VANTREL_USER_UNIT_DIR/$unit"
  done
  echo "User units: $VANTREL_USER_UNIT_DIR/vantrel-rules-update.timer and .service"
fi
# --- end of the lists' daily update

echo "Installed into $app_dir"
if [ "$(command -v vantrel 2>/dev/null)" != "$prefix/bin/vantrel" ]; then
  echo "$prefix/bin is not on your PATH: export PATH=\"$prefix/bin:\$PATH\" (for a prefix of ~/.local, Debian's ~/.profile adds it at your next login)"
fi
echo "Next: vantrel setup"
echo "QUORVANE_REGISTRY=$registry"
