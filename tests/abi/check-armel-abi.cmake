# Checks that a binary is built for Debian armel: ARMv5TE, EABI with soft-float argument
# passing. Run with -DREADELF=... -DBINARY=...
foreach(variable READELF BINARY)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "${variable} not given")
    endif()
endforeach()

execute_process(COMMAND ${READELF} -A ${BINARY} OUTPUT_VARIABLE attributes RESULT_VARIABLE failed)
execute_process(COMMAND ${READELF} -h ${BINARY} OUTPUT_VARIABLE header RESULT_VARIABLE failed2)
if(failed OR failed2)
    message(FATAL_ERROR "readelf could not read ${BINARY}")
endif()

if(NOT attributes MATCHES "Tag_CPU_arch: v5TE\n")
    message(FATAL_ERROR "not built for ARMv5TE:\n${attributes}")
endif()
if(attributes MATCHES "Tag_ABI_VFP_args")
    message(FATAL_ERROR "passes floating-point arguments in VFP registers:\n${attributes}")
endif()
if(NOT header MATCHES "Flags:[^\n]*Version5 EABI, soft-float ABI")
    message(FATAL_ERROR "not a soft-float EABI binary:\n${header}")
endif()
message(STATUS "${BINARY}: ARMv5TE, EABI5, soft-float ABI")
