# Where `cmake --install` puts things, relative to CMAKE_INSTALL_PREFIX
# (/usr/local by default, /usr in the Debian packages):
#   bin/                         tools for people (vardex-host, vardex-sim, vardex-points)
#   lib/libvardexhost.so         our host framework, which the tools link
#   lib/vardex/vardex306m_3.so   the plugin
#   share/doc/vardex306m-3/      README, docs/, examples/
# Tests are not installed. docs/target-build.md describes the layout.

# Plain lib/, also for prefix /usr where GNUInstallDirs would pick Debian's
# multiarch directory: the layout stays the same on every prefix.
set(CMAKE_INSTALL_LIBDIR lib CACHE PATH "Libraries, relative to the prefix")
set(CMAKE_INSTALL_DOCDIR share/doc/vardex306m-3 CACHE PATH "Documentation, relative to the prefix")
include(GNUInstallDirs)
set(VARDEX_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/vardex
    CACHE PATH "Device plugins, relative to the prefix")

# Where an installed tool finds the plugin, relative to its own directory
# ("../lib/vardex"), for tools that look for the plugin themselves.
set(plugindir ${VARDEX_INSTALL_PLUGINDIR})
if(NOT IS_ABSOLUTE ${plugindir})
    set(plugindir ${CMAKE_INSTALL_PREFIX}/${plugindir})
endif()
file(RELATIVE_PATH VARDEX_PLUGINDIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR} ${plugindir})
unset(plugindir)

# Installs a tool into bin/. Installed tools find libvardexhost.so through
# their RUNPATH, relative to where they lie, wherever the prefix is:
#   vardex_install_tool(vardex-points)
function(vardex_install_tool target)
    file(RELATIVE_PATH to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_lib}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
