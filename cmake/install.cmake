# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local
#       bin/zebulo, share/man/man1/zebulo.1,
#       share/bash-completion/completions/zebulo
#   cd build && cpack -G DEB
#       zebulo-<version>-Linux.deb, with the same files under /usr

if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
    file(GLOB_RECURSE pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/zebulo.1)
    if(NOT pages)
        message(FATAL_ERROR "zebulo.1 not staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    endif()
    find_program(gzip gzip REQUIRED)
    foreach(page IN LISTS pages)
        execute_process(COMMAND ${gzip} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    return()
endif()

include(GNUInstallDirs)

install(TARGETS zebulo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/zebulo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion looks for a file named after the command.
install(FILES ${PROJECT_SOURCE_DIR}/completions/zebulo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

set(CPACK_PACKAGE_NAME zebulo)
set(CPACK_PACKAGE_VENDOR "zebulo developers")
set(CPACK_PACKAGE_CONTACT "zebulo developers <zebulo@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter between the byte standards of the Polish letters")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the binary links (needs dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The summary above is the first line of the Description field; this is the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "zebulo rewrites the byte codes of the 18 Polish letters with diacritics
from one of ten standards into another: code page 852, ISO 8859-2,
Windows-1250, Mazovia, Macintosh Central European, two Amiga encodings,
the FidoNet Mazovia variant, plain ASCII without diacritics, or UTF-8.
Every other byte passes unchanged. It can also decode =XX quoted bytes and
rewrite line ends as LF, CR or CR LF, and it converts a file in place
through a work file.")

# Man pages in a Debian package are gzipped: CPack runs this file again as a
# pre-build script (the part at the top), on the staged files, just before
# packaging; `cmake --install` keeps the plain page.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_FILE})

include(CPack)
