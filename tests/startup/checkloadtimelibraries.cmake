# Fails when PROGRAM, directly or through another library, needs one of the
# libraries that only the update run uses. Run with cmake -DPROGRAM=<file> -P.
if(NOT PROGRAM)
  message(FATAL_ERROR "usage: cmake -DPROGRAM=<executable> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(COMMAND ldd ${PROGRAM}
  OUTPUT_VARIABLE libraries ERROR_VARIABLE errors RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${result}): ${errors}")
endif()
foreach(unwanted libcurl libsqlcipher libssl libcrypto)
  string(REGEX MATCH "[^\n]*${unwanted}[.-][^\n]*" line "${libraries}")
  if(line)
    message(FATAL_ERROR "${PROGRAM} loads ${unwanted} at start:\n${line}")
  endif()
endforeach()
message(STATUS "${PROGRAM}: none of libcurl, libsqlcipher, libssl, libcrypto at start")
