#!/usr/bin/env bash
# Starts or stops the local service for the Windows tests run under Wine:
#   local-service-fixture.sh start|stop DIR
# start leaves the service's start-up line in DIR/env.json and its process id
# in DIR/pid; stop ends that process.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cmd="$1"
dir="$2"
mkdir -p "$dir"

stop() {
  [ -f "$dir/pid" ] || return 0
  local pid
  pid="$(cat "$dir/pid")"
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pid" "$dir/env.json"
}

case "$cmd" in
  start)
    stop
    rm -rf "$dir/data"
    # Its own session: ctest does not wait on it, and stop ends only it.
    setsid node "$ROOT/tools/local-service/src/main.js" --no-discord --data-dir "$dir/data" \
      >"$dir/out.log" 2>"$dir/err.log" </dev/null &
    echo $! >"$dir/pid"
    # The first start generates the test media (about 10 s on two busy cores).
    for _ in $(seq 1 1800); do
      line="$(head -n 1 "$dir/out.log" 2>/dev/null || true)"
      if [[ "$line" == "{"* ]]; then
        printf '%s\n' "$line" >"$dir/env.json"
        exit 0
      fi
      if ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        echo "the local service ended before it was ready:" >&2
        cat "$dir/err.log" >&2
        exit 1
      fi
      sleep 0.1
    done
    echo "the local service was not ready after 180 s" >&2
    stop
    exit 1
    ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop DIR" >&2
    exit 2
    ;;
esac
