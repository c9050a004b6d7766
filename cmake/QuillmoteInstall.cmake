# `cmake --install` places the bundle under <prefix>/lib/quillmote, a launcher in
# <prefix>/bin and a desktop entry in <prefix>/share/applications.
include(GNUInstallDirs)
install(DIRECTORY "${QUILLMOTE_BUNDLE_DIR}"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/quillmote"
        USE_SOURCE_PERMISSIONS
        PATTERN "*.stamp" EXCLUDE)
# The installed bundle knows where it was installed: the registration service
# and the browser setup act only for that copy.
install(CODE "
  set(QUILLMOTE_INFO \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/quillmote/Quillmote.app/Contents/Info.json\")
  set(QUILLMOTE_INSTALLED_BUNDLE \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/quillmote/Quillmote.app\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/QuillmoteInstalledInfo.cmake\")
")
install(PROGRAMS "${CMAKE_SOURCE_DIR}/resources/quillmote"
        DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The desktop entry names the launcher by its absolute path, which is known
# only when the prefix is (cmake --install --prefix may differ from configure time).
install(CODE "
  set(QUILLMOTE_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/resources/quillmote.desktop.in\")
  set(QUILLMOTE_DESKTOP_ENTRY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${QUILLMOTE_BUNDLE_IDENTIFIER}.desktop\")
  set(QUILLMOTE_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmote\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/QuillmoteDesktopEntry.cmake\")
")
