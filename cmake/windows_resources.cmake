# The Windows program's resources, compiled from cli/dsplift.rc.in: its
# application manifest (cli/dsplift.manifest) and a version block whose
# numbers are the project's version, so that a release changes them in the
# project() line alone.
#
#   dsplift_add_windows_resources(target)
#
# does nothing where the target is not a Windows program. The resource
# compiler is CMake's RC language: windres with MinGW-w64, rc with MSVC. It is
# enabled when this file is included, which must come before the directory
# that defines the target is added.

if(WIN32)
  enable_language(RC)
endif()

function(dsplift_add_windows_resources target)
  if(NOT WIN32)
    return()
  endif()

  # LegalCopyright is the licence's own notice line, and the holder it names
  # is the company. A double quote in a resource string is written twice.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE notice REGEX "^Copyright \\(c\\) ")
  list(LENGTH notice notices)
  if(NOT notices EQUAL 1 OR NOT notice MATCHES "^Copyright \\(c\\) [0-9, -]+ (.+)$")
    message(FATAL_ERROR "LICENSE has no single \"Copyright (c) YEARS HOLDER\" line for the version block")
  endif()
  string(REPLACE "\"" "\"\"" DSPLIFT_RC_HOLDER "${CMAKE_MATCH_1}")
  string(REPLACE "\"" "\"\"" DSPLIFT_RC_COPYRIGHT "${notice}")

  # FILEVERSION and PRODUCTVERSION take four numbers, the release's; a
  # version of three has a fourth of 0. The strings carry the whole version.
  set(numbers ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH} ${PROJECT_VERSION_TWEAK})
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  list(JOIN numbers "," DSPLIFT_RC_VERSION_NUMBERS)

  set(manifest ${PROJECT_SOURCE_DIR}/cli/dsplift.manifest)
  set(DSPLIFT_RC_MANIFEST ${manifest})
  if(MSVC)
    # The linker embeds a manifest source file, merged with its own.
    set(DSPLIFT_RC_EMBED_MANIFEST 0)
    target_sources(${target} PRIVATE ${manifest})
  else()
    set(DSPLIFT_RC_EMBED_MANIFEST 1)
  endif()
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(script ${binary_dir}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cli/dsplift.rc.in ${script} @ONLY)
  target_sources(${target} PRIVATE ${script})
  # The script names the manifest by path; a change to it rebuilds the
  # resources. The property is set where the target is defined, which may be
  # another directory than this call's.
  set_source_files_properties(${script} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${manifest})
endfunction()
