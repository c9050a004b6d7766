# `cmake --install` places the bundle under <prefix>/<libdir>/quillmote, a
# `quillmote` launcher in <prefix>/<bindir>, and under <prefix>/<datadir> the
# desktop entry, the icon in the hicolor theme and the AppStream metainfo.
# With --strip, every executable in the installed bundle is stripped.
include(GNUInstallDirs)
set(id "${QUILLMOTE_BUNDLE_IDENTIFIER}")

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

install(FILES "${QUILLMOTE_ICON_SVG}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" RENAME "${id}.svg")
foreach(size IN LISTS QUILLMOTE_ICON_SIZES)
  install(FILES "${QUILLMOTE_BUNDLE_RESOURCES_DIR}/AppIcon-${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME "${id}.png")
endforeach()

configure_file("${CMAKE_SOURCE_DIR}/resources/quillmote.metainfo.xml.in"
               "${CMAKE_BINARY_DIR}/install/${id}.metainfo.xml" @ONLY)
install(FILES "${CMAKE_BINARY_DIR}/install/${id}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# The launcher and the desktop entry name where things really went, which is
# known only at install time: `cmake --install --prefix` may differ from the
# configured prefix, and any of the directories may be absolute.
install(CODE "
  set(QUILLMOTE_BUNDLE_IDENTIFIER [[${id}]])
  set(QUILLMOTE_SOURCE_DIR [[${CMAKE_SOURCE_DIR}]])
  set(QUILLMOTE_GENERATED_DIR [[${CMAKE_BINARY_DIR}/install]])
  set(QUILLMOTE_INSTALL_BINDIR [[${CMAKE_INSTALL_BINDIR}]])
  set(QUILLMOTE_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
  set(QUILLMOTE_INSTALL_DATADIR [[${CMAKE_INSTALL_DATADIR}]])
  set(QUILLMOTE_STRIP [[${CMAKE_STRIP}]])
  include([[${CMAKE_SOURCE_DIR}/cmake/QuillmoteInstallLaunchers.cmake]])
")
