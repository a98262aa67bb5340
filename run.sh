#!/usr/bin/env bash
# Installs what is missing, builds, starts the local service and the client
# against it. Without a display it runs on a virtual one and saves
# screenshots of the main screens under screenshots/.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

ensure_packages
build_all
exec node "$ROOT/scripts/run-client.mjs" "$@"
