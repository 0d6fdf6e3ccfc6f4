# Registers a GoogleTest program with CTest. On Linux each test case becomes a test of its own,
# named with PREFIX; under Wine the whole program runs as one test named WINDOWS_NAME, as every
# Wine start costs seconds.
# FIXTURES names CTest fixtures that every test of the program requires.
#   tarnbeck_unit_tests(target PREFIX "desktop." WINDOWS_NAME windows_desktop_core_tests TIMEOUT 600)
function(tarnbeck_unit_tests target)
  cmake_parse_arguments(TESTS "" "PREFIX;WINDOWS_NAME;TIMEOUT;FIXTURES" "" ${ARGN})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${TESTS_WINDOWS_NAME} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${TESTS_WINDOWS_NAME} PROPERTIES ENVIRONMENT "WINEDEBUG=-all" TIMEOUT ${TESTS_TIMEOUT})
    if(TESTS_FIXTURES)
      set_tests_properties(${TESTS_WINDOWS_NAME} PROPERTIES FIXTURES_REQUIRED "${TESTS_FIXTURES}")
    endif()
  else()
    include(GoogleTest)
    set(properties "")
    if(TESTS_FIXTURES)
      set(properties PROPERTIES FIXTURES_REQUIRED "${TESTS_FIXTURES}")
    endif()
    gtest_discover_tests(${target} TEST_PREFIX "${TESTS_PREFIX}" ${properties})
  endif()
endfunction()
