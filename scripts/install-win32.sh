#!/bin/sh
# Installs the win32 build under Wine and writes the family's registry entries with `reg import`.
#
#   scripts/install-win32.sh BUILD_DIR PREFIX
#
# BUILD_DIR is the cross build (cmake/toolchain-mingw-i686.cmake); PREFIX a Linux directory, which
# Wine reaches through its Z: drive. Lays out PREFIX/tessmar (vantrel_adblock.dll, kvSet.dll,
# kvVrTrst.dll, trusted-modules.sha256) and PREFIX/share/vantrel/default-rules.reg with
# `cmake --install`, then imports into the Wine prefix WINEPREFIX (default: BUILD_DIR/wine-prefix,
# the one the build's tests run in) InstalledApps "Tessmar" = that directory and the default rules.
set -eu

if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR PREFIX" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
mkdir -p "$2"
prefix=$(cd "$2" && pwd)
app_dir="$prefix/tessmar"
wine_prefix=${WINEPREFIX:-$build_dir/wine-prefix}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
for file in vantrel_adblock.dll kvSet.dll kvVrTrst.dll trusted-modules.sha256; do
  [ -f "$app_dir/$file" ] || { echo "install-win32.sh: $app_dir/$file is missing" >&2; exit 1; }
done
case $app_dir in
  *'"'*) echo "install-win32.sh: the prefix may not contain \"" >&2; exit 1 ;;
esac

# Wine's view of the directory, with backslashes doubled as the .reg format wants them.
win_dir="Z:$(printf '%s' "$app_dir" | sed 's|/|\\\\|g')"
import="$prefix/share/vantrel/install-win32.reg"
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\InstalledApps]\r\n"Tessmar"="%s"\r\n\r\n' "$win_dir"
  tail -n +2 "$prefix/share/vantrel/default-rules.reg"
} >"$import"

"$here/cmake/wine-run.sh" --prefix "$wine_prefix" reg import "Z:$(printf '%s' "$import" | sed 's|/|\\|g')"
WINEPREFIX="$wine_prefix" wineserver -w

printf 'Installed into %s (Windows path %s)\n' "$app_dir" "$(printf '%s' "$win_dir" | sed 's|\\\\|\\|g')"
echo "WINEPREFIX=$wine_prefix"
