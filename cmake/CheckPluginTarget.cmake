# cmake -DPLUGIN=<path> -DREADELF=<readelf> -P CheckPluginTarget.cmake
# Fails unless the plugin is what the target loads: a 32-bit ARM shared
# object for the EABI version 5 hard-float ABI, floating-point arguments
# passed in VFP registers (Debian armhf). Run with the cross binutils' readelf.
execute_process(COMMAND ${READELF} -h -A ${PLUGIN}
    OUTPUT_VARIABLE elf RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${PLUGIN}")
endif()

function(expect what pattern)
    if(NOT elf MATCHES "${pattern}")
        message(SEND_ERROR "${PLUGIN}: not ${what}")
        set(failed TRUE PARENT_SCOPE)
    endif()
endfunction()

set(failed FALSE)
expect("32-bit (Class ELF32)" "Class:[ ]+ELF32\n")
expect("a shared object (Type DYN, Shared object file)" "Type:[ ]+DYN \\(Shared object file\\)")
expect("for ARM (Machine ARM)" "Machine:[ ]+ARM\n")
expect("EABI version 5 (Flags Version5 EABI)" "Flags:[^\n]*Version5 EABI")
expect("hard-float (Flags hard-float ABI)" "Flags:[^\n]*hard-float ABI")
expect("passing floats in VFP registers (Tag_ABI_VFP_args)" "Tag_ABI_VFP_args: VFP registers\n")
if(failed)
    message(FATAL_ERROR "${READELF} -h -A ${PLUGIN}:\n${elf}")
endif()
string(REGEX MATCH "Flags:[ ]+([^\n]*)" flags "${elf}")
message(STATUS "${PLUGIN}: ELF32 ARM shared object, flags ${CMAKE_MATCH_1}, VFP register arguments")
