# Run at install time: writes the desktop entry whose Exec names the installed
# launcher. Expects QUILLMOTE_DESKTOP_TEMPLATE, QUILLMOTE_DESKTOP_ENTRY and
# QUILLMOTE_LAUNCHER (the absolute path of the launcher).
#
# Exec takes the path as one quoted argument: inside the quotes ", `, $ and \
# are escaped with a backslash and % is doubled; the whole value is then a
# desktop-entry string, in which every backslash is doubled again.
if(QUILLMOTE_LAUNCHER MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The install prefix cannot be named in a desktop entry: ${QUILLMOTE_LAUNCHER}")
endif()
set(argument "${QUILLMOTE_LAUNCHER}")
string(REPLACE "\\" "\\\\" argument "${argument}")
string(REPLACE "\"" "\\\"" argument "${argument}")
string(REPLACE "`" "\\`" argument "${argument}")
string(REPLACE "$" "\\$" argument "${argument}")
string(REPLACE "%" "%%" argument "${argument}")
string(REPLACE "\\" "\\\\" argument "${argument}")
set(QUILLMOTE_INSTALLED_LAUNCHER "${argument}")
message(STATUS "Installing: ${QUILLMOTE_DESKTOP_ENTRY}")
configure_file("${QUILLMOTE_DESKTOP_TEMPLATE}" "${QUILLMOTE_DESKTOP_ENTRY}" @ONLY)
