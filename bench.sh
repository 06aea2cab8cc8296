#!/usr/bin/env bash
# Builds the benchmarks optimised, without sanitizers, and runs them.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}"
source bench/bench_build.sh
sonomorph_bench_configure
cmake --build $bench_dir >/dev/null
for b in $bench_dir/bench/*; do
  [ -x "$b" ] && [ -f "$b" ] && "$b" "$@"
done
