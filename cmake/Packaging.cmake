# `make package`: two Debian packages for the architecture this tree is
# built for (amd64 in build/, armhf in build-arm/), one per install
# component (cmake/Install.cmake):
#   vardex306m-3        the plugin alone: what a site host needs
#   vardex306m-3-tools  the reference host, the simulator, vardex-points and
#                       their private host framework library
# Depends come from dpkg-shlibdeps, which also reads the armhf libraries'
# package data in a cross build. Version, maintainer and date come from
# packaging/changelog.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(VARDEX_BUILD_TOOLS)
    set(CPACK_COMPONENTS_ALL plugin tools)
else()
    set(CPACK_COMPONENTS_ALL plugin)
endif()
set(CPACK_PACKAGE_NAME ${VARDEX_PLUGIN_PACKAGE})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${VARDEX_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARDEX_DEBIAN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${VARDEX_PLUGIN_PACKAGE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(full_version ${PROJECT_VERSION}-${VARDEX_DEBIAN_REVISION})

set(CPACK_DEBIAN_PLUGIN_PACKAGE_NAME ${VARDEX_PLUGIN_PACKAGE})
set(CPACK_DEBIAN_PLUGIN_DESCRIPTION
"Modbus TCP device plugin for a power cabinet and four air conditioners
The device-driver plugin vardex306m_3.so, which a site-monitoring host loads
to poll a column-head power distribution cabinet and the four precision air
conditioners behind it over Modbus TCP. It publishes each polling round's
record to the host, stores it in the host's history and checks the cabinet's
570 digital alarm points. The plugin is installed as
/usr/${VARDEX_INSTALL_PLUGINDIR}/vardex306m_3.so.
.
The host's framework symbols are resolved by the host process that loads
the plugin; the plugin links only the C and C++ runtime, jsoncpp and
libmodbus.")

# The tools run the plugin as the host does: they need this very build of
# it, made against the same host framework.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${VARDEX_TOOLS_PACKAGE})
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${VARDEX_PLUGIN_PACKAGE} (= ${full_version})")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"tools to run the vardex306m_3 plugin without the site host
vardex-host loads the plugin vardex306m_3.so as the site-monitoring host
does and polls the cabinet (or the simulator) round by round, reporting
every record, alarm and event; with --http it serves a live status page of
the 570 alarm points by unit, Prometheus metrics and the status as JSON;
--check checks a signal file before it goes on site. vardex-sim plays the
cabinet's Modbus TCP peer. vardex-points lists the 570 alarm points and
writes a signal file template.
.
The stand-in host framework libvardexhost.so that vardex-host provides to
the plugin is private to these tools.")
unset(full_version)

# Without this CPack puts the project's one-line description in front of
# each package's own synopsis.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")

# CPack would ask dpkg for the build machine's architecture. A sysroot
# without multiarch directories does not say: pass
# -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=<arch> to package such a build.
if(CMAKE_CROSSCOMPILING AND NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    if(NOT CMAKE_LIBRARY_ARCHITECTURE)
        message(STATUS "No Debian architecture known for this cross build: "
                       "-DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=<arch> before running cpack")
    else()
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
endif()

include(CPack)
