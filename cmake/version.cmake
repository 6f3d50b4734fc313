# The version the packages and dsplift.exe carry. A release is a commit whose
# CHANGELOG.md has nothing under "## [Unreleased]": it carries the version of
# the project() line. Any later commit carries that version with the commit's
# date and hash after a "+" (0.0.0+git20270102.abc1234), which Debian orders
# after the release and before the next one, and its packaged changelog has
# an entry of that version for the unreleased changes.
#
# Sets DSPLIFT_PACKAGE_VERSION (cached, for the scripts that read the cache)
# and DSPLIFT_UNRELEASED_DATE, the unreleased entry's date as YYYY-MM-DD, or
# empty for a release.

set(DSPLIFT_VERSION "" CACHE STRING
  "The version to carry, where it cannot be worked out: a tree without Git's history")

file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(NOT changelog MATCHES "\n## \\[([0-9][^]\n]*)\\] - ([0-9-]+)\n")
  message(FATAL_ERROR "CHANGELOG.md has no \"## [VERSION] - DATE\" section")
endif()
set(released ${CMAKE_MATCH_1})
set(released_date ${CMAKE_MATCH_2})
if(NOT released STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest release is ${released}, but project() says ${PROJECT_VERSION}")
endif()
# A list item under the Unreleased heading, before the next heading of its level.
string(REGEX MATCH "\n## \\[Unreleased\\]\n([^#]|###)*\n- " unreleased "${changelog}")

set(DSPLIFT_UNRELEASED_DATE "")
set(version ${PROJECT_VERSION})
if(unreleased)
  # The commit's day and short hash, where the tree has its history. The
  # day is the commit's in UTC, so that every build of it agrees.
  set(commit "")
  if(NOT DSPLIFT_VERSION)
    find_package(Git QUIET)
    if(GIT_FOUND)
      execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC
                              ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 --date=format-local:%Y%m%d --format=%cd.%h
                      OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
  endif()
  if(DSPLIFT_VERSION)
    set(version ${DSPLIFT_VERSION})
  elseif(commit MATCHES "^([0-9]+)\\.([0-9a-f]+)$")
    set(version ${PROJECT_VERSION}+git${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
    # A new commit configures again, so that the version follows it.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --git-path logs/HEAD
                    OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    get_filename_component(head_log "${head_log}" ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
    if(EXISTS "${head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  else()
    # A copy of the tree without its history: still after the release.
    set(version ${PROJECT_VERSION}+unreleased)
  endif()
  # The unreleased entry is dated by the commit, where the version names
  # its day, and otherwise by the release it follows.
  set(DSPLIFT_UNRELEASED_DATE ${released_date})
  if(version MATCHES "\\+git([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])")
    set(DSPLIFT_UNRELEASED_DATE ${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3})
  endif()
endif()
set(DSPLIFT_PACKAGE_VERSION ${version} CACHE INTERNAL "The version the packages carry")
