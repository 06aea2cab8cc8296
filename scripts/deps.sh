# Sourced by run.sh and test.sh: installs the Debian packages a build needs.
# Quiet and quick when everything is there already.

SONOMORPH_BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6 libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoxr-dev libmp3lame-dev libvorbis-dev libflac-dev libsndfile1-dev
  libopencore-amrnb-dev libvo-amrwbenc-dev libmpcdec-dev libcdio-paranoia-dev libsodium-dev
  libwavpack-dev libarchive-dev libnautilus-extension-dev
  libexpat1-dev libcurl4-openssl-dev libebur128-dev zlib1g-dev
)
# package.sh: CPack finds the binaries with `file` and their libraries with dpkg-shlibdeps.
SONOMORPH_PACKAGE_PACKAGES=(dpkg-dev file lintian)
SONOMORPH_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox flac lame vorbis-tools python3-mutagen xvfb xauth dbus espeak-ng
  desktop-file-utils appstream bash-completion shared-mime-info musepack-tools wavpack opus-tools speex libcdio-utils clang-format
  clang clang-tidy
)

sonomorph_missing_packages() {
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || echo "$pkg"
  done
}

sonomorph_install_packages() {
  local missing
  missing=$(sonomorph_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: $(echo $missing)"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  # shellcheck disable=SC2086
  $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
}
