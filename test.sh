#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test tier.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

ensure_packages
build_all

# The Windows cross build keeps a core busy for minutes; the tiers up to the
# end-to-end tests leave one idle, so it runs beside them.
log "Windows tier: cross build with MinGW-w64 in the background (log in build-win.log)"
"$ROOT/scripts/test-windows.sh" build > "$ROOT/build-win.log" 2>&1 &
win_build=$!
trap 'kill "$win_build" 2>/dev/null || true' EXIT

log "UI: lint and unit tests"
(cd "$ROOT/ui" && npm run --silent lint && npm test --silent)

log "host: formatting"
(cd "$ROOT" && git ls-files 'host/*.cc' 'host/*.h' 'tools/embed/*.cc' 'bench/*.cc' \
  | xargs clang-format --dry-run --Werror)

log "host: unit tests"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -L unit

log "host: integration tests (loopback servers, the local service)"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -L integration

log "local service tests"
(cd "$ROOT/tools/local-service" && npm test --silent)

log "Windows tier: waiting for the cross build"
if ! wait "$win_build"; then
  tail -n 60 "$ROOT/build-win.log"
  echo "the Windows cross build failed (whole log in build-win.log)" >&2
  exit 1
fi
log "Windows tier: tests under Wine"
"$ROOT/scripts/test-windows.sh" test

log "end-to-end tests through the real host"
(cd "$ROOT/e2e" && npm test --silent)
