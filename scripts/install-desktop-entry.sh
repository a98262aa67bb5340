#!/usr/bin/env bash
# Registers the client with the desktop: a launcher entry and the handler of
# knra:// links, so opening such a link starts (or reaches) the client with the
# link as its only argument. Usage: scripts/install-desktop-entry.sh [BINARY]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="$(realpath "${1:-$root/build/kinora}")"
[ -x "$binary" ] || { echo "no executable at $binary; build first" >&2; exit 1; }
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
# Exec needs its own quoting rules: backslash, quote, backtick and dollar escaped.
quoted=$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g')
# The window's X class and its Wayland app id are both the application id,
# which docks match to StartupWMClass and to this file's name.
tmp="$(mktemp "$apps/.tv.kinora.client.XXXXXX")"
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Kinora
Comment=Anime with friends
Exec="$quoted" %u
Icon=tv.kinora.client
Terminal=false
Categories=AudioVideo;Video;
MimeType=x-scheme-handler/knra;
StartupWMClass=tv.kinora.client
ENTRY
chmod 0644 "$tmp"
mv "$tmp" "$apps/tv.kinora.client.desktop"
xdg-mime default tv.kinora.client.desktop x-scheme-handler/knra
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" 2>/dev/null || true
echo "installed $apps/tv.kinora.client.desktop for knra:// links"
