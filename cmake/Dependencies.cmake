# Libraries come from Debian's -dev packages. pkg-config finds libmodbus and
# jsoncpp on the build machine and, through PKG_CONFIG_LIBDIR, in a cross
# build (cmake/armhf-toolchain.cmake).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
find_package(Boost 1.74 REQUIRED)
find_package(Threads REQUIRED)
# libmicrohttpd (libmicrohttpd-dev) serves the reference host's status page.
pkg_check_modules(MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
