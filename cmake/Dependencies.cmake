find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
pkg_check_modules(VORBIS REQUIRED IMPORTED_TARGET vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
pkg_check_modules(AMRWBENC REQUIRED IMPORTED_TARGET vo-amrwbenc)
pkg_check_modules(CDIO REQUIRED IMPORTED_TARGET libcdio_paranoia libcdio_cdda libcdio)
pkg_check_modules(WAVPACK REQUIRED IMPORTED_TARGET wavpack)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(EBUR128 REQUIRED IMPORTED_TARGET libebur128)

# libmp3lame and libmpcdec ship no pkg-config file on Debian.
find_library(LAME_LIBRARY mp3lame REQUIRED)
find_path(LAME_INCLUDE_DIR lame/lame.h REQUIRED)
add_library(Lame::lame UNKNOWN IMPORTED)
set_target_properties(Lame::lame PROPERTIES IMPORTED_LOCATION ${LAME_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${LAME_INCLUDE_DIR})

find_library(MPCDEC_LIBRARY mpcdec REQUIRED)
find_path(MPCDEC_INCLUDE_DIR mpc/mpcdec.h REQUIRED)
add_library(Mpc::mpcdec UNKNOWN IMPORTED)
set_target_properties(Mpc::mpcdec PROPERTIES IMPORTED_LOCATION ${MPCDEC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MPCDEC_INCLUDE_DIR})

if(SONOMORPH_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(SONOMORPH_BENCH)
  find_package(benchmark REQUIRED)
endif()
