# `cmake --install` places the bundle under <prefix>/lib/quillmote, a launcher in
# <prefix>/bin and a desktop entry in <prefix>/share/applications.
include(GNUInstallDirs)
install(DIRECTORY "${QUILLMOTE_BUNDLE_DIR}"
        DESTINATION "${CMAKE_INSTALL_LIBDIR}/quillmote"
        USE_SOURCE_PERMISSIONS
        PATTERN "*.stamp" EXCLUDE)
install(PROGRAMS "${CMAKE_SOURCE_DIR}/resources/quillmote"
        DESTINATION "${CMAKE_INSTALL_BINDIR}")
set(QUILLMOTE_INSTALLED_LAUNCHER "${CMAKE_INSTALL_FULL_BINDIR}/quillmote")
configure_file("${CMAKE_SOURCE_DIR}/resources/quillmote.desktop.in"
               "${CMAKE_BINARY_DIR}/${QUILLMOTE_BUNDLE_IDENTIFIER}.desktop" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/${QUILLMOTE_BUNDLE_IDENTIFIER}.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
