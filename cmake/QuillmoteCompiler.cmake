# Language level, warnings, sanitizers and the compiler cache for every target.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(QUILLMOTE_CCACHE ccache)
if(QUILLMOTE_CCACHE)
  # The precompiled headers need these two sloppinesses, or ccache compiles
  # every file that uses one.
  set(launcher /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros "${QUILLMOTE_CCACHE}")
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()

# lld links the sanitized test executables in about half the time of ld.bfd.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QUILLMOTE_HAVE_LLD)
if(QUILLMOTE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

add_compile_options(-Wall -Wextra $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor> -Wimplicit-fallthrough)
if(QUILLMOTE_WERROR)
  add_compile_options(-Werror)
endif()

if(QUILLMOTE_SANITIZE AND QUILLMOTE_TSAN)
  message(FATAL_ERROR "QUILLMOTE_SANITIZE and QUILLMOTE_TSAN cannot be combined")
endif()
if(QUILLMOTE_SANITIZE)
  set(QUILLMOTE_SANITIZER_FLAGS
      -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${QUILLMOTE_SANITIZER_FLAGS})
  add_link_options(${QUILLMOTE_SANITIZER_FLAGS})
  # A sanitized position-independent executable spends a quarter of its start
  # applying its own relocations, and the tests start thousands of them.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(QUILLMOTE_TSAN)
  set(QUILLMOTE_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${QUILLMOTE_SANITIZER_FLAGS})
  add_link_options(${QUILLMOTE_SANITIZER_FLAGS})
endif()

# Qt: no implicit casts from char* to QString, no keyword macros.
add_compile_definitions(QT_NO_KEYWORDS QT_NO_CAST_FROM_ASCII QT_NO_CAST_TO_ASCII
                        QT_NO_NARROWING_CONVERSIONS_IN_CONNECT QT_NO_URL_CAST_FROM_STRING)

# Unity builds: each target's sources compiled in batches. A source on its own
# instantiates (and, in the sanitized build, instruments) the same Qt and
# standard-library templates again; batched, a cold build costs a fraction.
option(QUILLMOTE_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)
if(QUILLMOTE_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(QUILLMOTE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch")
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QUILLMOTE_UNITY_BATCH_SIZE})
  # GCC takes a batched source for a header and warns falsely about
  # anonymous-namespace types inside coroutine frames.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
endif()
