#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}"
dir=build/bench
if [ ! -f $dir/build.ninja ]; then
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF -DSONOMORPH_BENCH=ON >/dev/null
fi
cmake --build $dir >/dev/null
for b in $dir/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] && "$b" "$@"
done
