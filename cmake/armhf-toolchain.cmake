# Cross build for the target, 32-bit ARM hard-float (Debian armhf), with
# Debian's cross compiler and the multiarch armhf -dev packages:
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes, at every std::vector growth, that GCC 7.1 changed how ARM passes
# some arguments. The plugin's boundary needs a host built with GCC 7.1 or
# later anyway (docs/target-build.md); the notes only bury real warnings.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch, no sysroot: the armhf packages install beside the build
# machine's, under .../arm-linux-gnueabihf, and the architecture picks those
# directories for libraries, headers and package configurations. Programs
# (pkg-config, readelf, ...) are the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without this pkg-config hands out the build machine's libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Target programs (the tests) run under user-mode emulation. Plain qemu-arm:
# Debian's libc6:armhf provides the loader at /lib/ld-linux-armhf.so.3 and
# the armhf libraries are found through the multiarch configuration. An
# -L or QEMU_LD_PREFIX pointing at the cross toolchain's sysroot would mix
# its loader with Debian's libc, and threaded programs would crash.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)
