# `make package`: one Debian package of everything `cmake --install` puts in
# place, for the architecture this tree is built for (amd64 in build/, armhf
# in build-arm/). Depends come from dpkg-shlibdeps, which also reads the
# armhf libraries' package data in a cross build.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vardex306m-3)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Modbus TCP device plugin for a power cabinet and four air conditioners")
set(CPACK_PACKAGE_CONTACT "vardex306m_3 developers" CACHE STRING "Maintainer field of the package")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The device-driver plugin vardex306m_3.so (in /usr/lib/vardex) that a
site-monitoring host loads to poll a column-head power cabinet and four
precision air conditioners over Modbus TCP, with the stand-in host framework
libvardexhost.so and the tools that run the plugin without the real host.")

# CPack would ask dpkg for the build machine's architecture.
if(CMAKE_CROSSCOMPILING)
    execute_process(
        COMMAND dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE VARDEX_DEBIAN_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0 OR VARDEX_DEBIAN_ARCH STREQUAL "")
        message(FATAL_ERROR "cannot tell the Debian architecture of ${CMAKE_LIBRARY_ARCHITECTURE}: "
                            "dpkg-architecture (dpkg-dev) is needed")
    endif()
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARDEX_DEBIAN_ARCH})
endif()

include(CPack)
