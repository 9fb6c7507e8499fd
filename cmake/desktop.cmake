# The Linux desktop program: GTK 3, WebKitGTK 4.1 and X11 below the platform seam.
pkg_check_modules(QB_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xext xfixes xtst)
pkg_check_modules(QB_INDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)

file(GLOB linux_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/*.cpp)
if(linux_srcs)
  add_library(qb_platform_linux STATIC ${linux_srcs})
  target_include_directories(qb_platform_linux PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qb_platform_linux PRIVATE ${QB_WARNINGS})
  # Below the seam: our base layer and the engine-independent host code only,
  # beside the system's libraries.
  target_link_libraries(qb_platform_linux PUBLIC qb_base qb_platform_common
    nlohmann_json::nlohmann_json CURL::libcurl PkgConfig::QB_GTK)
  if(QB_INDICATOR_FOUND)
    target_link_libraries(qb_platform_linux PUBLIC PkgConfig::QB_INDICATOR)
    target_compile_definitions(qb_platform_linux PRIVATE QB_HAVE_APPINDICATOR=1)
  endif()
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp AND TARGET qb_platform_linux)
  add_executable(Quillboard ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_compile_options(Quillboard PRIVATE ${QB_WARNINGS})
  target_link_libraries(Quillboard PRIVATE qb_app qb_platform_linux)
  set_target_properties(Quillboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The page in the shipped engine, driven by the page tests and the render benchmark.
if(QB_BUILD_TESTS AND TARGET qb_platform_linux)
  add_executable(qb_page_host ${CMAKE_SOURCE_DIR}/tests/webkit/page_host.cpp)
  target_compile_options(qb_page_host PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_page_host PRIVATE qb_core qb_platform_linux)
  set_target_properties(qb_page_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The memory benchmark's floor: the program's host and page alone (bench/board_memory.sh).
if(QB_BUILD_BENCH AND TARGET qb_platform_linux)
  add_executable(board_floor ${CMAKE_SOURCE_DIR}/bench/board_floor.cpp)
  target_compile_options(board_floor PRIVATE ${QB_WARNINGS})
  target_link_libraries(board_floor PRIVATE qb_core qb_platform_linux)
  set_target_properties(board_floor PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The Linux layer's own unit tests and benchmarks (tests/unit/linux_*_test.cpp,
# bench/linux_*_bench.cpp) need the layer; they are created later, in their own
# directories, so link them once every directory is read.
function(qb_link_linux_tests)
  file(GLOB linux_tests ${CMAKE_SOURCE_DIR}/tests/unit/linux_*_test.cpp
       ${CMAKE_SOURCE_DIR}/bench/linux_*_bench.cpp)
  foreach(test_src ${linux_tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(TARGET ${test_name} AND TARGET qb_platform_linux)
      target_link_libraries(${test_name} PRIVATE qb_platform_linux)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qb_link_linux_tests)
