# The libraries of the Windows build. Only the mingw-w64 tree is searched for
# packages, so Debian's header-only and source packages are brought in by path,
# never by adding /usr/include (whose Linux headers would shadow the Win32 ones).
find_package(Threads REQUIRED)

# nlohmann-json: its folder alone, through a link in the build tree.
set(QB_WIN_INCLUDE ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${QB_WIN_INCLUDE})
if(NOT EXISTS ${QB_WIN_INCLUDE}/nlohmann)
  file(CREATE_LINK /usr/include/nlohmann ${QB_WIN_INCLUDE}/nlohmann SYMBOLIC)
endif()
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${QB_WIN_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

# zlib, statically: WinHTTP under wine decodes no gzip, so the client does it itself.
find_library(QB_ZLIB NAMES libz.a REQUIRED)

# libgcrypt, statically: Ed25519 and BLAKE2b-512 for the release check, which BCrypt lacks.
find_library(QB_GCRYPT NAMES libgcrypt.a REQUIRED)
find_library(QB_GPG_ERROR NAMES libgpg-error.a REQUIRED)

# GoogleTest from the sources Debian's libgtest-dev ships, built with the cross compiler.
if(QB_BUILD_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its CMake files name the targets GTest::gtest, GTest::gtest_main and GTest::gmock.
endif()
