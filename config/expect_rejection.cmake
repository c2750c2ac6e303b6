# Runs the grant generator on inputs it must refuse; passes when it fails with the given reason.
execute_process(COMMAND ${GENERATOR} acl ${OUT} ${GRANTS} ${MANIFESTS} RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1)
  message(FATAL_ERROR "expected exit code 1, got ${result}: ${errors}")
endif()
string(FIND "${errors}" "${REASON}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "expected the reason \"${REASON}\", got: ${errors}")
endif()
