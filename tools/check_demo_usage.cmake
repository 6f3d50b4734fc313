# Run by the demo_generator_usage test: make_demo_archive answers --help with
# its usage on standard output, and an argument it does not take, or none,
# with its usage on standard error and a failure; none of them writes a file.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# expect(STATUS STREAM ARGUMENT...): the exit status, and the stream, "out"
# or "err", that holds the usage while the other stays empty.
function(expect expected_status stream)
  execute_process(COMMAND ${GENERATOR} ${ARGN} WORKING_DIRECTORY ${WORK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(stream STREQUAL "out")
    set(usage "${out}")
    set(other "${err}")
  else()
    set(usage "${err}")
    set(other "${out}")
  endif()
  if(NOT status EQUAL expected_status OR NOT usage MATCHES "^usage: [^\n]*make_demo_archive[^\n]* OUTPUT\\.sfx\n"
     OR NOT other STREQUAL "")
    message(FATAL_ERROR "make_demo_archive ${ARGN}: status ${status}, standard output \"${out}\", "
                        "standard error \"${err}\"; expected status ${expected_status} and the usage on std${stream}")
  endif()
  file(GLOB left LIST_DIRECTORIES true ${WORK}/* ${WORK}/.*)
  if(left)
    message(FATAL_ERROR "make_demo_archive ${ARGN} wrote ${left}")
  endif()
endfunction()

expect(0 out --help)
expect(0 out -h)
expect(2 err --version)
expect(2 err -o)
expect(2 err)
expect(2 err one.sfx two.sfx)
