# Run at install time (from cmake_install.cmake): writes the `quillmote`
# launcher and the desktop entry for the directories the install really uses,
# and strips the bundle's executables when `cmake --install --strip` asks.
# Expects the QUILLMOTE_* variables that QuillmoteInstall.cmake sets.

# A GNU install directory as an absolute path (without DESTDIR).
function(quillmote_full_path variable directory)
  if(IS_ABSOLUTE "${directory}")
    set(${variable} "${directory}" PARENT_SCOPE)
  else()
    set(${variable} "${CMAKE_INSTALL_PREFIX}/${directory}" PARENT_SCOPE)
  endif()
endfunction()
quillmote_full_path(bindir "${QUILLMOTE_INSTALL_BINDIR}")
quillmote_full_path(libdir "${QUILLMOTE_INSTALL_LIBDIR}")
quillmote_full_path(datadir "${QUILLMOTE_INSTALL_DATADIR}")
set(bundle_parent "${libdir}/quillmote")
set(launcher "${bindir}/quillmote")

# Each install generates its files in a folder of its own: several installs
# from one build tree may run at once (into different prefixes).
string(RANDOM LENGTH 16 private)
set(generated "${QUILLMOTE_GENERATED_DIR}/.install-${private}")
file(REMOVE_RECURSE "${generated}")

# The launcher finds the bundle relative to itself, so that it works from a
# DESTDIR staging tree and after the tree is moved as a whole. Inside the
# single quotes of the shell word, a ' is written as '\''.
file(RELATIVE_PATH bundle_from_launcher "${bindir}" "${bundle_parent}")
string(REPLACE "'" "'\\''" QUILLMOTE_BUNDLE_FROM_LAUNCHER "${bundle_from_launcher}")
configure_file("${QUILLMOTE_SOURCE_DIR}/resources/quillmote.in" "${generated}/quillmote" @ONLY)
file(INSTALL DESTINATION "${bindir}" TYPE PROGRAM FILES "${generated}/quillmote")

# Exec takes the launcher's path as one quoted argument: inside the quotes
# ", `, $ and \ are escaped with a backslash and % is doubled; the whole value
# is then a desktop-entry string, in which every backslash is doubled again.
if(launcher MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The install prefix cannot be named in a desktop entry: ${launcher}")
endif()
set(argument "${launcher}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
set(QUILLMOTE_INSTALLED_LAUNCHER "${argument}")
set(entry "${generated}/${QUILLMOTE_BUNDLE_IDENTIFIER}.desktop")
configure_file("${QUILLMOTE_SOURCE_DIR}/resources/quillmote.desktop.in" "${entry}" @ONLY)
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${entry}")
file(REMOVE_RECURSE "${generated}")

if(CMAKE_INSTALL_DO_STRIP)
  if(NOT QUILLMOTE_STRIP)
    message(FATAL_ERROR "No strip program was found when the build was configured.")
  endif()
  file(GLOB_RECURSE installed LIST_DIRECTORIES false "$ENV{DESTDIR}${bundle_parent}/Quillmote.app/*")
  foreach(file IN LISTS installed)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46" AND NOT IS_SYMLINK "${file}")
      message(STATUS "Stripping: ${file}")
      execute_process(COMMAND "${QUILLMOTE_STRIP}" "${file}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "${QUILLMOTE_STRIP} failed on ${file}")
      endif()
    endif()
  endforeach()
endif()
