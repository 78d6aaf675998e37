# Installation and the Debian package. The tool goes to bin, its manual page to
# share/man/man1 and the README with the examples to share/doc/alphak, under CMAKE_INSTALL_PREFIX
# (and DESTDIR); "make install", "make uninstall" and "make package" drive these rules.
include(GNUInstallDirs)

# The manual page with the project's version filled in, compressed as Debian installs pages
# (-n: no name or time stamp in the archive, so the same page gives the same bytes).
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/docs/alphak.1 ${CMAKE_CURRENT_BINARY_DIR}/alphak.1 @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/alphak.1.gz
  COMMAND gzip -9nkf alphak.1
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/alphak.1
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
  VERBATIM)
add_custom_target(alphak_man ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/alphak.1.gz)
# Every build of the tool also makes its page, so that an install after "make" finds it.
add_dependencies(alphak alphak_man)

install(TARGETS alphak RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/alphak.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/report-census.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The examples as the repository holds them: without the files that runs in them write.
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN debug.txt EXCLUDE
  PATTERN output.txt EXCLUDE
  PATTERN output.csv EXCLUDE
  PATTERN compare.csv EXCLUDE
  PATTERN report.html EXCLUDE)

# Removes what the last install from this build directory put in place (install_manifest.txt).
add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND}
          -DMANIFEST=${CMAKE_CURRENT_BINARY_DIR}/install_manifest.txt
          -DDOC_DIR=${CMAKE_INSTALL_DOCDIR}
          -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/Uninstall.cmake
  VERBATIM)

# The Debian package: alphak_VERSION_ARCH.deb, its dependencies found by dpkg-shlibdeps from
# the shared libraries the binary links.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME alphak)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(ALPHAK_MAINTAINER "alphak developers <alphak@localhost>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ALPHAK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "anonymise integer-coded microdata to (alpha, k)-anonymity")
# The summary above is the Description's first line; these two lines follow it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Generalizes values along per-attribute hierarchies until every group holds at\n\
least k records and at most a share alpha of sensitive ones, then checks it.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(ALPHAK_TESTS)
  # The page renders without a warning and describes every option the tool's help lists.
  add_test(NAME ManPage.Renders
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/manpage_test.sh render
                   ${CMAKE_CURRENT_BINARY_DIR}/alphak.1)
  add_test(NAME ManPage.ListsEveryOption
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/manpage_test.sh options
                   $<TARGET_FILE:alphak> ${CMAKE_CURRENT_BINARY_DIR}/alphak.1)
  # An install into a scratch root and its removal; the package built from this build
  # directory. Both write this build directory's install_manifest.txt, so never at once.
  foreach(mode tree package)
    add_test(NAME Install.${mode}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/install_test.sh ${mode}
                     ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_VERSION})
    set_tests_properties(Install.${mode} PROPERTIES
                         SKIP_RETURN_CODE 77 RESOURCE_LOCK install_manifest TIMEOUT 300)
  endforeach()
endif()
