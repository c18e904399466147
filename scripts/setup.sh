#!/usr/bin/env bash
# Installs every Debian package the build and the tests use. Safe to run
# again: dpkg is asked first and apt-get runs only for what is missing.
set -euo pipefail

packages=(
  # tools
  build-essential cmake ninja-build ccache pkg-config git
  # a faster linker than ld.bfd (cmake/Project.cmake picks it up)
  mold
  # the sanitizer build's compiler (scripts/test.sh) and the fuzzing toolchain
  clang-16 libclang-rt-16-dev
  # uconv, for regenerating the map kit's code page 0 tables
  icu-devtools
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # storage and compression
  libsqlite3-dev sqlite3 zlib1g-dev libminizip-dev
  # protocol buffers: run-time schemas and nanopb
  libprotobuf-dev libprotoc-dev protobuf-compiler nanopb libnanopb-dev
  # voice
  libopencore-amrnb-dev
  # foundation stand-ins
  libcurl4-openssl-dev libexpat1-dev libplist-dev nlohmann-json3-dev libssl-dev
  # the system certificate store that URL loading verifies against
  ca-certificates
  # graphics and text
  libcairo2-dev libpango1.0-dev libfreetype-dev libfontconfig-dev fonts-wqy-microhei
  # colour glyphs of the chat kit's emoji board
  fonts-noto-color-emoji
  libpng-dev libjpeg-dev
  # OpenGL ES 1.1 through EGL on Mesa (llvmpipe, no display)
  libegl-dev libgles-dev libgles1 libegl-mesa0 libgl1-mesa-dri
  # camera and QR fixtures
  libzxing-dev libqrencode-dev
  # the script engine of the bundle host
  duktape-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "setup: all packages present"
