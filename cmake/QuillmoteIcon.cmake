# The application icon: resources/icons/quillmote.svg, rendered at build time
# into the bundle's Resources as AppIcon-<size>.png (the window icon), and
# installed from there into the hicolor icon theme.
set(QUILLMOTE_ICON_SVG "${CMAKE_SOURCE_DIR}/resources/icons/quillmote.svg")
set(QUILLMOTE_ICON_SIZES 48 128 256)

find_program(QUILLMOTE_RSVG_CONVERT rsvg-convert)
if(NOT QUILLMOTE_RSVG_CONVERT)
  message(FATAL_ERROR "rsvg-convert renders the application icon: install librsvg2-bin (scripts/setup does).")
endif()

set(icons)
foreach(size IN LISTS QUILLMOTE_ICON_SIZES)
  set(png "${QUILLMOTE_BUNDLE_RESOURCES_DIR}/AppIcon-${size}.png")
  add_custom_command(OUTPUT "${png}"
    COMMAND "${QUILLMOTE_RSVG_CONVERT}" --width ${size} --height ${size} --format png
            --output "${png}" "${QUILLMOTE_ICON_SVG}"
    DEPENDS "${QUILLMOTE_ICON_SVG}" VERBATIM)
  list(APPEND icons "${png}")
endforeach()
add_custom_target(quillmote_icon DEPENDS ${icons})
add_dependencies(quillmote_bundle quillmote_icon)
