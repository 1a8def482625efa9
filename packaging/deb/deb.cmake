# The Debian package: what it installs beyond the binary, and CPack's DEB
# generator set up to pack it. Included from the top CMakeLists.txt with
# -DTOLVAN_DEB=ON, in place of the plain man page install.
#
# The version is the project's own (project(... VERSION)); only the Debian
# revision is set here. Everything written into the package is made from
# files kept elsewhere in the tree (the man page, LICENSE), so that nothing
# is kept twice.

set(TOLVAN_DEB_REVISION 1 CACHE STRING "Debian revision of the package")
set(TOLVAN_DEB_MAINTAINER "tolvan2png maintainers <maintainers@tolvan2png.invalid>"
  CACHE STRING "Maintainer field of the package and signer of its changelog entry")
set(TOLVAN_DEB_VERSION "${PROJECT_VERSION}-${TOLVAN_DEB_REVISION}")

find_program(TOLVAN_GZIP gzip REQUIRED)
set(deb_dir ${PROJECT_BINARY_DIR}/deb)

# gzip -9n: the best compression, and neither the file name nor a time
# stamp in the header, so that the same input gives the same bytes.
function(tolvan_deb_gzip input output)
  get_filename_component(name ${output} NAME_WLE)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${input} ${deb_dir}/gz/${name}
    COMMAND ${TOLVAN_GZIP} -9nf ${deb_dir}/gz/${name}
    COMMAND ${CMAKE_COMMAND} -E rename ${deb_dir}/gz/${name}.gz ${output}
    DEPENDS ${input}
    VERBATIM)
endfunction()

# The changelog entry's date: SOURCE_DATE_EPOCH when set (scripts/package
# sets it to the commit's time), which string(TIMESTAMP) honours.
string(TIMESTAMP TOLVAN_DEB_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${deb_dir}/changelog.Debian @ONLY)

# The copyright file in Debian's machine-readable form, its licence text
# taken from LICENSE: the line after "Copyright (c)" gives the holders,
# everything after it the licence, each line indented by one space and
# each empty line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no \"Copyright (c) ...\" line followed by the licence text")
endif()
set(TOLVAN_COPYRIGHT "${CMAKE_MATCH_1}")
string(REGEX REPLACE "\n\n" "\n.\n" body "${CMAKE_MATCH_2}")
string(REGEX REPLACE "\n" "\n " body "${body}")
set(TOLVAN_LICENCE_TEXT " ${body}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${deb_dir}/copyright @ONLY)

# The man pages as configured into the build tree, with the project's
# version: the tool's, the all-layers helper's and the thumbnailer's.
tolvan_deb_gzip(${PROJECT_BINARY_DIR}/doc/tolvan2png.1 ${deb_dir}/tolvan2png.1.gz)
tolvan_deb_gzip(${PROJECT_BINARY_DIR}/doc/tolvan2png-all-layers.1 ${deb_dir}/tolvan2png-all-layers.1.gz)
tolvan_deb_gzip(${PROJECT_BINARY_DIR}/doc/tolvan2png-thumbnail.1 ${deb_dir}/tolvan2png-thumbnail.1.gz)
tolvan_deb_gzip(${deb_dir}/changelog.Debian ${deb_dir}/changelog.Debian.gz)
add_custom_target(tolvan_deb_files ALL DEPENDS ${deb_dir}/tolvan2png.1.gz
  ${deb_dir}/tolvan2png-all-layers.1.gz ${deb_dir}/tolvan2png-thumbnail.1.gz
  ${deb_dir}/changelog.Debian.gz)

install(FILES ${deb_dir}/tolvan2png.1.gz ${deb_dir}/tolvan2png-all-layers.1.gz
  ${deb_dir}/tolvan2png-thumbnail.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${deb_dir}/copyright ${deb_dir}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Directories in the package are 0755 whatever the builder's umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvan2png)
set(CPACK_PACKAGE_VENDOR "the tolvan2png authors")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_TOLVAN_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "render one layer of a Tolvan game level as a PNG picture")
file(READ ${CMAKE_CURRENT_LIST_DIR}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TOLVAN_DEB_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TOLVAN_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from dpkg-shlibdeps on the binary, never written here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
include(CPack)
