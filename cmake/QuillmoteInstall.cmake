# `cmake --install` places the bundle under <prefix>/lib/quillmote, a launcher in
# <prefix>/bin and a desktop entry in <prefix>/share/applications.
include(GNUInstallDirs)
install(DIRECTORY "${QUILLMOTE_BUNDLE_DIR}"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/quillmote"
        USE_SOURCE_PERMISSIONS
        PATTERN "*.stamp" EXCLUDE)
install(PROGRAMS "${CMAKE_SOURCE_DIR}/resources/quillmote"
        DESTINATION "${CMAKE_INSTALL_BINDIR}")

# The desktop entry names the launcher by its absolute path, which is known
# only when the prefix is (cmake --install --prefix may differ from configure time).
install(CODE "
  set(template \"${CMAKE_SOURCE_DIR}/resources/quillmote.desktop.in\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${QUILLMOTE_BUNDLE_IDENTIFIER}.desktop\")
  set(QUILLMOTE_INSTALLED_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillmote\")
  string(REPLACE \"\\\\\" \"\\\\\\\\\" QUILLMOTE_INSTALLED_LAUNCHER \"\${QUILLMOTE_INSTALLED_LAUNCHER}\")
  string(REPLACE \"\\\"\" \"\\\\\\\"\" QUILLMOTE_INSTALLED_LAUNCHER \"\${QUILLMOTE_INSTALLED_LAUNCHER}\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"\${template}\" \"\${entry}\" @ONLY)
")
