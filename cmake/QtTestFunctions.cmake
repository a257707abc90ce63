# Run at build time (cmake -P), after a Qt Test program is linked: asks the program for its test
# functions and writes a CTest file that registers each one as a test of its own, so a QSKIP shows
# as skipped and a failure names its function.
#   -D PROGRAM=... -D NAME=... -D OUTPUT=... -D LABELS=... -D TIMEOUT=...
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} -functions
  OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} -functions failed (${status}): ${errors}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(NOT line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    continue()
  endif()
  set(function ${CMAKE_MATCH_1})
  string(APPEND script
    "add_test([=[${NAME}::${function}]=] [=[${PROGRAM}]=] [=[${function}]=])\n"
    "set_tests_properties([=[${NAME}::${function}]=] PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen "
    "LABELS [=[${LABELS}]=] TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [=[SKIP   : ]=])\n")
endforeach()
if(script STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} -functions listed no test function")
endif()
file(WRITE "${OUTPUT}" "${script}")
