# Registers a GoogleTest program with CTest. On Linux each test case becomes a test of its own,
# named with PREFIX; under Wine the whole program runs as one test named WINDOWS_NAME, as every
# Wine start costs seconds.
#   tarnbeck_unit_tests(target PREFIX "desktop." WINDOWS_NAME windows_desktop_core_tests TIMEOUT 600)
function(tarnbeck_unit_tests target)
  cmake_parse_arguments(TESTS "" "PREFIX;WINDOWS_NAME;TIMEOUT" "" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${TESTS_WINDOWS_NAME} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${TESTS_WINDOWS_NAME} PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT ${TESTS_TIMEOUT})
  else()
    include(GoogleTest)
    gtest_discover_tests(${target} TEST_PREFIX "${TESTS_PREFIX}")
  endif()
endfunction()
