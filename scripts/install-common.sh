# Where the per-user install puts things; sourced by install.sh and
# uninstall.sh so both agree.
APP_ID=tv.kinora.client
PREFIX="${PREFIX:-$HOME/.local}"
BIN_DIR="$PREFIX/bin"
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
APPS_DIR="$DATA_HOME/applications"
ICONS_DIR="$DATA_HOME/icons/hicolor"
MIMEAPPS="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
# Beside the user's data but not part of it: the uninstall removes it.
RECORD="$DATA_HOME/$APP_ID/installed-files"
ICON_SIZES=(16 22 24 32 48 64 128 256 512)
