#!/bin/sh
# Regenerates data/default-rules.reg: EasyList and EasyPrivacy together through `vantrel
# import-easylist`, joined as `vantrel rules update` joins the subscribed lists, under a header that
# names the sources, then the two example sites.
#
#   data/make-default-rules.sh VANTREL [EASYLIST.txt EASYPRIVACY.txt] > data/default-rules.reg
#
# The lists default to the copies in data/lists/, which the install step ships as the lists' first
# copies.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 1 ] && [ $# -ne 3 ]; then
  echo "usage: $0 VANTREL [EASYLIST.txt EASYPRIVACY.txt]" >&2
  exit 1
fi
vantrel=$1
list=${2:-$here/lists/easylist-20260714.txt}
privacy=${3:-$here/lists/easyprivacy-20251031.txt}
temp=$(mktemp)
trap 'rm -f "$temp" "$temp.log"' EXIT
{ printf '[Adblock Plus 2.0]\n'; sed '1s/^\xEF\xBB\xBF//' "$list"; printf '\n'; sed '1s/^\xEF\xBB\xBF//' "$privacy"; printf '\n'; } |
  "$vantrel" import-easylist - -o "$temp" 2>"$temp.log"
summary=$(head -n 1 "$temp.log" | sed 's/^vantrel: //')
version=$(grep -m 1 '^! Version:' "$list" | sed 's/^! Version: *//' | tr -d '\r')
privacy_name=$(basename "$privacy")

crlf() { sed 's/$/\r/'; }
printf 'Windows Registry Editor Version 5.00\r\n'
crlf <<TEXT
; Vantrel ad filter: the built-in default rules.
;
; Made by data/make-default-rules.sh: \`vantrel import-easylist\` of EasyList and EasyPrivacy
; together (https://easylist.to). EasyList "Version: $version", EasyList commit
; 194ec9ca118f469524b6911ffc818ebe6459e34c, from the copy in brave/adblock-rust@886d45dcf528
; data/easylist.to/easylist/easylist.txt; EasyPrivacy $privacy_name, the copy in Debian 12's
; webext-ublock-origin-chromium 1.67.0+dfsg-1~deb12u1; with attribution to the EasyList authors.
;   $summary
; EasyList and EasyPrivacy are dual-licensed under GPLv3 or CC BY-SA 3.0; these derived patterns
; are under the same terms. The sizes (the (Defaults) site's Ads\\Sizes) are the 20 common IAB ad sizes.
;
; Two example sites follow, so that site selection can be seen at work:
;   news.example.com  its own block patterns, tested before the defaults;
;   shop.example.org  a block pattern and an allow entry that overrides the default "-468x60.".
; Ad sizes are only ever taken from the defaults, so the example sites list none.

TEXT
tail -n +2 "$temp"
crlf <<'TEXT'
[HKEY_LOCAL_MACHINE\Software\Quorvane\Settings\Tessmar\kvProxy\Protocols\HTTP\Sites\news.example.com\Ads\Patterns]
"/sponsored/"=dword:00000001
"/partner-widgets/"=dword:00000001
"/newsletter-promo"=dword:00000001

[HKEY_LOCAL_MACHINE\Software\Quorvane\Settings\Tessmar\kvProxy\Protocols\HTTP\Sites\shop.example.org\Ads\Patterns]
"/products/banner-468x60."=dword:00000000
"/promo-ads/"=dword:00000001
TEXT
printf '\r\n'
