# The device link with the real stand-ins against a running simulated driver.
add_executable(device_link_driver_test device_link_driver_test.cpp)
target_link_libraries(device_link_driver_test PRIVATE
  quorvane_device_link quorvane_platform quorvane_test_support quorvane_options GTest::gtest_main)
gtest_discover_tests(device_link_driver_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
