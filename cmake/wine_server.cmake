# Starts or stops the Wine server that a test run shares, with Wine's
# background processes:
#   cmake -DWINESERVER=PATH -DWINE_LOADER=PATH -DACTION=start|stop -P wine_server.cmake
# with WINEPREFIX set to the prefix it serves.

if(ACTION STREQUAL "start")
  # The server carries on in the background with this process's streams. CTest
  # waits for a test's output to end, so they lead nowhere.
  execute_process(COMMAND ${WINESERVER} -p
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE result)
  # 2: a server for this prefix is running already, which serves as well.
  if(NOT result EQUAL 0 AND NOT result EQUAL 2)
    message(FATAL_ERROR "wineserver -p failed: ${result}")
  endif()
  # The first program run in a prefix starts Wine's background processes,
  # which live as long as the server and keep the streams they were started
  # with: started by a test, they would hold its output open and CTest would
  # wait for them to the end of its time limit. Started here, they hold
  # nothing.
  execute_process(COMMAND ${WINE_LOADER} cmd /c exit 0
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Wine could not start a program: ${result}")
  endif()
elseif(ACTION STREQUAL "stop")
  # Finding no server to stop is no failure: it may have ended on its own.
  execute_process(COMMAND ${WINESERVER} -k
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
else()
  message(FATAL_ERROR "ACTION must be start or stop")
endif()
