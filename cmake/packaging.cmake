# Where `cmake --install` puts the tool, and the packages CPack makes from
# that: a .deb that installs under /usr, and for a Windows build a .zip that a
# user unpacks anywhere and runs from.

include(GNUInstallDirs)

if(WIN32)
  # The zip holds the program and its two texts side by side; a Windows user
  # has no man page reader, so the README is the manual there.
  install(TARGETS dsplift RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
else()
  install(TARGETS dsplift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES doc/dsplift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(DSPLIFT_PACKAGE_MAINTAINER "the dsplift developers <dsplift@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address")

set(CPACK_PACKAGE_NAME dsplift)
set(CPACK_PACKAGE_VENDOR "the dsplift developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split GameCube SFX sound archives into DSP files")
# Kept in lines of Debian's width: the .deb's long description shows them as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dsplift takes one GameCube SFX sound archive (a file starting with MUSX)\n"
  "and writes each of its sound streams as a standard GameCube DSP file: the\n"
  "stream's 96-byte DSP header followed by its sample data, copied byte for\n"
  "byte. Its listing, file names and exit status are stable, for scripts.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Packages carry the program without its symbol tables.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME dsplift-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME dsplift-${PROJECT_VERSION}-win32)
  endif()
  # dsplift.exe sits at the top of the archive, not in a folder of its own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_PACKAGE_NAME dsplift)
  # dsplift_VERSION_ARCH.deb, the name every Debian tool expects.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DSPLIFT_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The dependencies are read off the binary by dpkg-shlibdeps (Debian
  # package dpkg-dev), so they name the runtimes it was built with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
