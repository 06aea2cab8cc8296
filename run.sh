#!/usr/bin/env bash
# Installs what is missing, builds Sonomorph into build/ and starts it on the given sources.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}"

if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF >/dev/null
fi
cmake --build build >/dev/null

if [ -x build/bin/sonomorph ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/sonomorph "$@"
fi
if [ $# -eq 0 ]; then
  exec build/bin/sonomorph-cli --help
fi
exec build/bin/sonomorph-cli convert "$@"
