# GoogleTest: the installed package where the build finds one (natively), otherwise the Debian
# sources built with this build's compiler (the Windows build, so the same tests run under Wine).
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Built quickly, as the test programs are (tests/CMakeLists.txt).
  target_compile_options(gtest PRIVATE $<$<CONFIG:Release,RelWithDebInfo>:-O1>)
  if(WIN32)
    # The win32 thread model has no std::mutex or std::condition_variable, which GoogleTest's
    # Notification takes; it gets one of its own. Its locks are Win32's anyway.
    target_compile_definitions(gtest PUBLIC GTEST_HAS_NOTIFICATION_=1)
    target_compile_options(gtest PUBLIC
      "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/tests/support/gtest_notification.h>")
  endif()
endif()
include(GoogleTest)

# Tests that run a server on port 7109. When the wrapper can give every run its own network
# namespace they may run at once; otherwise CTest serialises them.
execute_process(COMMAND unshare -n true RESULT_VARIABLE ORVANE_UNSHARE_RC OUTPUT_QUIET ERROR_QUIET)
function(orvane_network_test name)
  if(NOT ORVANE_UNSHARE_RC EQUAL 0)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK port7109)
  endif()
endfunction()


# A GoogleTest program as tests: natively one test per case; under Wine the whole program as
# one test, since every Wine run costs a prefix and a display.
function(orvane_add_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target} ${ARGN})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST EXTRA_ARGS ${ARGN})
  endif()
endfunction()

# Labels that let scripts/test.sh pick what a machine can run:
#  - files: the test only reads built files (import tables, exports) and never starts Wine, so
#    it runs for both builds on every machine;
#  - win32: the test runs 32-bit code, though it belongs to the 64-bit build (x64 hosts beside
#    the 32-bit server); every test of the 32-bit build that is not a files test does too.
function(orvane_file_test name)
  set_property(TEST ${name} APPEND PROPERTY LABELS files)
endfunction()
function(orvane_needs_win32 name)
  set_property(TEST ${name} APPEND PROPERTY LABELS win32)
endfunction()

# The tests that take longest under Wine, with a rough share of a suite's time: a fresh build
# has no timings yet, and CTest starts tests of a higher cost first, so that no long test is
# started last and left running alone at the end of a suite.
function(orvane_long_test name cost)
  set_tests_properties(${name} PROPERTIES COST ${cost})
endfunction()
