# Device I/O: the framing and the handle table on their own, and the Windows calls against a
# real usbiods-sim.
add_executable(driver_protocol_test
  ${CMAKE_CURRENT_LIST_DIR}/driver_protocol_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/handle_table_test.cpp)
target_link_libraries(driver_protocol_test PRIVATE quorvane_platform quorvane_options GTest::gtest_main)
gtest_discover_tests(driver_protocol_test DISCOVERY_TIMEOUT 30)

add_executable(device_io_test ${CMAKE_CURRENT_LIST_DIR}/device_io_test.cpp)
target_link_libraries(device_io_test PRIVATE
  quorvane_platform quorvane_test_support quorvane_options GTest::gtest_main)
gtest_discover_tests(device_io_test DISCOVERY_TIMEOUT 30)
