# Software updates, written into the bundle's Info.json: the update feed, the
# release history and the base64 of the raw 32-byte Ed25519 key that signs
# both. A build without them has no update delivery. Distribution packages
# build with QUILLMOTE_UPDATES=OFF: the package manager owns the files.
option(QUILLMOTE_UPDATES "Deliver updates through the update feed (OFF for distribution packages)" ON)
set(QUILLMOTE_UPDATE_FEED_URL "" CACHE STRING "HTTPS URL of the update feed")
set(QUILLMOTE_RELEASE_HISTORY_URL "" CACHE STRING "HTTPS URL of the signed release history")
set(QUILLMOTE_UPDATE_PUBLIC_KEY "" CACHE STRING "Standard base64 of the raw Ed25519 public key of updates")
foreach(setting QUILLMOTE_UPDATE_FEED_URL QUILLMOTE_RELEASE_HISTORY_URL QUILLMOTE_UPDATE_PUBLIC_KEY)
  # Written into JSON as they are.
  if("${${setting}}" MATCHES "[\"\\\\\n\t]")
    message(FATAL_ERROR "${setting} must not hold '\"', '\\', tabs or line breaks")
  endif()
endforeach()
if(QUILLMOTE_UPDATES)
  set(QUILLMOTE_PUBLIC_UPDATES_AVAILABLE YES)
else()
  set(QUILLMOTE_PUBLIC_UPDATES_AVAILABLE NO)
endif()
