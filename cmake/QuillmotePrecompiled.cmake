# Precompiled headers, shared per layer.
#
# Five anchor targets each precompile one header set; every other target of
# the same kind reuses the anchor's precompiled header (REUSE_FROM), so a layer
# parses Qt, nlohmann::json and GoogleTest once instead of once per file.
# A library's kind follows the Qt modules it links (directly or through our own
# libraries); the tests take theirs from quillmote_add_test. Executables other
# than tests are few and small and use none.
option(QUILLMOTE_PCH "Precompile the common headers of each layer" ON)

set(_quillmote_pch_anchor_source "${CMAKE_BINARY_DIR}/generated/pch-anchor.cpp")
file(WRITE "${_quillmote_pch_anchor_source}.in" "int main() { return 0; }\n")
configure_file("${_quillmote_pch_anchor_source}.in" "${_quillmote_pch_anchor_source}" COPYONLY)

function(_quillmote_pch_anchor kind type headers libraries)
  if(type STREQUAL "EXECUTABLE")
    add_executable(quillmote_pch_${kind} EXCLUDE_FROM_ALL "${_quillmote_pch_anchor_source}")
  else()
    add_library(quillmote_pch_${kind} STATIC EXCLUDE_FROM_ALL "${_quillmote_pch_anchor_source}")
  endif()
  target_link_libraries(quillmote_pch_${kind} PRIVATE ${libraries})
  # Named through the include path, not by absolute path, so that the
  # generated header is the same in every checkout and ccache can share the
  # precompiled header (and with it every file that uses it) between them.
  # The tests' set includes a header of tests/support from the source root.
  target_include_directories(quillmote_pch_${kind} PRIVATE "${CMAKE_SOURCE_DIR}/cmake" "${CMAKE_SOURCE_DIR}")
  set(list)
  foreach(header IN LISTS headers)
    list(APPEND list "$<$<COMPILE_LANGUAGE:CXX>:<pch/${header}>>")
  endforeach()
  target_precompile_headers(quillmote_pch_${kind} PRIVATE ${list})
endfunction()

# The anchors' header sets and libraries, by kind. A test target that
# undefines QT_NO_CAST_FROM_ASCII gets an "_ascii" anchor that does the same.
set(_quillmote_pch_core_headers "Core.h")
set(_quillmote_pch_gui_headers "Gui.h")
set(_quillmote_pch_widgets_headers "Widgets.h")
set(_quillmote_pch_test_headers "Core.h;Test.h")
set(_quillmote_pch_test_widgets_headers "Widgets.h;Test.h")
set(_quillmote_pch_common Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)

function(_quillmote_pch_anchor_for kind out)
  string(REGEX REPLACE "_ascii$" "" base "${kind}")
  if(NOT TARGET quillmote_pch_${kind})
    set(libraries ${_quillmote_pch_common})
    set(options)
    if(base MATCHES "widgets")
      list(APPEND libraries Qt6::Widgets)
    elseif(base STREQUAL "gui")
      list(APPEND libraries Qt6::Gui)
    endif()
    if(base MATCHES "^test")
      list(APPEND libraries GTest::gmock)
      set(type EXECUTABLE)
      set(options ${QUILLMOTE_TEST_SOURCE_OPTIONS})
    else()
      set(type STATIC)
    endif()
    _quillmote_pch_anchor(${kind} ${type} "${_quillmote_pch_${base}_headers}" "${libraries}")
    target_compile_options(quillmote_pch_${kind} PRIVATE ${options})
    if(NOT kind STREQUAL base)
      target_compile_options(quillmote_pch_${kind} PRIVATE -UQT_NO_CAST_FROM_ASCII)
    endif()
  endif()
  set(${out} quillmote_pch_${kind} PARENT_SCOPE)
endfunction()

# quillmote_precompile(<target> <kind>): <target> reuses the anchor of <kind>
# (core, gui, widgets, test, test_widgets). Settled at the end of the
# configuration, when the target's own options are known.
function(quillmote_precompile target kind)
  set_property(TARGET ${target} PROPERTY QUILLMOTE_PCH_KIND ${kind})
endfunction()

function(_quillmote_apply_precompile target kind)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(options AND "-UQT_NO_CAST_FROM_ASCII" IN_LIST options)
    set(kind ${kind}_ascii)
  endif()
  _quillmote_pch_anchor_for(${kind} anchor)
  target_precompile_headers(${target} REUSE_FROM ${anchor})
endfunction()

# Whether <target> links <library>, directly or through our libraries.
function(_quillmote_links target library out)
  string(MAKE_C_IDENTIFIER "_quillmote_links_${target}_${library}" key)
  get_property(done GLOBAL PROPERTY ${key} SET)
  if(done)
    get_property(result GLOBAL PROPERTY ${key})
    set(${out} ${result} PARENT_SCOPE)
    return()
  endif()
  set(result FALSE)
  get_target_property(direct ${target} LINK_LIBRARIES)
  get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
  foreach(linked IN LISTS direct interface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" linked "${linked}")
    if(linked STREQUAL library)
      set(result TRUE)
      break()
    endif()
    if(linked MATCHES "^quillmote_" AND TARGET ${linked})
      _quillmote_links(${linked} ${library} below)
      if(below)
        set(result TRUE)
        break()
      endif()
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY ${key} ${result})
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(_quillmote_directory_targets directory out)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    _quillmote_directory_targets("${subdirectory}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Gives every static library of the tree the anchor of its layer, and every
# test the anchor quillmote_precompile named. Called once,
# after the last add_subdirectory.
function(quillmote_precompile_libraries)
  if(NOT QUILLMOTE_PCH)
    return()
  endif()
  _quillmote_directory_targets("${CMAKE_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    if(NOT target MATCHES "^quillmote_" OR target MATCHES "^quillmote_pch_")
      continue()
    endif()
    get_target_property(kind ${target} QUILLMOTE_PCH_KIND)
    if(kind)
      _quillmote_apply_precompile(${target} ${kind})
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    if(NOT type STREQUAL "STATIC_LIBRARY" OR reused OR own)
      continue()
    endif()
    # The header sets need Qt, QCoro and nlohmann::json, which the platform
    # library brings.
    _quillmote_links(${target} quillmote_platform platform)
    if(NOT platform AND NOT target STREQUAL "quillmote_platform")
      continue()
    endif()
    _quillmote_links(${target} Qt6::Widgets widgets)
    _quillmote_links(${target} Qt6::Gui gui)
    if(widgets)
      _quillmote_apply_precompile(${target} widgets)
    elseif(gui)
      _quillmote_apply_precompile(${target} gui)
    else()
      _quillmote_apply_precompile(${target} core)
    endif()
  endforeach()
endfunction()

# A precompiled header that GCC refuses is otherwise dropped in silence.
if(QUILLMOTE_PCH AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Winvalid-pch>)
endif()
