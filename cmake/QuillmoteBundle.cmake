# The build assembles a runnable bundle tree:
#   Quillmote.app/Contents/Info.json
#   Quillmote.app/Contents/MacOS/<executables>
#   Quillmote.app/Contents/Resources/<resources>
#   Quillmote.app/Contents/PlugIns/QuillmoteSafariExtension.appex/Contents/
#     Info.json, MacOS/QuillmoteSafariExtension, Resources/<resources>
# platform::Bundle is the only code that knows this shape.
set(QUILLMOTE_BUNDLE_DIR "${CMAKE_BINARY_DIR}/Quillmote.app")
set(QUILLMOTE_BUNDLE_EXECUTABLES_DIR "${QUILLMOTE_BUNDLE_DIR}/Contents/MacOS")
set(QUILLMOTE_BUNDLE_RESOURCES_DIR "${QUILLMOTE_BUNDLE_DIR}/Contents/Resources")

file(MAKE_DIRECTORY "${QUILLMOTE_BUNDLE_EXECUTABLES_DIR}" "${QUILLMOTE_BUNDLE_RESOURCES_DIR}")
configure_file("${CMAKE_SOURCE_DIR}/resources/Info.json.in"
               "${QUILLMOTE_BUNDLE_DIR}/Contents/Info.json" @ONLY)

# The Safari extension: a bundle of the same shape, three levels inside.
set(QUILLMOTE_SAFARI_EXTENSION_IDENTIFIER "${QUILLMOTE_BUNDLE_IDENTIFIER}.SafariExtension")
set(QUILLMOTE_SAFARI_EXTENSION_DIR "${QUILLMOTE_BUNDLE_DIR}/Contents/PlugIns/QuillmoteSafariExtension.appex")
set(QUILLMOTE_SAFARI_EXTENSION_EXECUTABLES_DIR "${QUILLMOTE_SAFARI_EXTENSION_DIR}/Contents/MacOS")
set(QUILLMOTE_SAFARI_EXTENSION_RESOURCES_DIR "${QUILLMOTE_SAFARI_EXTENSION_DIR}/Contents/Resources")
file(MAKE_DIRECTORY "${QUILLMOTE_SAFARI_EXTENSION_EXECUTABLES_DIR}" "${QUILLMOTE_SAFARI_EXTENSION_RESOURCES_DIR}")
configure_file("${CMAKE_SOURCE_DIR}/resources/SafariExtension/Info.json.in"
               "${QUILLMOTE_SAFARI_EXTENSION_DIR}/Contents/Info.json" @ONLY)

add_custom_target(quillmote_bundle ALL)

# Places an executable target in Contents/MacOS and makes it part of the bundle.
function(quillmote_bundle_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${QUILLMOTE_BUNDLE_EXECUTABLES_DIR}")
  add_dependencies(quillmote_bundle ${target})
endfunction()

# Copies resource files (or whole folders) into a Resources folder when they change.
function(quillmote_copy_resources resources_dir)
  foreach(source IN LISTS ARGN)
    get_filename_component(absolute "${source}" ABSOLUTE)
    get_filename_component(name "${absolute}" NAME)
    set(destination "${resources_dir}/${name}")
    if(IS_DIRECTORY "${absolute}")
      file(GLOB_RECURSE contents CONFIGURE_DEPENDS "${absolute}/*")
      add_custom_command(OUTPUT "${destination}.stamp"
        COMMAND ${CMAKE_COMMAND} -E copy_directory "${absolute}" "${destination}"
        COMMAND ${CMAKE_COMMAND} -E touch "${destination}.stamp"
        DEPENDS ${contents} VERBATIM)
      list(APPEND outputs "${destination}.stamp")
    else()
      add_custom_command(OUTPUT "${destination}"
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${absolute}" "${destination}"
        DEPENDS "${absolute}" VERBATIM)
      list(APPEND outputs "${destination}")
    endif()
  endforeach()
  string(MD5 id "${resources_dir};${CMAKE_CURRENT_SOURCE_DIR};${ARGN}")
  add_custom_target(quillmote_resources_${id} DEPENDS ${outputs})
  add_dependencies(quillmote_bundle quillmote_resources_${id})
endfunction()

# The application's resources, in Contents/Resources.
function(quillmote_bundle_resources)
  quillmote_copy_resources("${QUILLMOTE_BUNDLE_RESOURCES_DIR}" ${ARGN})
endfunction()

# Places an executable target in the extension's Contents/MacOS.
function(quillmote_safari_extension_executable target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${QUILLMOTE_SAFARI_EXTENSION_EXECUTABLES_DIR}")
  add_dependencies(quillmote_bundle ${target})
endfunction()

# The extension's resources, in its own Contents/Resources.
function(quillmote_safari_extension_resources)
  quillmote_copy_resources("${QUILLMOTE_SAFARI_EXTENSION_RESOURCES_DIR}" ${ARGN})
endfunction()
