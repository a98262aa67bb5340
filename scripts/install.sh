#!/usr/bin/env bash
# Installs the client for the current user: the executable, its desktop entry
# (launcher and knra:// handler) and its icon in the hicolor theme.
# Usage: scripts/install.sh [BINARY]
#   BINARY   the built executable (default: build/kinora)
#   PREFIX   where bin/kinora goes (default: ~/.local)
# The entry and the icons go to $XDG_DATA_HOME (default ~/.local/share), where
# the desktop looks for a user's applications. What this puts in place is
# listed in the install record, so scripts/uninstall.sh takes away exactly
# that and nothing of the user's data.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/install-common.sh"

source_binary="$(realpath -e "${1:-$root/build/kinora}" 2>/dev/null)" || {
  echo "install: no executable at ${1:-$root/build/kinora}; build first" >&2
  exit 1
}
[ -f "$source_binary" ] && [ -x "$source_binary" ] || {
  echo "install: $source_binary is not an executable file" >&2
  exit 1
}
source_module="$(dirname "$source_binary")/web-process/$MODULE"
[ -f "$source_module" ] || {
  echo "install: no web process module at $source_module; build first" >&2
  exit 1
}
icon_svg="$root/ui/public/kinora.svg"
[ -f "$icon_svg" ] || { echo "install: the icon $icon_svg is missing" >&2; exit 1; }
command -v rsvg-convert >/dev/null || {
  echo "install: rsvg-convert is needed to draw the icons (Debian: librsvg2-bin)" >&2
  exit 1
}

# Icons are drawn first, into a scratch folder: a broken SVG or a full disk
# stops the install before anything of it is in place.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
for size in "${ICON_SIZES[@]}"; do
  rsvg-convert -w "$size" -h "$size" -f png -o "$scratch/$size.png" "$icon_svg"
done

# Records a path before it is made, so an install that stops half-way can
# still be undone. A folder is recorded only when this install creates it.
remember() { grep -qxF -- "$1" "$RECORD" 2>/dev/null || printf '%s\n' "$1" >> "$RECORD"; }
missing_dirs() {
  local d="$1"
  while [ ! -d "$d" ]; do printf '%s\n' "$d"; d="$(dirname "$d")"; done | tac
}
make_dir() {
  local d
  while IFS= read -r d; do
    remember "dir $d"
    mkdir "$d"
  done < <(missing_dirs "$1")
}
# Writes by copy and rename: a reader never sees a half-written file.
put_file() {
  local from="$1" to="$2" mode="$3" tmp
  make_dir "$(dirname "$to")"
  remember "file $to"
  tmp="$(mktemp "$(dirname "$to")/.kinora-install.XXXXXX")"
  cp -- "$from" "$tmp"
  chmod "$mode" "$tmp"
  mv -f -- "$tmp" "$to"
}

if [ ! -f "$RECORD" ]; then
  record_dirs="$(missing_dirs "$(dirname "$RECORD")")"
  mkdir -p "$(dirname "$RECORD")"
  : > "$RECORD"
  while IFS= read -r d; do [ -n "$d" ] && remember "dir $d"; done <<< "$record_dirs"
  # What existed before the first install decides what the uninstall may
  # take away from files the desktop shares with other programs.
  [ -e "$MIMEAPPS" ] || remember "created $MIMEAPPS"
  grep -qxF '[Default Applications]' "$MIMEAPPS" 2>/dev/null || remember "created-group $MIMEAPPS"
  [ -e "$APPS_DIR/mimeinfo.cache" ] || remember "created $APPS_DIR/mimeinfo.cache"
fi

put_file "$source_binary" "$BIN_DIR/kinora" 0755
put_file "$source_module" "$MODULE_DIR/$MODULE" 0644
for size in "${ICON_SIZES[@]}"; do
  put_file "$scratch/$size.png" "$ICONS_DIR/${size}x${size}/apps/$APP_ID.png" 0644
done
put_file "$icon_svg" "$ICONS_DIR/scalable/apps/$APP_ID.svg" 0644

make_dir "$APPS_DIR"
make_dir "$(dirname "$MIMEAPPS")"
remember "file $APPS_DIR/$APP_ID.desktop"
# Another program's knra:// handler comes back at uninstall; kept from the
# first install that found one, so a reinstall does not record ours.
handler="$(current_link_handler)"
if [ -n "$handler" ] && [ "$handler" != "$APP_ID.desktop" ] && ! grep -q '^link-handler ' "$RECORD"; then
  remember "link-handler $handler"
fi
"$root/scripts/install-desktop-entry.sh" "$BIN_DIR/kinora" >/dev/null
# A running desktop rereads a theme folder whose time changed.
touch "$ICONS_DIR"

echo "installed $BIN_DIR/kinora, $APPS_DIR/$APP_ID.desktop and the icons under $ICONS_DIR"
case ":$PATH:" in
  *":$BIN_DIR:"*) ;;
  *) echo "note: $BIN_DIR is not on PATH; the launcher works, the command kinora does not" ;;
esac
