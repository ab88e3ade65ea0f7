# cmake -DTOOL=<vardex-points> [-DEMULATOR=<runner>] -P run_vardex_points.cmake
# Runs the built program: each format exits 0 with its line count, a wrong
# option exits 2 with one line on stderr and nothing on stdout.
function(run_points expected_status expected_lines)
    execute_process(COMMAND ${EMULATOR} ${TOOL} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT status EQUAL expected_status)
        message(FATAL_ERROR "vardex-points ${ARGN}: status ${status}, expected ${expected_status}: ${err}")
    endif()
    set(stream "${out}")
    if(NOT expected_status EQUAL 0)
        if(NOT out STREQUAL "")
            message(FATAL_ERROR "vardex-points ${ARGN}: wrote to stdout on error")
        endif()
        set(stream "${err}")
    endif()
    string(REGEX MATCHALL "\n" newlines "${stream}")
    list(LENGTH newlines lines)
    if(NOT lines EQUAL expected_lines)
        message(FATAL_ERROR "vardex-points ${ARGN}: ${lines} lines, expected ${expected_lines}")
    endif()
endfunction()

run_points(0 570)
run_points(0 571 --csv)
run_points(0 583 --ini)  # 11 lines of comments and [AI], the section line, 570 names
run_points(2 1 --bogus)
