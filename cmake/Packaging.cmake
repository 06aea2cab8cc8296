# The Debian package (cpack -G DEB, see package.sh). It holds whatever the install() rules
# install, so a new installed file or module needs nothing here.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME sonomorph)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Sonomorph developers")
set(CPACK_PACKAGE_CONTACT "Sonomorph developers <support@sonomorph.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch audio converter")
set(CPACK_PACKAGE_DESCRIPTION
    "Sonomorph converts audio files, folders and playlists to MP3, WMA, Ogg\n"
    "Vorbis, WAV, AMR, FLAC, Monkey's Audio, M4A/AAC or Opus in the background,\n"
    "keeping their tags. It has a Qt desktop program, a command-line program\n"
    "(sonomorph-cli) and context menus for Nautilus and Dolphin.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME sonomorph)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sonomorph.example.org/")
# The libraries come from dpkg-shlibdeps over every installed binary.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not seen by dpkg-shlibdeps: Qt loads its SVG image and icon plug-ins at run time, and
# every icon of the desktop program is an SVG.
if(SONOMORPH_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6")
endif()
# Folders that other packages own keep their owners' permissions.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's documentation files: the copyright notice and the change log, gzipped without
# a time stamp.
set(doc_dir ${CMAKE_BINARY_DIR}/package/doc)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${doc_dir}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${doc_dir}/changelog @ONLY)
add_custom_command(OUTPUT ${doc_dir}/changelog.gz
  COMMAND gzip -9nkf ${doc_dir}/changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${doc_dir}/changelog.gz)
install(FILES ${doc_dir}/copyright ${doc_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sonomorph)

include(CPack)
