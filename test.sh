#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test tier.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

ensure_packages
build_all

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

log "Windows tier: cross build with MinGW-w64, tests under Wine"
"$ROOT/scripts/test-windows.sh"

log "end-to-end tests through the real host"
(cd "$ROOT/e2e" && npm test --silent)
