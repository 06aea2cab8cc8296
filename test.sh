#!/usr/bin/env bash
# Installs what is missing, builds every test with AddressSanitizer and UBSan into
# build/sanitize and runs them all.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}"

dir=build/sanitize
if [ ! -f $dir/build.ninja ]; then
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOMORPH_SANITIZE=ON >/dev/null
fi
cmake --build $dir
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir $dir --output-on-failure -j2 "$@"
