# Shared set-up for run.sh and test.sh: installs what is missing, builds.
# Sourced, not run.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${KINORA_BUILD_DIR:-$ROOT/build}"

APT_PACKAGES=(
  # build
  cmake g++ make pkg-config clang-format libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev
  nlohmann-json3-dev libsodium-dev libbrotli-dev libzip-dev libgtest-dev libgmock-dev
  # the SVG loader that draws the window icon at build time
  librsvg2-common
  # media in the web view (H.264/AAC; without plugins-good the web process hangs)
  gstreamer1.0-plugins-good gstreamer1.0-libav
  # headless runs and end-to-end tests
  xvfb openbox webkit2gtk-driver x11-utils imagemagick xdotool xclip xdg-utils libglib2.0-bin
  # a private session bus for the media-controls and screen saver tests (gdbus is in libglib2.0-bin)
  dbus-daemon
  # the Wayland runs (a private weston) and the per-user install (its entry's
  # check, the icons drawn from the SVG)
  weston desktop-file-utils librsvg2-bin
  # the local service: test media, TLS and update signing
  ffmpeg openssl minisign
  # UI font subsetting
  python3-fonttools python3-brotli
)

# The Windows tier (scripts/test-windows.sh): MinGW-w64 cross compilers, Wine,
# and what building the third-party libraries from Debian's sources needs.
WINDOWS_APT_PACKAGES=(g++-mingw-w64-x86-64 wine64 libz-mingw-w64-dev autoconf automake libtool
  dpkg-dev xvfb)
WINE_DIR=/usr/lib/wine

log() { printf '\033[1m==> %s\033[0m\n' "$*"; }

# apt-get installs whichever of the named packages are missing.
ensure_apt() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  log "installing ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

ensure_packages() {
  local extra=()
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then extra+=(nodejs npm); fi
  ensure_apt "${APT_PACKAGES[@]}" "${extra[@]}"
}

ensure_windows_packages() {
  ensure_apt "${WINDOWS_APT_PACKAGES[@]}"
}

# npm ci only when the lock file changed since the last install.
ensure_npm() {
  local dir="$1"
  [ -f "$dir/package-lock.json" ] || return 0
  local stamp="$dir/node_modules/.kinora-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    log "npm ci in ${dir#$ROOT/}"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
}

build_all() {
  ensure_npm "$ROOT/ui"
  ensure_npm "$ROOT/tools/local-service"
  ensure_npm "$ROOT/e2e"
  log "building the UI"
  (cd "$ROOT/ui" && npm run --silent build)
  log "building the host"
  cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD_DIR" -j"$(nproc)"
}
