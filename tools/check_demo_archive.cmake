# Run by the demo_archive_matches_generator test: fails if the committed demo
# archive differs from what make_demo_archive writes now.
execute_process(COMMAND ${GENERATOR} ${GENERATED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_demo_archive failed (${status})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${GENERATED} ${COMMITTED} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} differs from the generator's output ${GENERATED}; "
                      "if the change is intended, run: make_demo_archive demo/demo.sfx")
endif()
