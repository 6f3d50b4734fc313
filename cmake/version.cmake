# The version the packages and the program carry. A release is a commit
# whose CHANGELOG.md has nothing under "## [Unreleased]": it carries the
# version of the project() line. Any later commit carries that version with
# the commit's UTC time, to the second, the count of commits up to it and
# its short hash after a "+":
#
#   0.0.0+git20270102.153012.412.abc1234         a commit after 0.0.0
#   0.0.0+git20270102.153012.412.abc1234.dirty   that commit with local changes
#   0.0.0+0.unreleased                           a tree without Git's history
#
# Debian orders each after the release and before the next one, a commit
# after every earlier commit (the same day's too: the time comes before the
# hash; and the same second's, as a rebase makes them, by the count), a
# tree with uncommitted changes to tracked files after its commit, and a
# tree without history before every commit. A shallow clone counts only the
# commits it holds; its time still orders it. A release with local
# changes carries its commit's version too, marked: it is not the release.
# The packaged changelog of a later commit has an entry of its version for
# the unreleased changes.
#
# Included at configure, it sets DSPLIFT_PACKAGE_VERSION (cached, for the
# scripts that read the cache) and DSPLIFT_UNRELEASED_DATE, the unreleased
# entry's date as YYYY-MM-DD, or empty for a release; it writes the header
# that gives the program its version and adds the target that brings that
# header up to date at every build, so that a change made after configure
# shows in the program. Of the tool's sources only cli/reasons.cpp includes
# the header (the tests' cli_cases_test.cpp does too), so a new version
# compiles that one file again. The packages take the version of the
# configure: configure after the last change, as .ci/steps/60-package.sh
# does in a fresh folder; a build whose version has moved since says so.
#
# Run as a script, it works the version out for a tree and prints it, or
# writes the header:
#
#   cmake -DSOURCE_DIR=TREE -DRELEASE=0.0.0 [-DGIT=git] [-DOVERRIDE=VERSION]
#         [-DHEADER=FILE] [-DCONFIGURED=VERSION] -P cmake/version.cmake

# A script takes the policies of the CMake the project asks for, as the
# configure does.
if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
endif()

# dsplift_work_out_version(SOURCE_DIR RELEASE GIT OVERRIDE VERSION_VAR DATE_VAR)
# sets VERSION_VAR to the tree's version and DATE_VAR to the unreleased
# entry's date. GIT is the git program, or empty where there is none;
# OVERRIDE, where not empty, is the version.
function(dsplift_work_out_version source_dir release git override version_var date_var)
  file(READ ${source_dir}/CHANGELOG.md changelog)
  if(NOT changelog MATCHES "\n## \\[([0-9][^]\n]*)\\] - ([0-9-]+)\n")
    message(FATAL_ERROR "CHANGELOG.md has no \"## [VERSION] - DATE\" section")
  endif()
  set(released ${CMAKE_MATCH_1})
  set(released_date ${CMAKE_MATCH_2})
  if(NOT released STREQUAL release)
    message(FATAL_ERROR "CHANGELOG.md's newest release is ${released}, but project() says ${release}")
  endif()
  # A list item under the Unreleased heading, before the next heading of its level.
  string(REGEX MATCH "\n## \\[Unreleased\\]\n([^#]|###)*\n- " unreleased "${changelog}")

  # The commit's UTC time, count and short hash, and whether tracked files differ
  # from it, where the tree is the top of a Git repository of its own (not a
  # folder of some other one). GIT_OPTIONAL_LOCKS=0: the status taken at
  # every build never holds the index's lock against the user's own git.
  set(commit "")
  set(dirty "")
  if(git AND NOT override)
    set(run_git ${CMAKE_COMMAND} -E env TZ=UTC GIT_OPTIONAL_LOCKS=0 ${git} -C ${source_dir})
    execute_process(COMMAND ${run_git} rev-parse --show-prefix
                    OUTPUT_VARIABLE prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status ERROR_QUIET)
    if(status EQUAL 0 AND prefix STREQUAL "")
      execute_process(COMMAND ${run_git} log -1 --format=%cd --date=format-local:%Y%m%d.%H%M%S
                      OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${run_git} rev-list --count HEAD
                      OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      execute_process(COMMAND ${run_git} log -1 --format=%h
                      OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(commit ${time}.${count}.${hash})
      execute_process(COMMAND ${run_git} status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()

  set(version ${release})
  if(override)
    set(version ${override})
  elseif(commit MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9a-f]+$")
    if(unreleased OR dirty)
      set(version ${release}+git${commit})
      if(dirty)
        string(APPEND version .dirty)
      endif()
    endif()
  elseif(unreleased)
    set(version ${release}+0.unreleased)
  endif()
  # The version is written into a C++ string and a file name, and Debian
  # takes an upstream version of these characters only.
  if(NOT version MATCHES "^[0-9][A-Za-z0-9.+~]*$")
    message(FATAL_ERROR "\"${version}\" is not a version: a digit, then letters, digits and . + ~")
  endif()

  # The unreleased entry is dated by the commit, where the version names its
  # day, and otherwise by the release it follows.
  set(date "")
  if(unreleased)
    set(date ${released_date})
    if(version MATCHES "\\+git([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])")
      set(date ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3})
    endif()
  endif()
  set(${version_var} ${version} PARENT_SCOPE)
  set(${date_var} ${date} PARENT_SCOPE)
endfunction()

# dsplift_write_version_header(PATH VERSION): the header, written only where
# its text changes, so that an unchanged version compiles nothing again.
function(dsplift_write_version_header path version)
  string(CONCAT text "// Written by cmake/version.cmake: the version this build of dsplift carries.\n"
                     "#pragma once\n\nnamespace dsplift {\n\n"
                     "inline constexpr const char* BUILD_VERSION = \"${version}\";\n\n}  // namespace dsplift\n")
  set(old "")
  if(EXISTS ${path})
    file(READ ${path} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${path} "${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT SOURCE_DIR OR NOT RELEASE)
    message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=TREE -DRELEASE=VERSION [-DGIT=git] [-DOVERRIDE=VERSION] "
                        "[-DHEADER=FILE] [-DCONFIGURED=VERSION] -P cmake/version.cmake")
  endif()
  dsplift_work_out_version(${SOURCE_DIR} ${RELEASE} "${GIT}" "${OVERRIDE}" version date)
  if(HEADER)
    dsplift_write_version_header(${HEADER} ${version})
    if(CONFIGURED AND NOT version STREQUAL CONFIGURED)
      message(WARNING "dsplift is now ${version}, but its packages would carry ${CONFIGURED}: "
                      "the tree changed since CMake configured it. Configure again before packing.")
    endif()
  else()
    message(NOTICE "${version} ${date}")
  endif()
  return()
endif()

set(DSPLIFT_VERSION "" CACHE STRING
  "The version to carry, where it cannot be worked out: a tree without Git's history")

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
find_package(Git QUIET)
set(git "")
if(GIT_FOUND)
  set(git ${GIT_EXECUTABLE})
  # A new commit configures again, so that the packages' version follows it.
  execute_process(COMMAND ${git} -C ${PROJECT_SOURCE_DIR} rev-parse --git-path logs/HEAD
                  OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(head_log)
    get_filename_component(head_log "${head_log}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    if(EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
dsplift_work_out_version(${PROJECT_SOURCE_DIR} ${PROJECT_VERSION} "${git}" "${DSPLIFT_VERSION}"
                         version DSPLIFT_UNRELEASED_DATE)
set(DSPLIFT_PACKAGE_VERSION ${version} CACHE INTERNAL "The version the packages carry")

# The header, in a folder of its own that dsplift_cli and the tests add to
# their include path. It is written here too, so that a configure alone
# (the lint preset) leaves a tree every source compiles in.
set(DSPLIFT_VERSION_HEADER_DIR ${PROJECT_BINARY_DIR}/version)
dsplift_write_version_header(${DSPLIFT_VERSION_HEADER_DIR}/dsplift_version.hpp ${version})
add_custom_target(dsplift_version_header
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DRELEASE=${PROJECT_VERSION} -DGIT=${git}
          -DOVERRIDE=${DSPLIFT_VERSION} -DHEADER=${DSPLIFT_VERSION_HEADER_DIR}/dsplift_version.hpp
          -DCONFIGURED=${version} -P ${CMAKE_CURRENT_LIST_FILE}
  BYPRODUCTS ${DSPLIFT_VERSION_HEADER_DIR}/dsplift_version.hpp
  COMMENT "Checking dsplift's version"
  VERBATIM)
