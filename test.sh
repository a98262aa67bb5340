#!/usr/bin/env bash
# Installs what is missing, builds what the chosen tier needs, and runs it.
#
#   ./test.sh                 every tier, in the order below
#   ./test.sh TIER            one tier: ui, lint, host, service, windows, e2e
#   ./test.sh TIER PATTERN    only that tier's tests matching PATTERN (a file
#                             or test name; ctest -R for host and windows)
#
# A pattern that matches no test fails: a filter typo must not pass as green.
set -euo pipefail
source "$(dirname "$0")/scripts/common.sh"

TIERS=(ui lint host service windows e2e)

usage() {
  echo "usage: ./test.sh [TIER [PATTERN]]   (TIER: ${TIERS[*]})" >&2
  exit 2
}

no_match() {
  echo "test.sh: no $1 test matches '$2'" >&2
  exit 1
}

# Each set-up step at most once per run.
declare -A done_steps=()
once() {
  [ -n "${done_steps[$1]:-}" ] && return 0
  done_steps[$1]=1
  "$@"
}

# Node's test runner skips what its name filter leaves out and still passes,
# so the TAP copy of the run is read back for the number of passed tests.
node_tests_passed() {
  local tap="$1"
  local passed
  passed=$(sed -n 's/^# pass \([0-9]*\)$/\1/p' "$tap" | tail -n 1)
  [ "${passed:-0}" -gt 0 ]
}

# Runs node --test over the given files (relative to the current folder),
# narrowed to test names matching $pattern unless the files were picked by
# name, and fails when nothing passed.
run_node_tests() {
  local what="$1" pattern="$2" by_name="$3"
  shift 3
  local tap
  tap="$(mktemp /tmp/kinora-test-XXXXXX.tap)"
  local args=(--test --test-concurrency=1
    --test-reporter=spec --test-reporter-destination=stdout
    --test-reporter=tap --test-reporter-destination="$tap")
  [ "$by_name" = yes ] && args+=(--test-name-pattern="$pattern")
  local rc=0
  node "${args[@]}" "$@" || rc=$?
  if [ "$rc" -eq 0 ] && ! node_tests_passed "$tap"; then
    rm -f "$tap"
    no_match "$what" "$pattern"
  fi
  rm -f "$tap"
  return "$rc"
}

# Test files whose path contains the pattern; else the ones whose text does
# (a test's name is written in its file), run with the name filter.
run_filtered_node_tier() {
  local what="$1" pattern="$2"
  shift 2
  local files=() f
  for f in "$@"; do [[ "$f" == *"$pattern"* ]] && files+=("$f"); done
  if [ ${#files[@]} -gt 0 ]; then
    run_node_tests "$what" "$pattern" no "${files[@]}"
    return
  fi
  for f in "$@"; do grep -qE -- "$pattern" "$f" && files+=("$f"); done
  [ ${#files[@]} -gt 0 ] || no_match "$what" "$pattern"
  run_node_tests "$what" "$pattern" yes "${files[@]}"
}

tier_ui() {
  local pattern="${1:-}"
  once ensure_packages
  ensure_npm "$ROOT/ui"
  cd "$ROOT/ui"
  if [ -z "$pattern" ]; then
    log "UI: lint and unit tests"
    npm run --silent lint
    npm test --silent
    return
  fi
  log "UI: unit tests matching '$pattern'"
  if git ls-files 'src/*.test.ts' 'src/*.test.tsx' | grep -qF -- "$pattern"; then
    npx vitest run "$pattern"
    return
  fi
  # Only the files whose text holds the pattern (a test's name is written in
  # its file) are loaded; a name filter that matches nothing leaves every test
  # skipped and passes, so the JSON report is read back.
  local files
  mapfile -t files < <(git ls-files 'src/*.test.ts' 'src/*.test.tsx' | xargs grep -lE -- "$pattern" || true)
  [ ${#files[@]} -gt 0 ] || no_match UI "$pattern"
  local report
  report="$(mktemp /tmp/kinora-vitest-XXXXXX.json)"
  local rc=0
  npx vitest run -t "$pattern" --reporter=default --reporter=json --outputFile="$report" "${files[@]}" || rc=$?
  local passed
  passed=$(node -e 'console.log(JSON.parse(require("fs").readFileSync(process.argv[1])).numPassedTests ?? 0)' \
    "$report" 2>/dev/null || echo 0)
  rm -f "$report"
  if [ "$rc" -ne 0 ]; then return "$rc"; fi
  [ "$passed" -gt 0 ] || no_match UI "$pattern"
}

tier_lint() {
  [ -z "${1:-}" ] || { echo "test.sh: the lint tier takes no pattern" >&2; exit 2; }
  once ensure_packages
  ensure_npm "$ROOT"
  log "JavaScript outside the UI: lint and formatting"
  (cd "$ROOT" && npm run --silent lint)
  log "host: formatting"
  (cd "$ROOT" && git ls-files 'host/*.cc' 'host/*.h' 'tools/embed/*.cc' 'bench/*.cc' \
    | xargs clang-format --dry-run --Werror)
}

tier_host() {
  local pattern="${1:-}"
  once ensure_packages
  once build_all
  if [ -z "$pattern" ]; then
    log "host: unit tests"
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -L unit
    log "host: integration tests (loopback servers, the local service)"
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -L integration
    return
  fi
  log "host: unit and integration tests matching '$pattern'"
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j2 -L '^(unit|integration)$' -R "$pattern" \
    --no-tests=error
}

tier_service() {
  local pattern="${1:-}"
  once ensure_packages
  ensure_npm "$ROOT/tools/local-service"
  cd "$ROOT/tools/local-service"
  if [ -z "$pattern" ]; then
    log "local service tests"
    npm test --silent
    return
  fi
  log "local service tests matching '$pattern'"
  run_filtered_node_tier "local service" "$pattern" test/*.test.js
}

tier_windows() {
  log "Windows tier: cross build with MinGW-w64, tests under Wine"
  "$ROOT/scripts/test-windows.sh" "$@"
}

tier_e2e() {
  local pattern="${1:-}"
  once ensure_packages
  once build_all
  cd "$ROOT/e2e"
  if [ -z "$pattern" ]; then
    log "end-to-end tests through the real host"
    npm test --silent
    return
  fi
  log "end-to-end tests matching '$pattern'"
  run_filtered_node_tier "end-to-end" "$pattern" tests/*.test.mjs
}

[ $# -le 2 ] || usage
if [ $# -eq 0 ]; then
  for tier in "${TIERS[@]}"; do
    "tier_$tier"
    cd "$ROOT"
  done
  exit 0
fi
case " ${TIERS[*]} " in
  *" $1 "*) ;;
  *)
    echo "test.sh: unknown tier '$1'" >&2
    usage
    ;;
esac
[ $# -lt 2 ] || [ -n "$2" ] || usage
"tier_$1" "${2:-}"
