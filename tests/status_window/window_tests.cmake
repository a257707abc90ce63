# The window on the offscreen platform, against a simulated driver.
add_executable(form_main_test form_main_test.cpp)
set_target_properties(form_main_test PROPERTIES AUTOMOC ON)
target_link_libraries(form_main_test PRIVATE quorvane_status_window quorvane_test_support Qt6::Test quorvane_options)
add_test(NAME form_main_test COMMAND form_main_test)
set_tests_properties(form_main_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "window")

# The built program on a virtual display with a window manager (Xvfb, openbox, xdotool).
add_test(NAME display_test
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/display_test.sh
          $<TARGET_FILE:quorvane> $<TARGET_FILE:usbiods-sim> $<TARGET_FILE:usbiods-ctl>)
set_tests_properties(display_test PROPERTIES LABELS "window;display" TIMEOUT 180)
