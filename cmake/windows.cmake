# The Win32 layer below the platform seam (src/platform/windows) and its tests
# (tests/unit/windows_*_test.cpp, linked with the layer once every directory is read).
file(GLOB windows_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/windows/*.cpp)
# The web view is the program's choice: the stand-in, or the test build's recording one.
list(FILTER windows_srcs EXCLUDE REGEX "/web_view_[^/]*\\.cpp$")
if(windows_srcs)
  add_library(qb_platform_windows STATIC ${windows_srcs})
  target_include_directories(qb_platform_windows PUBLIC ${CMAKE_SOURCE_DIR}/src
    ${CMAKE_BINARY_DIR}/generated)
  target_compile_options(qb_platform_windows PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_platform_windows PUBLIC qb_base qb_platform_common user32 gdi32
    shell32 ole32 advapi32 dwmapi shcore winhttp ws2_32 shlwapi ${QB_ZLIB})
endif()

function(qb_link_windows_tests)
  file(GLOB windows_tests ${CMAKE_SOURCE_DIR}/tests/unit/windows_*_test.cpp)
  foreach(test_src ${windows_tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(TARGET ${test_name} AND TARGET qb_platform_windows)
      target_link_libraries(${test_name} PRIVATE qb_platform_windows)
    endif()
    if(test_name STREQUAL "windows_resources_test" AND TARGET ${test_name})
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

# Quillboard.exe: a GUI program (no console) entered at wWinMain. The recording web view
# exists only in a build for the end-to-end tests (QB_TEST_WEB_VIEW, with loopback
# servers and a test key): in the shipped program it would let anyone inject page calls.
option(QB_TEST_WEB_VIEW "Build the recording web view into Quillboard.exe (tests only)" OFF)
set(QB_TEST_WEB_VIEW_PORT 47186 CACHE STRING "Loopback port of the recording web view")
if(TARGET qb_platform_windows)
  if(QB_TEST_WEB_VIEW)
    set(qb_web_view ${CMAKE_SOURCE_DIR}/src/platform/windows/web_view_recording.cpp)
  else()
    set(qb_web_view ${CMAKE_SOURCE_DIR}/src/platform/windows/web_view_none.cpp)
  endif()
  add_executable(Quillboard WIN32 ${CMAKE_SOURCE_DIR}/src/main_win.cpp ${qb_web_view}
    $<TARGET_OBJECTS:qb_windows_resources>)
  target_compile_options(Quillboard PRIVATE ${QB_WARNINGS})
  if(QB_TEST_WEB_VIEW)
    target_compile_definitions(Quillboard PRIVATE QB_TEST_WEB_VIEW_PORT=${QB_TEST_WEB_VIEW_PORT})
  endif()
  target_link_options(Quillboard PRIVATE -municode)
  target_link_libraries(Quillboard PRIVATE qb_app qb_platform_windows version)
  set_target_properties(Quillboard PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# The per-user installer, Quillboard-<version>.msi, made with wixl (msitools). MSI
# versions are numbers only: the package carries MAJOR.MINOR.PATCH of the version.
if(TARGET Quillboard)
  find_program(QB_WIXL wixl NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_program(QB_MINGW_STRIP ${QB_MINGW_PREFIX}-strip NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" QB_MSI_VERSION "${QB_APP_VERSION}")
  set(QB_MSI_STAGE ${CMAKE_BINARY_DIR}/msi)
  set(QB_MSI ${CMAKE_BINARY_DIR}/Quillboard-${QB_MSI_VERSION}.msi)
  file(MAKE_DIRECTORY ${QB_MSI_STAGE})
  # wixl takes the sources relative to where it runs: the program and icon are staged.
  add_custom_command(
    OUTPUT ${QB_MSI}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:Quillboard> ${QB_MSI_STAGE}/Quillboard.exe
    COMMAND ${QB_MINGW_STRIP} ${QB_MSI_STAGE}/Quillboard.exe
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/icons/icon.ico ${QB_MSI_STAGE}/icon.ico
    COMMAND ${QB_WIXL} -a x64 -D Version=${QB_MSI_VERSION} -D Exe=Quillboard.exe -D Icon=icon.ico
            -o ${QB_MSI} ${CMAKE_SOURCE_DIR}/installer/quillboard.wxs
    WORKING_DIRECTORY ${QB_MSI_STAGE}
    DEPENDS Quillboard ${CMAKE_SOURCE_DIR}/installer/quillboard.wxs ${CMAKE_SOURCE_DIR}/icons/icon.ico
    COMMENT "Making the installer Quillboard-${QB_MSI_VERSION}.msi"
    VERBATIM)
  add_custom_target(quillboard_msi ALL DEPENDS ${QB_MSI})
endif()
