# Run by CPack once it has made the Linux archive (CPACK_POST_BUILD_SCRIPTS,
# set in cmake/packaging.cmake): the archive is packed again with CPack's
# members as they are, their modes and times kept, but each owned by root and
# all in the order of their names, so that any user packing in any directory
# gets the same bytes.

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(members ${package}.members)
  file(REMOVE_RECURSE ${members})
  file(MAKE_DIRECTORY ${members})
  # -p keeps each member's mode whatever the packer's umask.
  execute_process(COMMAND ${CPACK_DSPLIFT_TAR} -xpzf ${package} -C ${members} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${CPACK_DSPLIFT_TAR} -tzf ${package} OUTPUT_VARIABLE names COMMAND_ERROR_IS_FATAL ANY)
  # Sorted here rather than by --sort=name, which orders only what tar finds
  # in a directory, not the names it is given.
  string(REGEX REPLACE "\n$" "" names "${names}")
  string(REPLACE "\n" ";" names "${names}")
  list(SORT names)
  list(JOIN names "\n" names)
  file(WRITE ${members}.names "${names}\n")
  # The GNU format, unlike pax, records no access or change times.
  execute_process(
    COMMAND ${CPACK_DSPLIFT_TAR} --create --file=- --format=gnu --directory=${members} --owner=root:0 --group=root:0
            --no-recursion --verbatim-files-from --files-from=${members}.names
    COMMAND ${CPACK_DSPLIFT_GZIP} -9n
    OUTPUT_FILE ${package}
    COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${members} ${members}.names)
endforeach()
