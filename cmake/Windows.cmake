# Settings for the native Windows program, built with mingw-w64 (cmake --preset windows). The
# targets themselves come from the same subdirectories as on Linux; the build picks the Win32
# backends and front end there.
enable_language(C)
enable_language(RC)

# Everything linked in, so the .exe runs on a Windows PC with nothing but the device's driver.
add_link_options(-static -static-libgcc -static-libstdc++)
# The stack protector, its runtime (libssp) linked in like the rest: no new DLL. The kernel driver
# turns it off again for itself.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)
# Windows 7 SP1 and later: the headers then declare nothing newer, so no newer function is
# imported by mistake. The per-monitor DPI functions are looked up at run time (src/ui/win32/dpi.h).
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# Version block, manifest and stripping of the program that ships.
include(${CMAKE_CURRENT_LIST_DIR}/WindowsProgram.cmake)

if(QUORVANE_BUILD_TESTS)
  # Debian's GoogleTest sources, built with the same compiler; nothing is downloaded.
  set(QUORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Built for a quick build, as the tests' own code is (tests/CMakeLists.txt).
  target_compile_options(gtest PRIVATE -O1 -g1)
  target_compile_options(gtest_main PRIVATE -O1 -g1)
endif()
