# Runs PROGRAM with one argument ARG and writes what it prints to OUTPUT (cmake -P, at build time).
execute_process(COMMAND ${PROGRAM} ${ARG} OUTPUT_FILE ${OUTPUT}.part RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "${PROGRAM} ${ARG} failed: ${status}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
