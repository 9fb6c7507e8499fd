# What the Win32 layer's tests (tests/unit/windows_*_test.cpp) need beside the layer:
# their shared pieces, and the helper program that plays the other process. The helper
# lands beside the tests, which start it from their own folder.
if(QB_BUILD_TESTS AND TARGET qb_platform_windows)
  add_executable(win_helper ${CMAKE_SOURCE_DIR}/tests/windows/win_helper.cpp)
  target_compile_options(win_helper PRIVATE ${QB_WARNINGS})
  target_link_libraries(win_helper PRIVATE qb_platform_windows)
  set_target_properties(win_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  add_library(qb_win_test_support STATIC ${CMAKE_SOURCE_DIR}/tests/windows/support.cpp)
  target_include_directories(qb_win_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(qb_win_test_support PRIVATE ${QB_WARNINGS})
  target_link_libraries(qb_win_test_support PUBLIC qb_platform_windows GTest::gtest)

  function(qb_link_windows_test_support)
    file(GLOB windows_tests ${CMAKE_SOURCE_DIR}/tests/unit/windows_*_test.cpp)
    foreach(test_src ${windows_tests})
      get_filename_component(test_name ${test_src} NAME_WE)
      if(TARGET ${test_name})
        target_link_libraries(${test_name} PRIVATE qb_win_test_support)
        add_dependencies(${test_name} win_helper)
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qb_link_windows_test_support)
endif()
