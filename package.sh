#!/usr/bin/env bash
# Installs what is missing, builds the release build into build/package and makes the
# Debian package there with CPack (sonomorph_VERSION_ARCH.deb), then checks it with lintian.
# Install it with: sudo apt install ./build/package/sonomorph_*.deb
set -euo pipefail
cd "$(dirname "$0")"
source scripts/deps.sh
# Lets ccache share objects between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_PACKAGE_PACKAGES[@]}"

dir=build/package
# The prefix is compiled in (the file-manager module starts /usr/bin/sonomorph).
if [ ! -f $dir/build.ninja ]; then
  cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
fi
# Quiet when it builds; the end of the log when it does not.
cmake --build $dir >$dir/build.log 2>&1 || {
  tail -40 $dir/build.log >&2
  exit 1
}
rm -f $dir/sonomorph_*.deb
(cd $dir && cpack -G DEB >/dev/null)
deb=$(echo $dir/sonomorph_*.deb)

# Errors fail the build; warnings and notes are printed.
lintian --fail-on error "$deb" >&2 || {
  echo "package.sh: lintian found errors in $deb" >&2
  exit 1
}
echo "$deb"
