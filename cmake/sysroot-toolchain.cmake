# Cross build with another toolchain and its sysroot, e.g. the site host's
# own SDK, so that the plugin uses the C and C++ runtime the host has
# (docs/target-build.md, "Building with the site host's toolchain"):
#   cmake -S . -B build-site -DCMAKE_TOOLCHAIN_FILE=cmake/sysroot-toolchain.cmake \
#       -DVARDEX_SYSROOT=/opt/sdk/sysroot -DVARDEX_TOOLCHAIN_PREFIX=/opt/sdk/bin/arm-linux-gnueabihf- \
#       -DVARDEX_BUILD_TOOLS=OFF
# VARDEX_TOOLCHAIN_PREFIX is the compiler's path without "g++" (binutils
# are found beside it); the sysroot must hold the -dev files of libmodbus
# and jsoncpp and the Boost headers, in plain or multiarch library directories.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT CMAKE_SYSTEM_PROCESSOR)
    set(CMAKE_SYSTEM_PROCESSOR arm)
endif()

# The try_compile projects CMake runs see the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VARDEX_SYSROOT VARDEX_TOOLCHAIN_PREFIX)
if(NOT VARDEX_SYSROOT OR NOT VARDEX_TOOLCHAIN_PREFIX)
    message(FATAL_ERROR "set -DVARDEX_SYSROOT=<sysroot> and -DVARDEX_TOOLCHAIN_PREFIX=<compiler path without g++>")
endif()

set(CMAKE_SYSROOT ${VARDEX_SYSROOT})
set(CMAKE_C_COMPILER ${VARDEX_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${VARDEX_TOOLCHAIN_PREFIX}g++)
# As in armhf-toolchain.cmake: GCC's notes on the GCC 7.1 ARM argument change.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Libraries, headers and package files only from the sysroot; programs
# (pkg-config, gzip) from the build machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the sysroot's .pc files and prefixes their paths with it.
file(GLOB pkgconfig_dirs ${VARDEX_SYSROOT}/usr/lib/*/pkgconfig)
list(APPEND pkgconfig_dirs ${VARDEX_SYSROOT}/usr/lib/pkgconfig ${VARDEX_SYSROOT}/usr/share/pkgconfig)
list(JOIN pkgconfig_dirs ":" pkgconfig_path)
set(ENV{PKG_CONFIG_LIBDIR} ${pkgconfig_path})
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${VARDEX_SYSROOT})
unset(ENV{PKG_CONFIG_PATH})
unset(pkgconfig_dirs)
unset(pkgconfig_path)
