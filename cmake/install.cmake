# Install rules and the Debian package.
#
#   cmake --install build --prefix /usr/local
#       bin/zebulo, share/man/man1/zebulo.1,
#       share/bash-completion/completions/zebulo,
#       share/zsh/site-functions/_zebulo, share/fish/vendor_completions.d/zebulo.fish,
#       share/doc/zebulo/copyright and changelog
#   cmake --build build --target uninstall
#       removes the files of the last such install from this build folder
#   cd build && cpack -G DEB
#       zebulo_<version>_<arch>.deb, with the same files under /usr (the zsh
#       completion in Debian's share/zsh/vendor-completions, the man page and
#       the changelog gzipped)

if(CPACK_TEMPORARY_INSTALL_DIRECTORY)
    file(GLOB_RECURSE pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/zebulo.1
         ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/changelog)
    list(LENGTH pages count)
    if(NOT count EQUAL 2)
        message(FATAL_ERROR "zebulo.1 and changelog not staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    endif()
    find_program(gzip gzip REQUIRED)
    foreach(page IN LISTS pages)
        execute_process(COMMAND ${gzip} -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    # zsh on Debian reads packaged completions from vendor-completions;
    # site-functions is for the local ones.
    file(GLOB_RECURSE zsh ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/_zebulo)
    if(NOT zsh)
        message(FATAL_ERROR "_zebulo not staged in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
    endif()
    cmake_path(GET zsh PARENT_PATH site)
    cmake_path(GET site PARENT_PATH zsh_share)
    file(MAKE_DIRECTORY ${zsh_share}/vendor-completions)
    file(RENAME ${zsh} ${zsh_share}/vendor-completions/_zebulo)
    file(REMOVE_RECURSE ${site})
    return()
endif()

include(GNUInstallDirs)

install(TARGETS zebulo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/zebulo.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion looks for a file named after the command.
install(FILES ${PROJECT_SOURCE_DIR}/completions/zebulo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# zsh finds _zebulo on its fpath, fish zebulo.fish on its completion path.
install(FILES ${PROJECT_SOURCE_DIR}/completions/_zebulo
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${PROJECT_SOURCE_DIR}/completions/zebulo.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/changelog @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/changelog
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The files of the last `cmake --install` from this build folder, for the
# uninstall target. Not install_manifest.txt: cpack's own install into its
# staging folder writes that too, with the package's /usr paths.
set(installed_list ${PROJECT_BINARY_DIR}/installed_files.txt)
install(CODE "
    if(NOT \"\$ENV{DESTDIR}\" MATCHES \"/_CPack_Packages/\")
        list(TRANSFORM CMAKE_INSTALL_MANIFEST_FILES PREPEND \"\$ENV{DESTDIR}\" OUTPUT_VARIABLE files)
        list(JOIN files \"\\n\" files)
        file(WRITE \"${installed_list}\" \"\${files}\\n\")
    endif()")
add_custom_target(uninstall
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${installed_list}
            -P ${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake
    COMMENT "Removing the installed files")

set(CPACK_PACKAGE_NAME zebulo)
set(CPACK_PACKAGE_VENDOR "zebulo developers")
set(CPACK_PACKAGE_CONTACT "zebulo developers <zebulo@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converter between the byte standards of the Polish letters")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
# Debian's own naming: zebulo_1.2.3_amd64.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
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
