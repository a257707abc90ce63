# The native Windows program, built with mingw-w64 (cmake --preset windows): the device link over
# the real registry and DeviceIoControl, the shared status logic, and a Win32 front end. No Qt and
# none of the Linux stand-ins. The tests run under Wine against a WDM test driver of our own.
enable_language(C)
enable_language(RC)

# Everything linked in, so the .exe runs on a Windows PC with nothing but the device's driver.
add_link_options(-static -static-libgcc -static-libstdc++)
# Windows 10 and later: GetLocaleInfoEx, GetDpiForWindow, per-monitor DPI awareness v2.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)

add_subdirectory(src/platform)
add_subdirectory(src/device_link)

set(QUORVANE_STATUS_DIR ${PROJECT_SOURCE_DIR}/src/status_window)

# The same status logic the Qt front end uses, from the same sources.
add_library(quorvane_status_logic STATIC
  ${QUORVANE_STATUS_DIR}/status_text.cpp
  ${QUORVANE_STATUS_DIR}/serial_number.cpp
  ${QUORVANE_STATUS_DIR}/status_cycle.cpp
)
target_include_directories(quorvane_status_logic PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvane_status_logic PUBLIC quorvane_device_link PRIVATE quorvane_options)

# The panel's window over the status logic, kept apart from WinMain so tests can link it.
add_library(quorvane_form_main_win32 STATIC ${QUORVANE_STATUS_DIR}/form_main_win32.cpp)
target_include_directories(quorvane_form_main_win32 PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quorvane_form_main_win32
  PUBLIC quorvane_status_logic quorvane_device_link quorvane_platform user32 gdi32 comctl32
  PRIVATE quorvane_options)

add_executable(quorvane WIN32
  ${QUORVANE_STATUS_DIR}/main_win32.cpp
  ${QUORVANE_STATUS_DIR}/quorvane.rc
)
# windres finds the icon and the manifest next to the script.
set_source_files_properties(${QUORVANE_STATUS_DIR}/quorvane.rc PROPERTIES
  OBJECT_DEPENDS "${QUORVANE_STATUS_DIR}/quorvane.ico;${QUORVANE_STATUS_DIR}/quorvane.manifest")
target_compile_definitions(quorvane PRIVATE QUORVANE_VERSION="${PROJECT_VERSION}")
target_link_libraries(quorvane PRIVATE quorvane_form_main_win32 quorvane_options)
target_link_options(quorvane PRIVATE -municode)

# The WDM test driver and its control tool.
add_subdirectory(tools/usbiods-wdm)

if(QUORVANE_BUILD_TESTS)
  enable_testing()
  # Debian's GoogleTest sources, built with the same compiler; nothing is downloaded.
  set(QUORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  add_subdirectory(tests/windows)
endif()
