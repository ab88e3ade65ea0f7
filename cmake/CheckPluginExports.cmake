# cmake -DPLUGIN=<path> -DNM=<nm> -P CheckPluginExports.cmake
# Fails unless the plugin's dynamic symbol table defines exactly get_providers.
execute_process(COMMAND ${NM} -D --defined-only ${PLUGIN}
    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
set(names)
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "get_providers")
    message(FATAL_ERROR "plugin must define exactly get_providers, defines: ${names}")
endif()
message(STATUS "exports: ${names}")
