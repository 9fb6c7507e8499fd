# The Win32 layer below the platform seam (src/platform/windows) and its tests
# (tests/unit/windows_*_test.cpp, linked with the layer once every directory is read).
file(GLOB windows_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp)
if(windows_srcs)
  add_library(qb_platform_windows STATIC ${windows_srcs})
  target_include_directories(qb_platform_windows PUBLIC ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qb_platform_windows PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_platform_windows PUBLIC qb_core user32 gdi32 shell32 ole32 advapi32
    dwmapi shcore)
endif()

function(qb_link_windows_tests)
  file(GLOB windows_tests ${CMAKE_SOURCE_DIR}/tests/unit/windows_*_test.cpp)
  foreach(test_src ${windows_tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(TARGET ${test_name} AND TARGET qb_platform_windows)
      target_link_libraries(${test_name} PRIVATE qb_platform_windows)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qb_link_windows_tests)
