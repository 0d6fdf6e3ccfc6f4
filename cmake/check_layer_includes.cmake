cmake_minimum_required(VERSION 3.25)
# Fails when a source of one engine layer includes a header of a layer it may not use.
# Run in script mode: cmake -DLAYER=name -DALLOWED=a|b -DSOURCES=f1|f2 -DSTAMP=file -P this-file
# Tests may also include the shared test helpers.
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
foreach(source IN LISTS SOURCES)
  file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([A-Za-z0-9_]+)/.*" "\\1" folder "${line}")
    set(allowed ${ALLOWED})
    if(source MATCHES "_test\\.cpp$" OR source MATCHES "/test_support/")
      list(APPEND allowed test_support)
    endif()
    if(NOT folder IN_LIST allowed)
      message(FATAL_ERROR "${source}: the ${LAYER} layer may not include ${folder}/ (${line}); "
                          "it may use: ${ALLOWED}")
    endif()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")
