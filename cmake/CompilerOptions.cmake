# Warnings and sanitizers for every target of ours, as one interface library.
add_library(quorvane_options INTERFACE)
target_compile_options(quorvane_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wnon-virtual-dtor
  -Wold-style-cast -Woverloaded-virtual -Wimplicit-fallthrough)
if(QUORVANE_WARNINGS_AS_ERRORS)
  target_compile_options(quorvane_options INTERFACE -Werror)
endif()
if(QUORVANE_SANITIZE)
  target_compile_options(quorvane_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quorvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUORVANE_SANITIZE_THREADS)
  if(QUORVANE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer does not go with AddressSanitizer: choose one")
  endif()
  target_compile_options(quorvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quorvane_options INTERFACE -fsanitize=thread)
endif()

# Where the sources and the build are leaves no trace in what is built (debug info, __FILE__), so
# two builds of one commit in two places give the same bytes. The build folder first: it may lie
# inside the source folder, and the first map that fits a path is the one taken.
add_compile_options(-ffile-prefix-map=${CMAKE_BINARY_DIR}=build -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.)

# An optimised Linux build is hardened as Debian builds its packages (dpkg-buildflags with every
# hardening feature: stack protector, _FORTIFY_SOURCE, RELRO and BIND_NOW; PIE is the compiler's
# default). Not with the sanitizers or the fuzzers, which bring their own instrumentation.
option(QUORVANE_HARDENING "Debian's hardening flags for optimised Linux builds" ON)
set(QUORVANE_HARDENED OFF)
string(TOUPPER "${CMAKE_BUILD_TYPE}" quorvane_build_type)
if(QUORVANE_HARDENING AND NOT WIN32 AND NOT QUORVANE_SANITIZE AND NOT QUORVANE_SANITIZE_THREADS AND NOT QUORVANE_FUZZ
   AND quorvane_build_type MATCHES "^(RELEASE|RELWITHDEBINFO|MINSIZEREL)$")
  find_program(QUORVANE_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${QUORVANE_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE quorvane_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # The optimisation and debug levels stay the build type's; the file prefix is mapped above.
  foreach(kind CXXFLAGS CFLAGS)
    string(REGEX REPLACE "(^| )(-g|-O[0-9s]|-ffile-prefix-map=[^ ]*)( |$)" " " quorvane_${kind} " ${quorvane_${kind}} ")
    string(REGEX REPLACE "(^| )(-g|-O[0-9s]|-ffile-prefix-map=[^ ]*)( |$)" " " quorvane_${kind} "${quorvane_${kind}}")
    string(STRIP "${quorvane_${kind}}" quorvane_${kind})
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS " ${quorvane_CPPFLAGS} ${quorvane_CXXFLAGS}")
  string(APPEND CMAKE_C_FLAGS " ${quorvane_CPPFLAGS} ${quorvane_CFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${quorvane_LDFLAGS}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${quorvane_LDFLAGS}")
  string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${quorvane_LDFLAGS}")
  set(QUORVANE_HARDENED ON)
endif()
