# The Debian package that scripts/package builds with CPack from the install rules.

set(CONFERENCIA_MAINTAINER "Conferência de Bancos maintainers <maintainers@localhost>"
    CACHE STRING "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME conferencia)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CONFERENCIA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "compares two MySQL databases and writes the rows each one lacks")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Conferência de Bancos checks two MySQL or MariaDB databases of the same schema against each other and writes "
    "the rows missing on each side as INSERT IGNORE statements into two repair scripts, ExecutarDestino.sql and "
    "ExecutarOrigem.sql. It only reads the databases. It has a window, and a command line for scheduled checks "
    "that needs no display.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from the binary itself (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt loads its platform plugins at run time, so no library link shows them: without
# these the window cannot open on X11 or Wayland.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The window's captions are measured for Tahoma, or its metric twin.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine | fonts-liberation2")

include(CPack)
