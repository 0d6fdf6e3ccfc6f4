# Header-only libraries come from Debian's /usr/include. The cross compiler must never see
# /usr/include itself (glibc headers would shadow MinGW's), so it gets a folder of symlinks.
set(TARNBECK_HEADER_LIBS boost nlohmann)
if(CMAKE_CROSSCOMPILING)
  set(third_party_include "${CMAKE_BINARY_DIR}/third_party/include")
  file(MAKE_DIRECTORY "${third_party_include}")
  foreach(lib IN LISTS TARNBECK_HEADER_LIBS)
    if(NOT EXISTS "${third_party_include}/${lib}")
      file(CREATE_LINK "/usr/include/${lib}" "${third_party_include}/${lib}" SYMBOLIC)
    endif()
  endforeach()
  add_library(third_party_headers INTERFACE)
  target_include_directories(third_party_headers SYSTEM INTERFACE "${third_party_include}")
else()
  add_library(third_party_headers INTERFACE)
endif()

if(WIN32)
  # The static archive, so that each .exe stands alone; the import library would need zlib1.dll
  # beside the program, which a Windows PC does not have.
  set(ZLIB_USE_STATIC_LIBS ON)
  if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")  # found by an earlier configure
    unset(ZLIB_LIBRARY_RELEASE CACHE)
    unset(ZLIB_LIBRARY CACHE)
  endif()
endif()
find_package(ZLIB REQUIRED)
if(NOT WIN32)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  find_package(CURL REQUIRED)
  find_package(LibXml2 REQUIRED)
endif()
find_package(Threads REQUIRED)

# GoogleTest, only when tests are built: the Windows build compiles Debian's source package;
# Linux uses the same source so both targets test with one version.
if(BUILD_TESTING)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  # GoogleTest's own sources trip GCC 12 false positives (-Wrestrict); they are not our code.
  target_compile_options(gtest PRIVATE -w)
  target_compile_options(gtest_main PRIVATE -w)
endif()
