#!/bin/sh
# Installs the Linux build into a local prefix and writes the registry file that names it.
#
#   scripts/install-linux.sh BUILD_DIR PREFIX
#
# Lays out PREFIX/tessmar (libvantrel_adblock.so, kvSet.dll, kvVrTrst.dll, trusted-modules.sha256)
# and PREFIX/share/vantrel/default-rules.reg with `cmake --install`, then writes the registry file
# named by QUORVANE_REGISTRY, or when that is unset /etc/quorvane/registry.reg for a system prefix
# (/usr, /usr/local) and PREFIX/registry.reg for any other (a user install in ~/.local, say): the
# places the installed vantrel looks in without the variable. InstalledApps "Tessmar" =
# PREFIX/tessmar and the default rules. Sections of an existing file that this step does not own
# are kept. Also writes the systemd user unit PREFIX/share/systemd/user/vantrel-proxy.service
# (`vantrel proxy` on 127.0.0.1:8118 over this installation) and the daily lists update
# (vantrel-rules-update.timer and .service), and copies them into
# $VANTREL_USER_UNIT_DIR when that is set (~/.config/systemd/user makes `systemctl --user start
# vantrel-proxy` and `systemctl --user enable --now vantrel-rules-update.timer` work). Needs no
# root and touches nothing outside PREFIX, that file and that
# directory. Afterwards:
#   export QUORVANE_REGISTRY=<the file it names on its last line>
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR PREFIX" >&2
  exit 2
fi
build_dir=$1
mkdir -p "$2"
prefix=$(cd "$2" && pwd)
app_dir="$prefix/tessmar"
case $prefix in
  /usr|/usr/local) default_registry=/etc/quorvane/registry.reg ;;
  *) default_registry=$prefix/registry.reg ;;
esac
registry=${QUORVANE_REGISTRY:-$default_registry}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
rules="$prefix/share/vantrel/default-rules.reg"
for file in kvSet.dll kvVrTrst.dll trusted-modules.sha256; do
  [ -f "$app_dir/$file" ] || { echo "install-linux.sh: $app_dir/$file is missing" >&2; exit 1; }
done

case $app_dir in
  *'"'*|*'\'*) echo "install-linux.sh: the prefix may not contain \" or \\" >&2; exit 1 ;;
esac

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
echo "QUORVANE_REGISTRY=$registry"
