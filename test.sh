#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted, builds every test
# with AddressSanitizer and UBSan into build/sanitize and runs them all, then the engine and
# command-line job tests under ThreadSanitizer from build/tsan.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}"

# Every tracked C++ file as the checked-in .clang-format lays it out (Debian's
# clang-format 14; other versions lay some constructs out differently).
clang-format --version >/dev/null
mapfile -t unformatted < <(git ls-files -z '*.cpp' '*.h' |
  xargs -0 clang-format --dry-run -Werror 2>&1 |
  sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "test.sh: not formatted with clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi

dir=build/sanitize
if [ ! -f $dir/build.ninja ]; then
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOMORPH_SANITIZE=ON >/dev/null
fi
cmake --build $dir
# Every C++ file keeps the naming rules in .clang-tidy.
scripts/check-names.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
ctest --test-dir $dir --output-on-failure -j2 "$@"


# ThreadSanitizer: the job's threads (engine and command line) in a second build of only
# those tests. Reports of every process, the programs the tests start included, go to
# files, so a race in a child fails the run as well.
tsan=build/tsan
if [ ! -f $tsan/build.ninja ]; then
  cmake -S . -B $tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONOMORPH_TSAN=ON \
    -DSONOMORPH_GUI=OFF >/dev/null
fi
cmake --build $tsan --target tsan_tests
rm -rf $tsan/reports
mkdir -p $tsan/reports
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1 log_path=$PWD/$tsan/reports/tsan"
status=0
ctest --test-dir $tsan --output-on-failure -j2 -L tsan "$@" || status=$?
if compgen -G "$tsan/reports/tsan*" >/dev/null; then
  echo "test.sh: ThreadSanitizer reports:" >&2
  cat $tsan/reports/tsan* >&2
  status=1
fi
exit $status
