# What `cmake --install` and the Debian package (cpack -G DEB) put on a machine: the panel, the
# simulated driver and its control tool, the desktop entry, the icons, the man pages, an example
# registry file, the simulated driver's user service, and the copyright, changelog and
# third-party notices. Only named targets are installed: no tests, benchmarks or static
# libraries.
include(GNUInstallDirs)

set(quorvane_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
# Named after the package, not the project (CMAKE_INSTALL_DOCDIR would say "Quorvane").
set(quorvane_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/quorvane)

set(QUORVANE_PACKAGE_MAINTAINER "The Quorvane developers <developers@quorvane.invalid>"
    CACHE STRING "Maintainer field of the Debian package, and contact in its copyright file")

set(quorvane_programs usbiods-sim usbiods-ctl)
if(TARGET quorvane)
  list(APPEND quorvane_programs quorvane)
  install(FILES ${quorvane_packaging_dir}/quorvane.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
# Every library, Qt too, comes from the system: no run path.
set_target_properties(${quorvane_programs} PROPERTIES INSTALL_RPATH "")
install(TARGETS ${quorvane_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Icons: the drawing, and the sizes rendered from it by packaging/icons/render.sh.
install(FILES ${quorvane_packaging_dir}/icons/quorvane.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${quorvane_packaging_dir}/icons/hicolor/${size}x${size}/apps/quorvane.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Man pages, compressed at build time as Debian wants them (-n: no name or time stamp inside, so
# the same page gives the same bytes).
set(quorvane_man_pages quorvane.1 usbiods-sim.1 usbiods-ctl.1)
set(quorvane_man_outputs)
foreach(page ${quorvane_man_pages})
  set(source ${quorvane_packaging_dir}/man/${page})
  set(output ${PROJECT_BINARY_DIR}/packaging/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing man page ${page}"
    VERBATIM)
  list(APPEND quorvane_man_outputs ${output})
endforeach()
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging/man)
add_custom_target(quorvane_man_pages ALL DEPENDS ${quorvane_man_outputs})
install(FILES ${quorvane_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The changelog, compressed the same way. The package is native (its packaging lives here, with
# the program), so Debian wants it as changelog.gz rather than changelog.Debian.gz.
set(quorvane_changelog ${quorvane_packaging_dir}/debian/changelog)
set(quorvane_changelog_output ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${quorvane_changelog_output}
  COMMAND sh -c "gzip -9 -n -c \"$1\" > \"$2\"" sh
          ${quorvane_changelog} ${quorvane_changelog_output}
  DEPENDS ${quorvane_changelog}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(quorvane_changelog ALL DEPENDS ${quorvane_changelog_output})
install(FILES ${quorvane_changelog_output} DESTINATION ${quorvane_doc_dir})

# The machine-readable copyright file, with the licence text and copyright line taken from
# LICENSE, so the two cannot drift apart. Continuation lines start with a space and a blank
# line is written " .".
set(quorvane_license_file ${PROJECT_SOURCE_DIR}/LICENSE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quorvane_license_file})
file(READ ${quorvane_license_file} quorvane_license)
string(REGEX MATCH "Copyright \\([cC]\\) ([^\n]+)" quorvane_copyright_line "${quorvane_license}")
set(QUORVANE_COPYRIGHT "${CMAKE_MATCH_1}")
string(FIND "${quorvane_license}" "Permission is hereby granted" quorvane_license_start)
if(NOT quorvane_copyright_line OR quorvane_license_start EQUAL -1)
  message(FATAL_ERROR "${quorvane_license_file}: no copyright line or no licence text")
endif()
string(SUBSTRING "${quorvane_license}" ${quorvane_license_start} -1 quorvane_license)
string(STRIP "${quorvane_license}" quorvane_license)
string(REGEX REPLACE "[ \t]*\n([ \t]*\n)+" "\n.\n" quorvane_license "${quorvane_license}")
string(REGEX REPLACE "[ \t]*\n" "\n " QUORVANE_LICENSE_TEXT " ${quorvane_license}")
configure_file(${quorvane_packaging_dir}/debian/copyright.in
               ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES
        DESTINATION ${quorvane_doc_dir})

install(FILES ${quorvane_packaging_dir}/registry.reg DESTINATION ${quorvane_doc_dir}/examples)
# Where the system's registry file goes. The package makes the folder, so copying the example there
# works as the README and the check say; the file itself is the administrator's, not the package's.
install(DIRECTORY DESTINATION /etc/quorvane)

# The simulated driver as a systemd user service.
install(FILES ${quorvane_packaging_dir}/systemd/usbiods-sim.service DESTINATION lib/systemd/user)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quorvane")
set(CPACK_PACKAGE_CONTACT ${QUORVANE_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "always-on-top status panel of a pulse instrument")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVANE_PACKAGE_MAINTAINER})
# CPack puts the summary line first; this is the text below it, in lines of at most 80 columns
# as Debian asks.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quorvane reads a pulse instrument's status through a USB I/O device and its
driver ten times a second, and shows the measured pulse width, the
width-setting code, the power state or a warm-up countdown, and the device's
serial number in a small window that stays above all others.
.
The package also holds usbiods-sim, a simulated driver with an instrument
behind it (with a systemd user service), and usbiods-ctl, which changes that
simulated instrument while the panel runs.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are worked out from the binaries (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The status labels are drawn in an Arial-metric font. On a Wayland desktop only XWayland's window
# manager can keep the panel above the others (GNOME and KDE bring XWayland; sway does not).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2, xwayland")
# Where XWayland is off, Qt's Wayland plugin lets the panel run, though not kept above.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qt6-wayland")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
