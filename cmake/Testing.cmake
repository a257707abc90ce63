# One line registers a test suite:
#   quorvane_add_gtest(NAME SOURCES a.cpp b.cpp LIBRARIES lib... [LABELS l...] [TIMEOUT s])
#   quorvane_add_qtest(NAME SOURCES a.cpp LIBRARIES lib... [LABELS l...] [TIMEOUT s])
# GoogleTest suites are discovered case by case on Linux; under mingw-w64 they are only built, and
# their names are kept in the global property QUORVANE_WINE_TESTS for the Wine runner. Qt Test
# programs are registered function by function, each its own CTest test.
if(NOT WIN32)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(quorvane_add_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} quorvane_options GTest::gtest_main)
  if(WIN32)
    set_property(GLOBAL APPEND PROPERTY QUORVANE_WINE_TESTS ${name})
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
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tests.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D PROGRAM=$<TARGET_FILE:${name}> -D NAME=${name} -D OUTPUT=${tests_file}
            -D "LABELS=${arg_LABELS}" -D TIMEOUT=${arg_TIMEOUT}
            -P ${PROJECT_SOURCE_DIR}/cmake/QtTestFunctions.cmake
    BYPRODUCTS ${tests_file} VERBATIM)
  # Until the program is built, one test that fails and says so.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [=[${tests_file}]=])\n  include([=[${tests_file}]=])\n"
    "else()\n  add_test([=[${name}_NOT_BUILT]=] [=[${name}_NOT_BUILT]=])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
