# Where the per-user install puts things; sourced by install.sh and
# uninstall.sh so both agree.
APP_ID=tv.kinora.client
PREFIX="${PREFIX:-$HOME/.local}"
BIN_DIR="$PREFIX/bin"
# The web process's module; the executable looks for it at ../lib/kinora.
MODULE_DIR="$PREFIX/lib/kinora/web-process"
MODULE=kinora-web-process.so
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
APPS_DIR="$DATA_HOME/applications"
ICONS_DIR="$DATA_HOME/icons/hicolor"
MIMEAPPS="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
# Beside the user's data but not part of it: the uninstall removes it.
RECORD="$DATA_HOME/$APP_ID/installed-files"
LINK_TYPE=x-scheme-handler/knra

# The knra:// default in the user's mimeapps.list as it stands (empty: none).
current_link_handler() {
  [ -f "$MIMEAPPS" ] || return 0
  awk -v key="$LINK_TYPE=" '
    /^\[/ { group = $0; next }
    group == "[Default Applications]" && index($0, key) == 1 { print substr($0, length(key) + 1); exit }
  ' "$MIMEAPPS"
}
ICON_SIZES=(16 22 24 32 48 64 128 256 512)
