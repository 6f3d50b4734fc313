# Runs the cross-built tests under Wine quickly and reliably.
#
# The toolchain names the Wine loader as the emulator; this wraps it in the
# environment every test run needs, builds a Wine prefix inside the build
# tree, and gives CTest a Wine server to share for the length of the run.
#
#   LC_ALL=C.UTF-8   Wine turns the arguments it is given into UTF-16 by the
#                    locale: in the C locale every non-ASCII byte is mangled
#                    before it reaches wmain, and file names are too.
#   WINEDEBUG=-all   Wine's own diagnostics stay off the tests' output.
#   WINEPREFIX       a prefix of this build's own, never the user's.
#   WINEDLLOVERRIDES the .NET and HTML engines are never needed, and asking
#                    for their installers slows the prefix's creation.

set(DSPLIFT_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(DSPLIFT_WINE_LOADER ${CMAKE_CROSSCOMPILING_EMULATOR})
get_filename_component(wine_dir ${DSPLIFT_WINE_LOADER} DIRECTORY)
find_program(DSPLIFT_WINESERVER NAMES wineserver64 wineserver HINTS ${wine_dir} REQUIRED)

set(DSPLIFT_WINE_ENVIRONMENT
  LC_ALL=C.UTF-8
  WINEDEBUG=-all
  WINEPREFIX=${DSPLIFT_WINE_PREFIX}
  WINEDLLOVERRIDES=mscoree,mshtml=
)
set(wine_env ${CMAKE_COMMAND} -E env ${DSPLIFT_WINE_ENVIRONMENT})
# Targets made from here on take this as their emulator, and so does every
# test and test listing that runs them: the loader, started through
# cmake/wine_start.sh, which starts a program once more only where Wine did
# not start it at all.
set(CMAKE_CROSSCOMPILING_EMULATOR ${wine_env} bash ${CMAKE_CURRENT_LIST_DIR}/wine_start.sh ${DSPLIFT_WINE_LOADER})

# The prefix is made once per build tree, with the crash debugger turned off:
# with it on, a test that crashes can hang in the debugger or be counted a
# pass.
set(wine_prefix_ready ${DSPLIFT_WINE_PREFIX}/dsplift-ready)
add_custom_command(
  OUTPUT ${wine_prefix_ready}
  COMMAND ${wine_env} ${DSPLIFT_WINE_LOADER} reg add "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug"
          /v Debugger /t REG_SZ /d "" /f
  COMMAND ${CMAKE_COMMAND} -E touch ${wine_prefix_ready}
  COMMENT "Preparing the Wine prefix for the tests"
  VERBATIM
)
add_custom_target(wine_prefix ALL DEPENDS ${wine_prefix_ready})

# One server, with Wine's background processes, for the whole test run.
# Without it each test's Wine starts them afresh and, on leaving, waits
# seconds for them to wind down.
foreach(action start stop)
  add_test(NAME wine_server_${action}
    COMMAND ${wine_env} ${CMAKE_COMMAND} -DWINESERVER=${DSPLIFT_WINESERVER}
            -DWINE_LOADER=${DSPLIFT_WINE_LOADER} -DACTION=${action}
            -P ${CMAKE_CURRENT_LIST_DIR}/wine_server.cmake)
endforeach()
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine_server)

# The drives of other kinds the Windows cases run the tool on (exFAT, tmpfs
# out of inodes, tmpfs out of space), made for the length of the run as
# part of the same fixture: tests/e2e/wine_drives.sh says what each needs.
foreach(action setup cleanup)
  add_test(NAME wine_drives_${action}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/e2e/wine_drives.sh ${action} ${CMAKE_BINARY_DIR}/wine-drives
            ${DSPLIFT_WINE_PREFIX})
endforeach()
set_tests_properties(wine_drives_setup PROPERTIES FIXTURES_SETUP wine_server)
set_tests_properties(wine_drives_cleanup PROPERTIES FIXTURES_CLEANUP wine_server)
list(APPEND DSPLIFT_TEST_PROPERTIES FIXTURES_REQUIRED wine_server)
