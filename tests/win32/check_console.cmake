# Runs the check's .exe under wine and compares its exit code and output:
# cmake -DWINE_RUN=... -DEXE=... -DEXIT_CODE=N -DPATTERN=regex -DARGS=a;b -P check_console.cmake
execute_process(COMMAND ${WINE_RUN} ${EXE} ${ARGS}
  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL EXIT_CODE)
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT_CODE}\nstdout: ${out}\nstderr: ${err}")
endif()
if(NOT "${out}${err}" MATCHES "${PATTERN}")
  message(FATAL_ERROR "no match for ${PATTERN}\nstdout: ${out}\nstderr: ${err}")
endif()
