include(GoogleTest)

set(QUILLMOTE_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp:print_suppressions=0")

option(QUILLMOTE_TEST_CASES_APART
  "Register every GoogleTest case as its own CTest test (a process per case) instead of one test per executable" OFF)

# quillmote_register_gtest(<target> [PREFIX <prefix>] [EXTRA_ARGS ...])
# Registers a GoogleTest executable with CTest: by default as one test named
# <prefix><target> that runs all its cases in one process (a sanitized process
# start costs more than most cases), writing its results to
# <build>/test-results/; with QUILLMOTE_TEST_CASES_APART each case on its own.
function(quillmote_register_gtest target)
  cmake_parse_arguments(arg "" "PREFIX" "EXTRA_ARGS" ${ARGN})
  if(QUILLMOTE_TEST_CASES_APART)
    gtest_discover_tests(${target}
      TEST_PREFIX "${arg_PREFIX}"
      EXTRA_ARGS ${arg_EXTRA_ARGS}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      # One value each: CMake flattens list values of discovered tests. The
      # sanitizer options are compiled into the test main instead.
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "unit")
  else()
    set(name "${arg_PREFIX}${target}")
    add_test(NAME ${name}
      COMMAND ${target} ${arg_EXTRA_ARGS} "--gtest_output=xml:${CMAKE_BINARY_DIR}/test-results/${name}.xml")
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "unit" TIMEOUT 1800)
  endif()
endfunction()

# In the sanitized build the tests' own sources are compiled without
# optimisation and with AddressSanitizer only: the code under test keeps both
# sanitizers, and a test file builds in about half the time.
if(QUILLMOTE_SANITIZE)
  set(QUILLMOTE_TEST_SOURCE_OPTIONS -O0 -fno-sanitize=undefined)
endif()

# quillmote_add_test(<name> SOURCES ... [LIBRARIES ...] [GUI] [UNREGISTERED])
# Builds a GoogleTest executable whose main() isolates the XDG folders in a
# temporary directory, and registers it with CTest (unless UNREGISTERED: the
# caller registers its parts).
# GUI tests get a QApplication (offscreen); the others a QCoreApplication.
function(quillmote_add_test name)
  cmake_parse_arguments(arg "GUI;UNREGISTERED" "" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  target_compile_options(${name} PRIVATE ${QUILLMOTE_TEST_SOURCE_OPTIONS})
  if(arg_GUI)
    target_link_libraries(${name} PRIVATE quillmote_test_main_gui)
    quillmote_precompile(${name} test_widgets)
  else()
    target_link_libraries(${name} PRIVATE quillmote_test_main)
    quillmote_precompile(${name} test)
  endif()
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gmock)
  if(NOT arg_UNREGISTERED)
    quillmote_register_gtest(${name})
  endif()
endfunction()

# quillmote_add_fuzz_replay(<name> SOURCES <harness.cpp>... LIBRARIES ... INPUTS <file or folder>...
#                           [FIXTURES_REQUIRED <fixture>])
# Links a libFuzzer harness with a main that feeds it each input once, in this
# (sanitized) build, and registers the run as the test <name>.
function(quillmote_add_fuzz_replay name)
  cmake_parse_arguments(arg "" "FIXTURES_REQUIRED" "SOURCES;LIBRARIES;INPUTS" ${ARGN})
  if(NOT arg_SOURCES OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quillmote_add_fuzz_replay(${name}): SOURCES missing or unknown arguments")
  endif()
  string(REPLACE "." "_" target "quillmote_replay_${name}")
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE quillmote_fuzz_replay_main ${arg_LIBRARIES})
  add_test(NAME ${name} COMMAND ${target} ${arg_INPUTS})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz-replay" TIMEOUT 300
    ENVIRONMENT "${QUILLMOTE_TEST_ENVIRONMENT}")
  if(arg_FIXTURES_REQUIRED)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${arg_FIXTURES_REQUIRED})
  endif()
endfunction()
