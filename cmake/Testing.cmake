# One line registers a test suite:
#   quorvane_add_gtest(NAME SOURCES a.cpp b.cpp LIBRARIES lib... [LABELS l...] [TIMEOUT s])
#   quorvane_add_qtest(NAME SOURCES a.cpp LIBRARIES lib... [LABELS l...] [TIMEOUT s])
# GoogleTest suites are discovered case by case on Linux; under mingw-w64 they are only built, and the
# Wine runner runs them.
if(NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(quorvane_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} quorvane_options GTest::gtest_main)
  if(WIN32)
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "${arg_LABELS}")
endfunction()

function(quorvane_add_qtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} Qt6::Test quorvane_options)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
endfunction()
