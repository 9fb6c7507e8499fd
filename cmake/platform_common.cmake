# The host code that depends on no web engine and no system (src/platform/common):
# the page's embedded files, its calls and events, the rules of its origin. The
# Linux and the Windows hosts both build on it; its tests (tests/unit/page_*_test.cpp)
# run on both systems.

# The page's files, by name in web/: the one list the program embeds (a new
# page module goes here too; web/package.json is for node and stays out).
# bridge.js is the host's script in the page, run before the page's own.
set(QB_WEB_FILES
  index.html styles.css logo.png i18n.js bridge.js
  main.js page.js host.js text.js dates.js model.js search.js render.js clips.js select.js
  drag.js settings.js pin.js tour.js report.js keys.js)
list(TRANSFORM QB_WEB_FILES PREPEND ${CMAKE_SOURCE_DIR}/web/)
set(QB_WEB_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_web.cpp)
add_custom_command(
  OUTPUT ${QB_WEB_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DOUT=${QB_WEB_SOURCE} -DWORK=${CMAKE_BINARY_DIR}/generated/web
          "-DFILES=${QB_WEB_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/embed_web.cmake
  DEPENDS ${QB_WEB_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_web.cmake
  COMMENT "Embedding the page's files"
  VERBATIM)

file(GLOB common_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/common/*.cpp)
add_library(qb_platform_common STATIC ${common_srcs} ${QB_WEB_SOURCE})
target_include_directories(qb_platform_common PUBLIC ${CMAKE_SOURCE_DIR}/src
  ${CMAKE_BINARY_DIR}/generated)
target_compile_options(qb_platform_common PRIVATE ${QB_WARNINGS})
if(WIN32)
  target_link_libraries(qb_platform_common PUBLIC qb_base nlohmann_json::nlohmann_json ${QB_ZLIB})
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(qb_platform_common PUBLIC qb_base nlohmann_json::nlohmann_json ZLIB::ZLIB)
endif()

function(qb_link_platform_common_tests)
  file(GLOB common_tests ${CMAKE_SOURCE_DIR}/tests/unit/page_*_test.cpp)
  foreach(test_src ${common_tests})
    get_filename_component(test_name ${test_src} NAME_WE)
    if(TARGET ${test_name})
      target_link_libraries(${test_name} PRIVATE qb_platform_common)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qb_link_platform_common_tests)
