# Writes `BIN completion SHELL` into OUT; fails the build if the binary fails.
execute_process(COMMAND ${BIN} completion ${SHELL}
                OUTPUT_FILE ${OUT}.tmp
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "${BIN} completion ${SHELL} failed: ${status}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
