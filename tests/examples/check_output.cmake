# Runs COMMAND (a ;-list) in WORKING_DIRECTORY and fails unless it exits with 0 and its standard
# output matches every regular expression of EXPECT (a ;-list).
execute_process(COMMAND ${COMMAND} WORKING_DIRECTORY ${WORKING_DIRECTORY}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${COMMAND} exited with ${rc}:\n${out}${err}")
endif()
foreach(pattern IN LISTS EXPECT)
  if(NOT out MATCHES "${pattern}")
    message(FATAL_ERROR "${COMMAND}: no match for '${pattern}' in:\n${out}${err}")
  endif()
endforeach()
message(STATUS "${out}")
