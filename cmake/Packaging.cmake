# Debian packages (`make package`): kelvara-verify, the command line alone, for servers;
# and kelvara, the window, which depends on it and on the Qt 6 libraries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvara)
set(CPACK_PACKAGE_VENDOR "The Kelvara project")
set(CPACK_PACKAGE_CONTACT "The Kelvara project <kelvara@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.kelvara.example.org/")
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(CPACK_COMPONENTS_ALL verify)
set(CPACK_DEBIAN_VERIFY_PACKAGE_NAME kelvara-verify)
set(CPACK_COMPONENT_VERIFY_DESCRIPTION
    "verify that two files or two folder trees hold the same thing
kelvara-verify compares two files, or two folder trees (whole disks
included), and reports every difference: entries present on one side
only, files whose size or modified time differs, and with --check-data
files whose bytes differ. Its exit status tells scripts whether a backup
or a copy is good; --json gives a JSON Lines report.")

if(KELVARA_WINDOW)
  list(APPEND CPACK_COMPONENTS_ALL window)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME kelvara)
  set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_WINDOW_DEPENDS verify)
  set(CPACK_COMPONENT_WINDOW_DESCRIPTION
      "desktop program that verifies two files or two folder trees
Kelvara tells you whether a copy is good: after a backup, a copy to a
USB drive or a migration, it walks both sides and lists every difference
it finds in a status box that turns red at the first one and green when
both sides match. A byte-for-byte data check is one click away.")
endif()

# Each package carries its copyright and changelog, as Debian's policy asks.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(PACKAGE ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
  set(docdir ${CMAKE_BINARY_DIR}/packaging/${PACKAGE})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${docdir}/changelog.Debian @ONLY)
  execute_process(COMMAND gzip -9nf ${docdir}/changelog.Debian)
  install(FILES ${docdir}/changelog.Debian.gz ${PROJECT_SOURCE_DIR}/packaging/copyright
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE} COMPONENT ${component})
endforeach()

include(CPack)
