# The Win32 layer below the platform seam (src/platform/windows) and its tests
# (tests/unit/windows_*_test.cpp, linked with the layer once every directory is read).
file(GLOB windows_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp)
if(windows_srcs)
  add_library(qb_platform_windows STATIC ${windows_srcs})
  target_include_directories(qb_platform_windows PUBLIC ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qb_platform_windows PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_platform_windows PUBLIC qb_core qb_platform_common user32 gdi32 shell32 ole32 advapi32
    dwmapi shcore)
endif()

function(qb_link_windows_tests)
  file(GLOB windows_tests ${CMAKE_SOURCE_DIR}/tests/unit/windows_*_test.cpp)
  foreach(test_src ${windows_tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(TARGET ${test_name} AND TARGET qb_platform_windows)
      target_link_libraries(${test_name} PRIVATE qb_platform_windows)
    endif()
    if(test_name STREQUAL "windows_resources_test")
      target_sources(${test_name} PRIVATE $<TARGET_OBJECTS:qb_windows_resources>)
      target_link_libraries(${test_name} PRIVATE version)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qb_link_windows_tests)

# The executable's icon group, version record and manifest, as one resource object
# that the Windows program links (and a test reads back under wine).
enable_language(RC)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" qb_version_numbers "${QB_APP_VERSION}")
set(QB_VERSION_QUAD "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
set(QB_VERSION_QUAD_DOTS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
set(QB_ICON_FILE ${CMAKE_SOURCE_DIR}/icons/icon.ico)
set(QB_MANIFEST_FILE ${CMAKE_BINARY_DIR}/generated/quillboard.manifest)
configure_file(${CMAKE_SOURCE_DIR}/config/windows/quillboard.manifest ${QB_MANIFEST_FILE} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/windows/quillboard.rc.in
  ${CMAKE_BINARY_DIR}/generated/quillboard.rc @ONLY)
add_library(qb_windows_resources OBJECT ${CMAKE_BINARY_DIR}/generated/quillboard.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/generated/quillboard.rc PROPERTIES
  OBJECT_DEPENDS "${QB_ICON_FILE};${QB_MANIFEST_FILE}")
