# The libraries of the Windows build, which scripts/package-windows cross-builds into the
# folder its toolchain file searches (CONFERENCIA_WIN_PREFIX). Connector/C installs no
# pkg-config file there, so its target is made by hand under the name the Linux build's
# pkg-config gives it.
set(CONFERENCIA_WIN_PREFIX "" CACHE PATH "Where scripts/package-windows installed the cross-built libraries")
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
find_path(MARIADB_INCLUDE_DIR mysql.h PATH_SUFFIXES mariadb REQUIRED)
find_library(MARIADB_LIBRARY NAMES liblibmariadb.dll.a libmariadb.dll.a PATH_SUFFIXES mariadb REQUIRED)
add_library(PkgConfig::MARIADB INTERFACE IMPORTED)
target_include_directories(PkgConfig::MARIADB INTERFACE ${MARIADB_INCLUDE_DIR})
target_link_libraries(PkgConfig::MARIADB INTERFACE ${MARIADB_LIBRARY})
