# The code is layered, each layer including only those below it:
#
#   host  <-  record_device  <-  device  <-  plugin
#                                   ^
#   tools (cli, peer, points, sim, host, soak), tests, bench, fuzz
#
# No target sees the repository root. A target exposes exactly its own
# directory, through a directory of its own under build/include/ that holds
# a link to it, so "device/register_map.h" is found only by targets that
# link the device layer. An include against the direction of the layers
# does not build.

# Makes "<subdir>/..." includable by target (and, PUBLIC or INTERFACE, by
# whatever links it), and nothing else of the source tree:
#   vardex_expose_headers(vardex_device PUBLIC device)
function(vardex_expose_headers target visibility subdir)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    get_filename_component(parent ${root}/${subdir} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT EXISTS ${root}/${subdir})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${subdir} ${root}/${subdir} SYMBOLIC)
    endif()
    target_include_directories(${target} ${visibility} ${root})
endfunction()
