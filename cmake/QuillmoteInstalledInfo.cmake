# Run at install time: records in the installed bundle's Info.json where the
# bundle was installed ("QuillmoteInstalledLocation"). Expects QUILLMOTE_INFO
# (the installed Info.json, DESTDIR included) and QUILLMOTE_INSTALLED_BUNDLE
# (the bundle's absolute path once installed, without DESTDIR).
cmake_path(IS_ABSOLUTE QUILLMOTE_INSTALLED_BUNDLE absolute)
if(NOT absolute OR QUILLMOTE_INSTALLED_BUNDLE MATCHES "[\n\r\t]")
  message(FATAL_ERROR "The install location cannot be recorded: ${QUILLMOTE_INSTALLED_BUNDLE}")
endif()
cmake_path(NORMAL_PATH QUILLMOTE_INSTALLED_BUNDLE OUTPUT_VARIABLE location)
string(REGEX REPLACE "/+$" "" location "${location}")
# A JSON string: backslashes and quotes escaped.
string(REPLACE "\\" "\\\\" value "${location}")
string(REPLACE "\"" "\\\"" value "${value}")
file(READ "${QUILLMOTE_INFO}" info)
string(JSON info SET "${info}" QuillmoteInstalledLocation "\"${value}\"")
file(WRITE "${QUILLMOTE_INFO}" "${info}\n")
