#!/usr/bin/env bash
# Takes away what scripts/install.sh put in place, as its install record lists
# it: the executable, the desktop entry, the icons, the knra:// default and
# the folders the install created (when they are empty again). The user's
# data (cache, web view storage, keys) stays.
# Usage: scripts/uninstall.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/install-common.sh"

[ -f "$RECORD" ] || { echo "uninstall: nothing to do, no install record at $RECORD" >&2; exit 1; }

# Our line goes from the defaults; someone else's choice for knra:// stays.
# Where it is still ours alone, the handler the install replaced comes back.
# The group goes too when the install added it and nothing else is in it.
if [ -f "$MIMEAPPS" ]; then
  drop_group=0
  grep -qxF "created-group $MIMEAPPS" "$RECORD" && drop_group=1
  previous="$(sed -n 's/^link-handler //p' "$RECORD" | head -n1)"
  tmp="$(mktemp "$(dirname "$MIMEAPPS")/.kinora-uninstall.XXXXXX")"
  awk -v entry="$APP_ID.desktop" -v drop_group="$drop_group" -v previous="$previous" '
    function flush() {
      if (group == "" || kept > 0 || !(drop_group && group == "[Default Applications]")) {
        out = out buffer
      } else {
        # the blank line the install put before the group goes with it
        sub(/\n+$/, "\n", out)
        if (out ~ /^\n*$/) out = ""
      }
      buffer = ""; kept = 0
    }
    /^\[/ { flush(); group = $0; buffer = $0 "\n"; next }
    {
      if (group == "[Default Applications]" && index($0, "x-scheme-handler/knra=") == 1) {
        value = substr($0, length("x-scheme-handler/knra=") + 1)
        if (previous != "" && (value == entry || value == entry ";")) {
          $0 = "x-scheme-handler/knra=" previous
        } else {
          n = split(value, apps, ";")
          rest = ""
          for (i = 1; i <= n; i++) if (apps[i] != "" && apps[i] != entry) rest = rest apps[i] ";"
          if (rest == "") next
          sub(/;$/, "", rest)
          $0 = "x-scheme-handler/knra=" rest
        }
      }
      buffer = buffer $0 "\n"
      if ($0 != "") kept++
    }
    END { flush(); printf "%s", out }
  ' "$MIMEAPPS" > "$tmp"
  if [ ! -s "$tmp" ] && grep -qxF "created $MIMEAPPS" "$RECORD"; then
    rm -f -- "$tmp" "$MIMEAPPS"
  else
    cat "$tmp" > "$MIMEAPPS" && rm -f -- "$tmp"
  fi
fi

while IFS= read -r line; do
  case "$line" in
    "file "*) rm -f -- "${line#file }" ;;
  esac
done < "$RECORD"

if [ -d "$APPS_DIR" ]; then
  if grep -qxF "created $APPS_DIR/mimeinfo.cache" "$RECORD" &&
    ! compgen -G "$APPS_DIR/*.desktop" >/dev/null; then
    rm -f -- "$APPS_DIR/mimeinfo.cache"
  elif command -v update-desktop-database >/dev/null; then
    update-desktop-database "$APPS_DIR" 2>/dev/null || true
  fi
fi

# Deepest folders first; one that holds anything else stays.
mapfile -t dirs < <(sed -n 's/^dir //p' "$RECORD" | awk '{ print length($0) "\t" $0 }' | sort -rn | cut -f2-)
rm -f -- "$RECORD"
for d in "${dirs[@]}"; do rmdir -- "$d" 2>/dev/null || true; done
# A running desktop rereads a theme folder whose time changed.
[ -d "$ICONS_DIR" ] && touch "$ICONS_DIR"
echo "uninstalled; the data under $DATA_HOME/$APP_ID and ${XDG_CACHE_HOME:-$HOME/.cache}/$APP_ID stays"
