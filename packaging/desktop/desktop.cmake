# The Linux desktop: the thumbnailer's program with its manual page, and
# what makes the desktop use it: the two file types with their icons (a shared-mime-info
# package file, which the system's MIME database takes in when
# update-mime-database runs: on Debian, shared-mime-info's trigger) and the
# freedesktop.org thumbnailer entry for levels; and the all-layers helper's
# desktop entry, which a file manager offers under "Open With" for levels
# (in a terminal, so that its lines are seen), drawing every layer beside
# the level. Included from the top CMakeLists.txt on Linux, for the plain
# install and the Debian package alike.

# The entries name the programs by their installed paths.
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvan2png.thumbnailer.in
  ${PROJECT_BINARY_DIR}/desktop/tolvan2png.thumbnailer @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tolvan2png-all-layers.desktop.in
  ${PROJECT_BINARY_DIR}/desktop/tolvan2png-all-layers.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/desktop/tolvan2png-all-layers.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Its icon, the page's own, for the icon theme every desktop falls back on:
# a file manager shows it beside "Open With".
install(FILES ${PROJECT_SOURCE_DIR}/web/root/icon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME tolvan2png.svg)
# The icons of the two file types (tolvan2png.xml names them), in the
# hicolor theme that every desktop falls back on: a PNG for each size of
# the theme and one SVG, drawn at build time by the icon maker (tools/icon)
# from the sample's artwork, the same drawings as the Windows programs'
# icons (a level's is the tool's).
set(TOLVAN_THEME_SIDES 16 22 24 32 48 64 128 256)
set(TOLVAN_THEME_DIR ${PROJECT_BINARY_DIR}/desktop/icons/hicolor)
set(TOLVAN_THEME_FILES)
foreach(type level tileset)
  set(name application-x-tolvan-${type})
  foreach(side IN LISTS TOLVAN_THEME_SIDES)
    set(file ${TOLVAN_THEME_DIR}/${side}x${side}/mimetypes/${name}.png)
    add_custom_command(OUTPUT ${file}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVAN_THEME_DIR}/${side}x${side}/mimetypes
      COMMAND $<TARGET_FILE:tolvan_icon> ${type} ${side} ${file}
      DEPENDS tolvan_icon
      VERBATIM)
    list(APPEND TOLVAN_THEME_FILES ${file})
  endforeach()
  set(file ${TOLVAN_THEME_DIR}/scalable/mimetypes/${name}.svg)
  add_custom_command(OUTPUT ${file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TOLVAN_THEME_DIR}/scalable/mimetypes
    COMMAND $<TARGET_FILE:tolvan_icon> ${type} svg ${file}
    DEPENDS tolvan_icon
    VERBATIM)
  list(APPEND TOLVAN_THEME_FILES ${file})
endforeach()
add_custom_target(tolvan_theme_icons ALL DEPENDS ${TOLVAN_THEME_FILES})
# Modes of their own, whatever the umask of the build.
install(DIRECTORY ${TOLVAN_THEME_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)

configure_file(${PROJECT_SOURCE_DIR}/doc/tolvan2png-thumbnail.1.in
  ${PROJECT_BINARY_DIR}/doc/tolvan2png-thumbnail.1 @ONLY)

install(TARGETS tolvan2png-thumbnail RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/desktop/tolvan2png.thumbnailer
  DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tolvan2png.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
# The Debian package installs the page compressed (deb.cmake).
if(NOT TOLVAN_DEB)
  install(FILES ${PROJECT_BINARY_DIR}/doc/tolvan2png-thumbnail.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
