# Run by the version_order test: cmake/version.cmake's versions, worked out
# for a throwaway repository at commits one second apart on one day and in
# one second, with a local change, without history and at a release, must
# come in the order
# Debian gives them (dpkg --compare-versions), so that each package upgrades
# the one before it.
#
#   cmake -DVERSION_SCRIPT=cmake/version.cmake -DGIT=git -DDPKG=dpkg -DWORK=DIR -P tests/version_order.cmake

cmake_minimum_required(VERSION 3.25)

foreach(variable IN ITEMS VERSION_SCRIPT GIT DPKG WORK)
  if(NOT ${variable})
    message(FATAL_ERROR "version_order.cmake needs -D${variable}=...")
  endif()
endforeach()

# Git as a fresh machine has it: no configuration of the user's or the
# system's, no signing, a fixed author.
set(ENV{GIT_CONFIG_NOSYSTEM} 1)
set(ENV{GIT_CONFIG_GLOBAL} /dev/null)
set(ENV{GIT_AUTHOR_NAME} "A Developer")
set(ENV{GIT_AUTHOR_EMAIL} "developer@example.org")
set(ENV{GIT_COMMITTER_NAME} "A Developer")
set(ENV{GIT_COMMITTER_EMAIL} "developer@example.org")

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${tree} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}): ${out}")
  endif()
endfunction()

# commit_at(TIME MESSAGE): a commit of everything in the tree, dated TIME
# for its author and committer alike.
function(commit_at time message)
  set(ENV{GIT_AUTHOR_DATE} ${time})
  set(ENV{GIT_COMMITTER_DATE} ${time})
  run(${GIT} add -A)
  run(${GIT} commit -q --allow-empty -m ${message})
endfunction()

function(hash_of out_var)
  execute_process(COMMAND ${GIT} rev-parse --short HEAD WORKING_DIRECTORY ${tree} OUTPUT_VARIABLE hash
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${out_var} ${hash} PARENT_SCOPE)
endfunction()

# version_of(RELEASE VERSION_VAR DATE_VAR [OVERRIDE]): what the script
# prints for the tree, "VERSION DATE".
function(version_of release version_var date_var)
  set(override "")
  if(ARGC GREATER 3)
    set(override ${ARGV3})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DRELEASE=${release} -DGIT=${GIT}
                          -DOVERRIDE=${override} -P ${VERSION_SCRIPT}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  string(STRIP "${out}" out)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^([^ ]+) ?(.*)$")
    message(FATAL_ERROR "cmake/version.cmake failed (${status}): ${out}")
  endif()
  set(${version_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(${date_var} "${CMAKE_MATCH_2}" PARENT_SCOPE)
  message(STATUS "${tree}: ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
endfunction()

function(expect_equal what found expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "${what}: \"${found}\", not \"${expected}\"")
  endif()
endfunction()

# expect_in_order(VERSION...): each one Debian orders after the one before.
function(expect_in_order)
  set(previous "")
  foreach(version IN LISTS ARGN)
    if(previous)
      execute_process(COMMAND ${DPKG} --compare-versions ${previous} lt ${version} RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR "Debian does not order ${previous} before ${version}")
      endif()
    endif()
    set(previous ${version})
  endforeach()
endfunction()

set(unreleased_changelog "# Changelog\n\n## [Unreleased]\n\n### Added\n\n- A change.\n\n## [1.2.0] - 2026-12-22\n\n- The first release.\n")
set(released_changelog "# Changelog\n\n## [Unreleased]\n\n## [1.3.0] - 2027-01-02\n\n- A change.\n\n## [1.2.0] - 2026-12-22\n\n- The first release.\n")

file(REMOVE_RECURSE ${WORK})
set(tree ${WORK}/tree)
file(MAKE_DIRECTORY ${tree})
file(WRITE ${tree}/CHANGELOG.md "${unreleased_changelog}")
file(WRITE ${tree}/notes.txt "first\n")

# The files without their history: after the release, before any commit.
version_of(1.2.0 no_history no_history_date)
expect_equal("the unreleased entry's date without history" "${no_history_date}" 2026-12-22)

run(${GIT} init -q)
commit_at(2027-01-02T10:00:00Z first)
version_of(1.2.0 first first_date)
hash_of(first_hash)
expect_equal("the unreleased entry's date" "${first_date}" 2027-01-02)
if(NOT first MATCHES "^1\\.2\\.0\\+git20270102\\.100000\\.1\\.[0-9a-f]+$")
  message(FATAL_ERROR "the first commit's version is ${first}")
endif()

# commit_against(TIME MESSAGE HASH_VAR PREVIOUS_HASH): a commit made again
# until Debian orders its hash before the previous one's, so that only what
# comes before the hash can order the two.
function(commit_against time message hash_var previous_hash)
  foreach(attempt RANGE 1 64)
    commit_at(${time} "${message}, attempt ${attempt}")
    hash_of(hash)
    execute_process(COMMAND ${DPKG} --compare-versions 0+${hash} lt 0+${previous_hash} RESULT_VARIABLE status)
    if(status EQUAL 0)
      set(${hash_var} ${hash} PARENT_SCOPE)
      return()
    endif()
    run(${GIT} reset -q --soft HEAD~1)
  endforeach()
  message(FATAL_ERROR "no commit whose hash sorts before ${previous_hash}")
endfunction()

# The next commit a second later, and one more in that same second, as a
# rebase makes them.
file(WRITE ${tree}/notes.txt "second\n")
commit_against(2027-01-02T10:00:01Z second second_hash ${first_hash})
version_of(1.2.0 second second_date)
expect_equal("the same day's second commit's date" "${second_date}" 2027-01-02)
file(WRITE ${tree}/notes.txt "third\n")
commit_against(2027-01-02T10:00:01Z third third_hash ${second_hash})
version_of(1.2.0 third third_date)

# A change to a tracked file, not committed; a new file alone is no change.
file(WRITE ${tree}/untracked.txt "not in the tree's history\n")
version_of(1.2.0 untracked untracked_date)
expect_equal("the version with a new untracked file" "${untracked}" "${third}")
file(WRITE ${tree}/notes.txt "changed\n")
version_of(1.2.0 changed changed_date)
if(NOT changed MATCHES "\\.dirty$")
  message(FATAL_ERROR "a tree with a local change is ${changed}, not marked as changed")
endif()
expect_in_order(1.2.0 ${no_history} ${first} ${second} ${third} ${changed})

# A folder of another repository has no history of its own.
set(outer ${tree})
set(tree ${outer}/sub)
file(MAKE_DIRECTORY ${tree})
file(WRITE ${tree}/CHANGELOG.md "${unreleased_changelog}")
version_of(1.2.0 nested nested_date)
expect_equal("the version of a folder inside another repository" "${nested}" "${no_history}")
set(tree ${outer})
file(REMOVE_RECURSE ${tree}/sub ${tree}/untracked.txt)

# The release, then the release with a local change: marked, and after it.
file(WRITE ${tree}/CHANGELOG.md "${released_changelog}")
commit_at(2027-01-02T10:00:02Z release)
version_of(1.3.0 release release_date)
expect_equal("the release's version" "${release}" 1.3.0)
expect_equal("the release's unreleased entry's date" "${release_date}" "")
file(WRITE ${tree}/notes.txt "changed after the release\n")
version_of(1.3.0 changed_release changed_release_date)
expect_in_order(${changed} 1.3.0 ${changed_release})

# A version given is the version.
version_of(1.3.0 given given_date 1.3.0+git20270102.100002.4.abcdef0)
expect_equal("the version given" "${given}" 1.3.0+git20270102.100002.4.abcdef0)

message(STATUS "in order: 1.2.0 < ${no_history} < ${first} < ${second} < ${third} < ${changed} < 1.3.0 < ${changed_release}")
