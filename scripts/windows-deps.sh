#!/usr/bin/env bash
# Builds the third-party libraries of the portable core for Windows (static,
# MinGW-w64): libsodium, libzip, brotli and GoogleTest, from Debian's sources
# of the same versions the Linux build uses. Only the static libraries we
# link are built: no shared ones, tools, tests, examples or documents.
# Installs into build-win-deps/prefix; a finished prefix is kept and reused.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DEPS="${KINORA_WIN_DEPS_DIR:-$ROOT/build-win-deps}"
PREFIX="$DEPS/prefix"
HOST=x86_64-w64-mingw32
JOBS="${KINORA_JOBS:-2}"

[ -f "$PREFIX/.complete" ] && exit 0
mkdir -p "$DEPS/src" "$PREFIX/include"
cd "$DEPS/src"

# Debian's source packages come from the deb-src entries of the archive the
# machine already uses.
if ! ls libsodium_*.dsc libzip_*.dsc brotli_*.dsc >/dev/null 2>&1; then
  if ! apt-get source --print-uris libsodium >/dev/null 2>&1; then
    cat > /etc/apt/sources.list.d/kinora-deb-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -q
  fi
  apt-get source --download-only libsodium libzip brotli
fi
for dsc in libsodium_*.dsc libzip_*.dsc brotli_*.dsc; do
  name="${dsc%%_*}"
  [ -d "$name" ] || dpkg-source --no-check -x "$dsc" "$name" >/dev/null
done

TOOLCHAIN="$ROOT/cmake/mingw-w64.cmake"
cmake_configure() {
  local src="$1"
  shift
  cmake -S "$src" -B "$src/build-win" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DKINORA_WIN_DEPS="$PREFIX" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}
cmake_dep() {
  cmake_configure "$@"
  cmake --build "$1/build-win" -j"$JOBS" >/dev/null
  cmake --install "$1/build-win" >/dev/null
}
took() { echo "  $1 s"; }

echo "libsodium"
start=$SECONDS
# Minimal: the high-level functions only (secretbox, generichash, sign,
# random bytes, codecs), which is all we call; static, no tests.
(cd libsodium && { [ -x configure ] || ./autogen.sh -s >/dev/null 2>&1 || autoreconf -fi >/dev/null; } &&
  ./configure -q --host=$HOST --prefix="$PREFIX" --disable-shared --enable-static --enable-minimal \
    --disable-dependency-tracking CC=$HOST-gcc-posix >/dev/null &&
  make -s -j"$JOBS" -C src/libsodium >/dev/null && make -s -C src/libsodium install >/dev/null)
took $((SECONDS - start))

echo "brotli"
start=$SECONDS
# Its build makes shared and static libraries and the command-line tool;
# only the three static libraries are built, then put in place by hand.
cmake_configure brotli -DBROTLI_DISABLE_TESTS=ON
cmake --build brotli/build-win -j"$JOBS" --target brotlienc-static brotlidec-static >/dev/null
mkdir -p "$PREFIX/lib"
cp brotli/build-win/libbrotlicommon-static.a brotli/build-win/libbrotlidec-static.a \
  brotli/build-win/libbrotlienc-static.a "$PREFIX/lib/"
cp -r brotli/c/include/brotli "$PREFIX/include/"
took $((SECONDS - start))

echo "libzip"
start=$SECONDS
cmake_dep libzip -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF
took $((SECONDS - start))

echo "googletest"
start=$SECONDS
rm -rf googletest
cp -r /usr/src/googletest googletest
cmake_dep googletest -Dgtest_force_shared_crt=OFF
took $((SECONDS - start))

# Header-only: the same copy the Linux build uses.
cp -r /usr/include/nlohmann "$PREFIX/include/"
touch "$PREFIX/.complete"
