# Where `cmake --install` puts the tool, and the packages CPack makes from
# that: a .deb that installs under /usr; with DSPLIFT_FULLY_STATIC, a .tar.gz
# whose program runs on any Linux of its processor; and for a Windows build a
# .zip. The archives are unpacked anywhere and run from.
#
# All are reproducible: with SOURCE_DATE_EPOCH set, two builds of one commit
# give the same bytes in any two directories. CPack stamps that time on every
# member of each archive, and nothing made here carries a time, a build path
# or a file name of its own.

include(GNUInstallDirs)

# Directories the install creates get the usual modes whatever the umask of
# the user who packs, so every packager's archive is alike.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(DSPLIFT_PACKAGE_MAINTAINER "the dsplift developers <dsplift@example.org>"
    CACHE STRING "Maintainer field of the Debian package: a name and an address")

# The licence's notice, "Copyright (c) YEARS HOLDER", and the text below it:
# the Debian copyright file states both, so they are read from LICENSE rather
# than written out a second time.
function(dsplift_read_license notice_var text_var)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
  if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
    message(FATAL_ERROR "LICENSE is not the MIT licence text with one copyright line; "
                        "cmake/packaging.cmake writes the Debian copyright file from it")
  endif()
  set(${notice_var} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  set(${text_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
endfunction()

# Debian's machine-readable copyright format (DEP-5). Expat is that format's
# name for the licence LICENSE calls MIT, which names several texts there.
function(dsplift_write_debian_copyright path)
  dsplift_read_license(notice text)
  # A licence text is a continuation of its field: each line indented by one
  # space, an empty line written as " .".
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  # file(GENERATE) writes the file only when its text changes, so that what is
  # made from it is not made again at every configure.
  file(GENERATE OUTPUT ${path} CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${notice}
License: Expat
 ${text}
")
endfunction()

# "Tue, 22 Dec 2026 00:00:00 +0000" for 2026-12-22: the date form of a Debian
# changelog's trailer line, as GNU date writes it (-R).
function(dsplift_changelog_date iso out_var)
  if(NOT iso MATCHES "^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
    message(FATAL_ERROR "CHANGELOG.md: ${iso} is not a date written YYYY-MM-DD")
  endif()
  find_program(DSPLIFT_DATE date REQUIRED)
  execute_process(COMMAND ${DSPLIFT_DATE} -u -R -d ${iso} OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} "${date}" PARENT_SCOPE)
endfunction()

# The package is Debian-native (its version has no Debian revision), so its
# one changelog, changelog.gz, must be in Debian's changelog format. It is
# written from CHANGELOG.md, which keeps the Keep a Changelog form: each
# "## [VERSION] - DATE" section becomes an entry, its "### Added" and like
# headings lines of their own ("Added:"), its list items the entry's starred
# items and its paragraphs indented text. The "Unreleased" section becomes
# the entry of this build's version where it has changes
# (cmake/version.cmake), and is left out of a release's changelog.
function(dsplift_write_debian_changelog markdown path)
  file(READ ${markdown} text)
  # The text is walked as a list of lines, so the characters that CMake's
  # lists treat specially (; [ ]) stand in as control characters until the
  # changelog is written.
  string(ASCII 1 semicolon)
  string(ASCII 2 open_bracket)
  string(ASCII 3 close_bracket)
  string(REPLACE ";" "${semicolon}" text "${text}")
  string(REPLACE "[" "${open_bracket}" text "${text}")
  string(REPLACE "]" "${close_bracket}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")

  set(out "")
  set(entry "")
  set(in_release OFF)
  set(trailer "")
  # The heading after the last line closes the last section.
  foreach(line IN LISTS lines ITEMS "## end")
    if(line MATCHES "^## ")
      if(in_release)
        string(REGEX REPLACE "\n+$" "" entry "${entry}")
        string(APPEND out "${entry}\n\n${trailer}\n\n")
      endif()
      set(in_release OFF)
      set(version "")
      if(line MATCHES "^## ${open_bracket}([0-9][^ ]*)${close_bracket} - ([0-9-]+)$")
        set(version ${CMAKE_MATCH_1})
        set(iso ${CMAKE_MATCH_2})
      elseif(line STREQUAL "## ${open_bracket}Unreleased${close_bracket}" AND DSPLIFT_UNRELEASED_DATE)
        set(version ${DSPLIFT_PACKAGE_VERSION})
        set(iso ${DSPLIFT_UNRELEASED_DATE})
      endif()
      if(version)
        set(in_release ON)
        dsplift_changelog_date(${iso} date)
        set(entry "${PROJECT_NAME} (${version}) unstable; urgency=medium\n")
        set(trailer " -- ${DSPLIFT_PACKAGE_MAINTAINER}  ${date}")
      endif()
    elseif(NOT in_release)
      continue()
    elseif(line STREQUAL "")
      string(APPEND entry "\n")
    elseif(line MATCHES "^### (.*)$")
      string(APPEND entry "  ${CMAKE_MATCH_1}:\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND entry "  * ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND entry "    ${CMAKE_MATCH_1}\n")
    else()
      string(APPEND entry "  ${line}\n")
    endif()
  endforeach()
  if(out STREQUAL "")
    message(FATAL_ERROR "${markdown} has no \"## [VERSION] - DATE\" section")
  endif()
  string(REGEX REPLACE "\n+$" "\n" out "${out}")
  string(REPLACE "${semicolon}" ";" out "${out}")
  string(REPLACE "${open_bracket}" "[" out "${out}")
  string(REPLACE "${close_bracket}" "]" out "${out}")
  file(GENERATE OUTPUT ${path} CONTENT "${out}")
endfunction()

# The manual as plain text with Windows line ends, for a system without a
# man page reader: mandoc's rendering, without the overstrikes it makes bold
# and underlined text with. Written at configure, as the changelog is.
function(dsplift_write_manual_text path)
  execute_process(COMMAND ${DSPLIFT_MANDOC} -T ascii ${PROJECT_SOURCE_DIR}/doc/dsplift.1
                  OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(GENERATE OUTPUT ${path} CONTENT "${text}")
endfunction()

if(WIN32)
  # The zip holds the program and its texts side by side, the manual as
  # dsplift.txt where mandoc is there to render it.
  install(TARGETS dsplift RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md DESTINATION .)
  find_program(DSPLIFT_MANDOC mandoc)
  if(DSPLIFT_MANDOC)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/dsplift.1)
    dsplift_write_manual_text(${CMAKE_CURRENT_BINARY_DIR}/dsplift.txt)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/dsplift.txt DESTINATION .)
  else()
    message(STATUS "mandoc not found: the zip leaves out the manual, dsplift.txt (Debian: mandoc)")
  endif()
  # The linker stamps no build time into the program's header, so two builds
  # of one commit give the same dsplift.exe.
  if(MSVC)
    target_link_options(dsplift PRIVATE /Brepro)
  else()
    target_link_options(dsplift PRIVATE -Wl,--no-insert-timestamp)
  endif()
elseif(DSPLIFT_FULLY_STATIC)
  # The Linux archive is unpacked anywhere and run from where it lands, like
  # the zip: the program and its texts side by side in one folder, the
  # manual page as written (`man ./dsplift.1` reads it).
  install(TARGETS dsplift RUNTIME DESTINATION .)
  install(FILES README.md LICENSE CHANGELOG.md doc/dsplift.1 DESTINATION .)
else()
  # Debian's documentation layout, which suits any other system as well: the
  # manual and the changelog compressed, and the licence as the copyright
  # file (so LICENSE itself is not installed a second time).
  set(doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  dsplift_write_debian_copyright(${doc_dir}/copyright)
  dsplift_write_debian_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${doc_dir}/changelog)

  # Compressed as Debian's dh_compress does it, gzip -9n: -n leaves the
  # input's name and time out of the header, which CMake's own gzip
  # (file(ARCHIVE_CREATE ... FORMAT raw)) stamps with the build's time. -k
  # keeps the input, which configure wrote and would otherwise write again.
  find_program(DSPLIFT_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${doc_dir}/dsplift.1
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/dsplift.1 ${doc_dir}/dsplift.1
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/dsplift.1
    VERBATIM)
  foreach(name IN ITEMS dsplift.1 changelog)
    add_custom_command(
      OUTPUT ${doc_dir}/${name}.gz
      COMMAND ${DSPLIFT_GZIP} -9nkf ${doc_dir}/${name}
      DEPENDS ${doc_dir}/${name}
      COMMENT "Compressing ${name}"
      VERBATIM)
  endforeach()
  add_custom_target(dsplift_docs ALL DEPENDS ${doc_dir}/dsplift.1.gz ${doc_dir}/changelog.gz)

  install(TARGETS dsplift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${doc_dir}/dsplift.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md ${doc_dir}/copyright ${doc_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_NAME dsplift)
set(CPACK_PACKAGE_VENDOR "the dsplift developers")
set(CPACK_PACKAGE_VERSION ${DSPLIFT_PACKAGE_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "split GameCube SFX sound archives into DSP files")
# Kept in lines of Debian's width: the .deb's long description shows them as they are.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "dsplift takes one GameCube SFX sound archive (a file starting with MUSX)\n"
  "and writes each of its sound streams as a standard GameCube DSP file: the\n"
  "stream's 96-byte DSP header followed by its sample data, copied byte for\n"
  "byte. Its listing, file names and exit status are stable, for scripts.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
# Packages carry the program without its symbol tables. The strip leaves the
# .comment section (lintian's informational binary-has-unneeded-section): it
# names the compiler, the same in every build, and costs a few bytes.
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME dsplift-${DSPLIFT_PACKAGE_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME dsplift-${DSPLIFT_PACKAGE_VERSION}-win32)
  endif()
  # dsplift.exe sits at the top of the archive, not in a folder of its own.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
elseif(DSPLIFT_FULLY_STATIC)
  # The Linux archive is made by tar, not CPack, whose archives are owned by
  # whoever packs and list their members in the order the file system does:
  # the install, stripped, in a folder of the archive's name (so unpacking it
  # among other files scatters nothing), packed in the order of the names,
  # owned by root and stamped with SOURCE_DATE_EPOCH, by tar's own options;
  # the GNU format records no access or change times, and gzip -n leaves the
  # time out of its header.
  #   cmake --build BUILD --target linux_archive   # BUILD/NAME.tar.gz
  string(TOLOWER ${CMAKE_SYSTEM_NAME} system)
  set(archive_name dsplift-${DSPLIFT_PACKAGE_VERSION}-${system}-${CMAKE_SYSTEM_PROCESSOR})
  set(stage ${CMAKE_BINARY_DIR}/linux-archive)
  set(stamp "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(stamp --mtime=@$ENV{SOURCE_DATE_EPOCH})
  endif()
  find_program(DSPLIFT_TAR NAMES gtar tar REQUIRED)
  find_program(DSPLIFT_GZIP gzip REQUIRED)
  add_custom_target(linux_archive
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${stage}/${archive_name} --strip
    COMMAND ${DSPLIFT_TAR} --create --file=${stage}/${archive_name}.tar --format=gnu --sort=name --owner=0 --group=0
            --numeric-owner ${stamp} --directory=${stage} ${archive_name}
    COMMAND ${DSPLIFT_GZIP} -9nf ${stage}/${archive_name}.tar
    COMMAND ${CMAKE_COMMAND} -E rename ${stage}/${archive_name}.tar.gz ${CMAKE_BINARY_DIR}/${archive_name}.tar.gz
    DEPENDS dsplift
    COMMENT "Packing ${archive_name}.tar.gz"
    VERBATIM)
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
  # The program in the package is built with the project's flags, like the
  # one the tests, the fuzzer and the benchmark run, so lintian's
  # informational hardening-no-bindnow and hardening-no-fortify-functions
  # remain. A distribution that wants its hardening flags adds them through
  # CMAKE_CXX_FLAGS and CMAKE_EXE_LINKER_FLAGS.
endif()

# The Linux archive is tar's (linux_archive above); CPack makes the others.
if(NOT DSPLIFT_FULLY_STATIC)
  include(CPack)
endif()
