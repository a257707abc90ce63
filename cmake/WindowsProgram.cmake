# What turns the Windows build of a program into the one that ships: its version block and
# manifest from the project, and a stripped file with its debug info kept beside it.

# The manifest's processorArchitecture for this build.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(QUORVANE_WINDOWS_ARCHITECTURE x64)
  set(QUORVANE_MANIFEST_ARCHITECTURE amd64)
else()
  set(QUORVANE_WINDOWS_ARCHITECTURE x86)
  set(QUORVANE_MANIFEST_ARCHITECTURE x86)
endif()

# quorvane_windows_resources(TARGET RC_FILE ICON MANIFEST_TEMPLATE): writes quorvane_version.h
# (the project's version for the VERSIONINFO block) and quorvane.manifest (for this architecture)
# into a build folder that windres searches after the script's own, where the icon is.
function(quorvane_windows_resources target rc icon manifest_template)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(QUORVANE_MANIFEST_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
  configure_file(${manifest_template} ${generated}/quorvane.manifest @ONLY)
  file(CONFIGURE OUTPUT ${generated}/quorvane_version.h CONTENT [[
#pragma once
#define QUORVANE_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define QUORVANE_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define QUORVANE_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define QUORVANE_VERSION_TEXT "@PROJECT_VERSION@"
]] @ONLY)
  set_source_files_properties(${rc} PROPERTIES
    INCLUDE_DIRECTORIES ${generated}
    OBJECT_DEPENDS "${icon};${generated}/quorvane.manifest;${generated}/quorvane_version.h")
endfunction()

# quorvane_strip_with_debug_file(TARGET): after each link, moves the debug info into
# TARGET_FILE.debug, strips the program and links the two by a .gnu_debuglink section, so a
# debugger given the .debug file can read a crash of the shipped program.
function(quorvane_strip_with_debug_file target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> $<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${target}>
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}, debug info into $<TARGET_FILE_NAME:${target}>.debug"
    VERBATIM)
endfunction()
