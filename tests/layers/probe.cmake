# Builds one layer probe: EXPECT=refused passes only when the compiler reports HEADER as not
# found; EXPECT=allowed only when the probe compiles.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REPLACE "." "\\." pattern "${HEADER}")
if(EXPECT STREQUAL "refused")
  if(status EQUAL 0)
    message(FATAL_ERROR "${HEADER} was reachable from ${TARGET}: an include that runs upward compiles")
  endif()
  if(NOT output MATCHES "${pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "${TARGET} failed for another reason than a missing ${HEADER}:\n${output}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "${HEADER} should compile in ${TARGET}:\n${output}")
endif()
