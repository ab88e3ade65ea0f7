# The warnings every target of ours is built with, in one place. Linked by
# every target through link_libraries() in the top-level CMakeLists.txt.
#
# -Wcast-align speaks up on strict-alignment targets such as 32-bit ARM: a
# cast from a byte pointer to a wider type there is a fault waiting for an
# odd address (the packed record is read byte by byte, record_bytes.h).
# -Wconversion and -Wsign-conversion: the record is full of 16- and 32-bit
# fields, and the target's int, long and size_t differ from the build
# machine's.
add_library(vardex_warnings INTERFACE)
target_compile_options(vardex_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wcast-align -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
if(VARDEX_WERROR)
    target_compile_options(vardex_warnings INTERFACE -Werror)
endif()
