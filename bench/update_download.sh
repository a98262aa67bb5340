#!/usr/bin/env bash
# Download throughput and signature-check time of the updater for a 50 MB
# artifact over HTTPS on loopback. Prints figures; never fails a build.
#
#   bench/update_download.sh                  in-process HTTPS server (default)
#   bench/update_download.sh --local-service  the update server of tools/local-service
#
# Environment: BUILD_DIR (default: build), SIZE_MB (default: 50), RUNS (default: 5).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
size_mb="${SIZE_MB:-50}"
runs="${RUNS:-5}"
mode="${1:-serve}"

for tool in openssl minisign cmake g++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "update_download: $tool is needed" >&2; exit 2; }
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j2 --target bench_update >/dev/null
bench="$build/bench_update"

work="$(mktemp -d /tmp/kinora-update-bench-XXXXXX)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "artifact: $size_mb MB of random bytes; build: $build; $(nproc) cores"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$work/artifact"

if [ "$mode" = "--local-service" ]; then
  command -v node >/dev/null || { echo "update_download: node is needed" >&2; exit 2; }
  coproc SERVICE { exec node "$root/tools/local-service/src/main.js" --no-media --no-discord \
    --data-dir "$work/service" --exit-with-stdin; }
  service_pid="$SERVICE_PID"
  read -r line <&"${SERVICE[0]}"
  control="$(node -e 'console.log(JSON.parse(process.argv[1]).control)' "$line")"
  release="$(curl -sf -X POST -H 'Content-Type: application/json' \
    -d "{\"version\":\"0.6.0\",\"path\":\"$work/artifact\"}" "${control}update/publish")"
  # The service's signature of the same bytes, so the check can be timed alone too.
  node -e 'process.stdout.write(JSON.parse(process.argv[1]).signatureText)' "$release" \
    >"$work/artifact.minisig"
  export KINORA_UPDATE_ENDPOINT KINORA_UPDATE_PUBKEY KINORA_CA_FILE
  eval "$(node -e '
    const s = JSON.parse(process.argv[1]);
    for (const k of ["KINORA_UPDATE_ENDPOINT", "KINORA_UPDATE_PUBKEY", "KINORA_CA_FILE"])
      console.log(`${k}=${JSON.stringify(s[k])}`);' "$line")"
  echo "server: tools/local-service (Node, separate process)"
  "$bench" --runs "$runs" --artifact "$work/artifact"
else
  (
    cd "$work"
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kinora bench CA' \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1
    printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem \
      -days 2 -extfile server.ext
    minisign -G -W -p release.pub -s release.key
    minisign -S -s release.key -m artifact
  ) >/dev/null 2>&1
  echo "server: SoupServer on a thread of the bench process (shares the cores with the client)"
  "$bench" --serve "$work" --runs "$runs"
fi
