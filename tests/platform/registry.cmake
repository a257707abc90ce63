# The registry stand-in: the pure parser, the writer, and the three calls over real files.
# Included from tests/platform/CMakeLists.txt.
add_executable(registry_test
  ${CMAKE_CURRENT_LIST_DIR}/registry_file_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_writer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_api_test.cpp
)
target_link_libraries(registry_test PRIVATE quorvane_platform quorvane_test_support quorvane_options GTest::gtest_main)
gtest_discover_tests(registry_test)
