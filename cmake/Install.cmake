# Where `cmake --install` puts things, relative to CMAKE_INSTALL_PREFIX
# (/usr/local by default, /usr in the Debian packages), and which of the two
# packages (install components) each belongs to:
#
#   plugin  lib/<triplet>/vardex/vardex306m_3.so     the plugin
#           share/doc/vardex306m-3/                  README.md.gz, docs/*.md.gz, docs/*.png, examples/,
#                                                    copyright, changelog.Debian.gz
#           share/lintian/overrides/vardex306m-3
#   tools   bin/vardex-host, vardex-sim, vardex-points
#           lib/<triplet>/vardex/libvardexhost.so    our host framework, private to the tools
#           share/man/man1/<tool>.1.gz               made by help2man from each tool's --help
#                                                    and tools/<dir>/<tool>.h2m
#           share/doc/vardex306m-3-tools/            copyright, changelog.Debian.gz,
#                                                    examples/vardex-host.logrotate
#           share/lintian/overrides/vardex306m-3-tools
#
# <triplet> is the multiarch triplet (x86_64-linux-gnu, arm-linux-gnueabihf).
# The layout is the packages' on every prefix. Tests are not installed.
# docs/target-build.md describes the layout.

include(GNUInstallDirs)

# Debian's package names (lower case, '-' for '_'); each names its doc directory.
set(VARDEX_PLUGIN_PACKAGE vardex306m-3)
set(VARDEX_TOOLS_PACKAGE vardex306m-3-tools)

# Plain variables, not cache entries: the layout is the packages', not a
# choice per build tree.
if(CMAKE_LIBRARY_ARCHITECTURE)
    set(VARDEX_INSTALL_PRIVATEDIR lib/${CMAKE_LIBRARY_ARCHITECTURE}/vardex)
else()
    set(VARDEX_INSTALL_PRIVATEDIR lib/vardex)
endif()
# The plugin and the tools' private library share the one directory.
set(VARDEX_INSTALL_PLUGINDIR ${VARDEX_INSTALL_PRIVATEDIR})
set(VARDEX_INSTALL_MANDIR share/man/man1)

# Where an installed tool finds the plugin and libvardexhost.so, relative to
# its own directory ("../lib/x86_64-linux-gnu/vardex"): independent of the prefix.
file(RELATIVE_PATH VARDEX_PLUGINDIR_FROM_BINDIR /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${VARDEX_INSTALL_PLUGINDIR})

# The package's version and date come from the top entry of the Debian
# changelog; its upstream part must be the project's version.
set(VARDEX_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARDEX_CHANGELOG})
file(STRINGS ${VARDEX_CHANGELOG} changelog_top LIMIT_COUNT 1)
file(STRINGS ${VARDEX_CHANGELOG} changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^[a-z0-9.+-]+ \\(([0-9][A-Za-z0-9.+~]*)-([A-Za-z0-9.+~]+)\\) ")
    message(FATAL_ERROR "${VARDEX_CHANGELOG}: the top line is not \"<package> (<upstream>-<revision>) ...\"")
endif()
set(changelog_upstream ${CMAKE_MATCH_1})
set(VARDEX_DEBIAN_REVISION ${CMAKE_MATCH_2})
if(NOT changelog_trailer MATCHES "^ -- (.+>)  (.+)$")
    message(FATAL_ERROR "${VARDEX_CHANGELOG}: the top entry is not signed \" -- Name <address>  date\"")
endif()
set(VARDEX_DEBIAN_MAINTAINER "${CMAKE_MATCH_1}")
set(changelog_date "${CMAKE_MATCH_2}")
if(NOT changelog_upstream STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${VARDEX_CHANGELOG} is at ${changelog_upstream}, the project at ${PROJECT_VERSION}: "
                        "add a changelog entry for ${PROJECT_VERSION}")
endif()
# Man pages carry the changelog's date, not the day of the build.
execute_process(COMMAND date -u -d "${changelog_date}" +%s
    OUTPUT_VARIABLE VARDEX_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status ERROR_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${VARDEX_CHANGELOG}: cannot read the date \"${changelog_date}\"")
endif()
unset(changelog_top)
unset(changelog_trailer)
unset(changelog_upstream)
unset(changelog_date)

# Files made for installing: compressed documentation, man pages.
set(VARDEX_PACKAGE_FILES ${CMAKE_BINARY_DIR}/package-files)
add_custom_target(vardex_package_files ALL)
# How to run this tree's programs, for the test of the installed packages
# (packaging/install-test.sh): the emulator of a cross build, or nothing.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " target_emulator)
file(WRITE ${VARDEX_PACKAGE_FILES}/target-emulator "${target_emulator}\n")
unset(target_emulator)

# Makes <output> (under package-files/) a copy of <input> compressed the
# way Debian wants it: best compression, no name or time stamp inside.
function(vardex_gzip_file input output)
    get_filename_component(plain ${output} NAME_WLE)
    get_filename_component(directory ${output} DIRECTORY)
    add_custom_command(OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${directory}
        COMMAND ${CMAKE_COMMAND} -E copy ${input} ${directory}/${plain}
        COMMAND gzip -9nf ${directory}/${plain}
        DEPENDS ${input}
        VERBATIM)
endfunction()

# The changelog and the copyright file, for each package's doc directory.
vardex_gzip_file(${VARDEX_CHANGELOG} ${VARDEX_PACKAGE_FILES}/changelog.Debian.gz)
foreach(component_package IN ITEMS "plugin;${VARDEX_PLUGIN_PACKAGE}" "tools;${VARDEX_TOOLS_PACKAGE}")
    list(GET component_package 0 component)
    list(GET component_package 1 package)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${VARDEX_PACKAGE_FILES}/changelog.Debian.gz
        DESTINATION share/doc/${package} COMPONENT ${component})
    # lintian's overrides travel in the package they are for.
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
        DESTINATION share/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()
unset(component_package)

# The plugin's documentation: README and docs/ compressed, as Debian policy
# asks of documentation; examples/ left as they are, to be copied into place.
set(doc_outputs ${VARDEX_PACKAGE_FILES}/changelog.Debian.gz)
file(GLOB docs CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/docs/*.md)
foreach(doc IN LISTS docs ITEMS README.md)
    vardex_gzip_file(${PROJECT_SOURCE_DIR}/${doc} ${VARDEX_PACKAGE_FILES}/doc/${doc}.gz)
    list(APPEND doc_outputs ${VARDEX_PACKAGE_FILES}/doc/${doc}.gz)
endforeach()
add_custom_target(vardex_docs DEPENDS ${doc_outputs})
add_dependencies(vardex_package_files vardex_docs)
install(DIRECTORY ${VARDEX_PACKAGE_FILES}/doc/
    DESTINATION share/doc/${VARDEX_PLUGIN_PACKAGE} COMPONENT plugin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/
    DESTINATION share/doc/${VARDEX_PLUGIN_PACKAGE}/examples COMPONENT plugin)
# The pictures the pages show, as they are: PNG is compressed already.
file(GLOB doc_images CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.png)
install(FILES ${doc_images} DESTINATION share/doc/${VARDEX_PLUGIN_PACKAGE}/docs COMPONENT plugin)
unset(doc_images)
unset(doc_outputs)
unset(docs)
# The tools' example for rotating the host's output files.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/vardex-host.logrotate
    DESTINATION share/doc/${VARDEX_TOOLS_PACKAGE}/examples COMPONENT tools)

find_program(VARDEX_HELP2MAN help2man)

# Installs a tool into bin/ with a man page made from its --help and
# --version by help2man; <summary> is the man page's one-line description.
# Installed tools find libvardexhost.so through their RUNPATH, relative to
# where they lie, wherever the prefix is:
#   vardex_install_tool(vardex-points "list the alarm points of vardex306m_3")
function(vardex_install_tool target summary)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${VARDEX_PLUGINDIR_FROM_BINDIR}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)

    if(NOT VARDEX_HELP2MAN)
        message(FATAL_ERROR "help2man is needed for the tools' man pages (make deps installs it)")
    endif()
    # help2man runs the program; a cross-built one runs under the emulator.
    set(program $<TARGET_FILE:${target}>)
    if(CMAKE_CROSSCOMPILING)
        if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
            message(FATAL_ERROR "the man page of ${target} needs the program run: "
                                "set CMAKE_CROSSCOMPILING_EMULATOR in the toolchain file")
        endif()
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
        set(program ${VARDEX_PACKAGE_FILES}/run/${target})
        file(GENERATE OUTPUT ${program}
            CONTENT "#!/bin/sh\nexec ${emulator} '$<TARGET_FILE:${target}>' \"$@\"\n"
            FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)
    endif()
    set(page ${VARDEX_PACKAGE_FILES}/man/${target}.1)
    # What --help does not say (examples, exit statuses, files, the event
    # format) comes from <tool>.h2m beside the tool's sources.
    set(include ${CMAKE_CURRENT_SOURCE_DIR}/${target}.h2m)
    set(include_option "")
    if(EXISTS ${include})
        set(include_option --include=${include})
    else()
        set(include "")
    endif()
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${VARDEX_PACKAGE_FILES}/man
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${VARDEX_SOURCE_DATE_EPOCH}
                ${VARDEX_HELP2MAN} --no-info --section=1 --name=${summary} ${include_option}
                --output=${page} ${program}
        COMMAND gzip -9nf ${page}
        DEPENDS ${target} ${include}
        VERBATIM)
    add_custom_target(${target}_man DEPENDS ${page}.gz)
    add_dependencies(vardex_package_files ${target}_man)
    install(FILES ${page}.gz DESTINATION ${VARDEX_INSTALL_MANDIR} COMPONENT tools)
endfunction()
