# Run at install time: the program's link in bin/, the desktop entry and
# the MIME types named after the identifier, and the desktop's caches.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../lib/norvanta/norvanta" "${root}/bin/norvanta" SYMBOLIC)
set(ZQ_BIN "${CMAKE_INSTALL_PREFIX}/bin/norvanta")
configure_file("${ZQ_DESKTOP_DIR}/app.desktop.in" "${root}/share/applications/${ZQ_ID}.desktop" @ONLY)
configure_file("${ZQ_DESKTOP_DIR}/mime.xml.in" "${root}/share/mime/packages/${ZQ_ID}.xml" COPYONLY)
file(MAKE_DIRECTORY "${root}/share/icons/hicolor/scalable/apps")
configure_file("${ZQ_DESKTOP_DIR}/icon.svg" "${root}/share/icons/hicolor/scalable/apps/${ZQ_ID}.svg" COPYONLY)
message(STATUS "Installing: ${root}/share/applications/${ZQ_ID}.desktop")
# The file manager's thumbnailer for the saved documents. GNOME's thumbnail
# factory runs it in a sandbox that shows /usr only: a prefix under /usr.
set(ZQ_THUMBNAILER "${CMAKE_INSTALL_PREFIX}/lib/norvanta/norvanta-thumbnailer")
file(WRITE "${root}/share/thumbnailers/${ZQ_ID}.thumbnailer" "[Thumbnailer Entry]
TryExec=${ZQ_THUMBNAILER}
Exec=${ZQ_THUMBNAILER} -s %s %i %o
MimeType=${ZQ_DOCUMENT_TYPES};
")
message(STATUS "Installing: ${root}/share/thumbnailers/${ZQ_ID}.thumbnailer")
# The picture loader: under /usr in the distribution's module folder, whose
# cache is brought up to date; elsewhere in the prefix's own.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZQ_LOADERS "${ZQ_PIXBUF_MODULEDIR}")
else()
  set(ZQ_LOADERS "${CMAKE_INSTALL_PREFIX}/lib/gdk-pixbuf-2.0/2.10.0/loaders")
endif()
# file(INSTALL) puts DESTDIR before the folder itself.
file(INSTALL "${ZQ_PIXBUF_LOADER}" DESTINATION "${ZQ_LOADERS}")
# Staged installs (DESTDIR) leave the caches to the package's own scripts.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(ZQ_UPDATE_MIME update-mime-database)
  find_program(ZQ_UPDATE_DESKTOP update-desktop-database)
  if(ZQ_UPDATE_MIME)
    execute_process(COMMAND "${ZQ_UPDATE_MIME}" "${root}/share/mime")
  endif()
  if(ZQ_UPDATE_DESKTOP)
    execute_process(COMMAND "${ZQ_UPDATE_DESKTOP}" "${root}/share/applications")
  endif()
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" AND EXISTS "${ZQ_PIXBUF_QUERY}")
    execute_process(COMMAND "${ZQ_PIXBUF_QUERY}" --update-cache)
  endif()
endif()
