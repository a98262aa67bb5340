#!/usr/bin/env bash
# The Windows tier: cross-builds the portable core, the Windows platform
# layer and their tests with MinGW-w64 and runs them under Wine, on a virtual
# display of its own (window messages between processes need one) and in a
# throw-away Wine prefix. An argument runs only the tests it matches (ctest -R).
set -euo pipefail
source "$(dirname "$0")/common.sh"

WIN_BUILD_DIR="${KINORA_WIN_BUILD_DIR:-$ROOT/build-win}"
JOBS="${KINORA_JOBS:-2}"

ensure_windows_packages
log "Windows: third-party libraries (cached in build-win-deps)"
"$ROOT/scripts/windows-deps.sh"

# The page the Windows build embeds is the table the Linux build makes.
table="$BUILD_DIR/generated/embedded_table.cc"
if [ ! -f "$table" ]; then
  log "Windows: no embedded page table yet, building the Linux tree first"
  ensure_packages
  build_all
fi

log "Windows: cross build"
cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKINORA_EMBEDDED_TABLE="$table" >/dev/null
cmake --build "$WIN_BUILD_DIR" -j"$JOBS"

scratch="$(mktemp -d /tmp/kinora-wine-XXXXXX)"
xvfb_pid=""
cleanup() {
  WINEPREFIX="$scratch/prefix" "$WINE_DIR/wineserver" -k 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it to fd 3.
exec 3> "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n 1 "$scratch/display")"
export WINEPREFIX="$scratch/prefix"
export WINEDEBUG=-all
# No Mono or Gecko install prompts: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

log "Windows: Wine prefix (first start)"
start=$(date +%s)
"$WINE_DIR/wine64" wineboot --init >/dev/null 2>&1
"$WINE_DIR/wineserver" -w
echo "prefix ready in $(($(date +%s) - start)) s"
# One server for every test process, kept until the end, and Wine's own
# background processes started now, away from ctest's output pipes: started
# by the first test program they would inherit its pipe and hold ctest.
"$WINE_DIR/wineserver" -p
"$WINE_DIR/wine64" wineboot >/dev/null 2>&1 </dev/null

log "Windows: tests under Wine"
if [ -n "${1:-}" ]; then
  ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j"$JOBS" -R "$1" --no-tests=error
else
  ctest --test-dir "$WIN_BUILD_DIR" --output-on-failure -j"$JOBS"
fi
