# The Linux desktop program: GTK 3, WebKitGTK 4.1 and X11 below the platform seam.
pkg_check_modules(QB_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11 xext xfixes xtst)
pkg_check_modules(QB_INDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)

# The page's files, compressed into a generated source.
include(${CMAKE_SOURCE_DIR}/cmake/web_files.cmake)
set(QB_WEB_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_web.cpp)
add_custom_command(
  OUTPUT ${QB_WEB_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${QB_WEB_SOURCE} -DWORK=${CMAKE_BINARY_DIR}/generated/web
          "-DFILES=${QB_WEB_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_web.cmake
  DEPENDS ${QB_WEB_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_web.cmake
  COMMENT "Embedding the page's files"
  VERBATIM)

file(GLOB linux_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/linux/*.cpp)
if(linux_srcs)
  add_library(qb_platform_linux STATIC ${linux_srcs} ${QB_WEB_SOURCE})
  target_include_directories(qb_platform_linux PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qb_platform_linux PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_platform_linux PUBLIC qb_core PkgConfig::QB_GTK)
  if(QB_INDICATOR_FOUND)
    target_link_libraries(qb_platform_linux PUBLIC PkgConfig::QB_INDICATOR)
    target_compile_definitions(qb_platform_linux PRIVATE QB_HAVE_APPINDICATOR=1)
  endif()
endif()

if(EXISTS ${CMAKE_SOURCE_DIR}/src/main.cpp AND TARGET qb_platform_linux)
  add_executable(Quillboard ${CMAKE_SOURCE_DIR}/src/main.cpp)
  target_compile_options(Quillboard PRIVATE ${QB_WARNINGS})
  target_link_libraries(Quillboard PRIVATE qb_core qb_platform_linux)
  set_target_properties(Quillboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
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
