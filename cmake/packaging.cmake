# `make package` (cpack -G DEB in the build directory): one Debian package
# of whatever this build installs.
#
# The version: the window's title says v0.6b, and the b marks a pre-release
# of 0.6 (the project's version here is 0.6). "0.6~b" sorts below a later
# "0.6" and above every earlier version, so the final release replaces it
# by an ordinary upgrade; "0.6b" would sort above "0.6" and block that. The
# package is the project's own, so it is native: no Debian revision.
string(REGEX REPLACE "^([0-9.]+)([a-z].*)$" "\\1~\\2" VELMAR_DEBIAN_VERSION ${VELMAR_VERSION})

set(VELMAR_MAINTAINER "The Velmar developers <maintainers@users.noreply.c-seed-ba57beed.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmar)
set(CPACK_PACKAGE_VENDOR "The Velmar developers")
set(CPACK_PACKAGE_VERSION ${VELMAR_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_VELMAR_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip_like_debian.cmake)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bring one directory tree up to date with another")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${VELMAR_DEBIAN_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${VELMAR_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The window's Help and License buttons open their texts with xdg-open.
if(TARGET velmar)
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS xdg-utils)
endif()
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Velmar brings one directory tree, the sender, up to date with another, the
recipient. It writes a catalog of each tree, compares the two, and creates
or copies what differs, asking about each file or silently. The directories
that can take part are named in a small text file, setup.def.
.
The package holds the window, velmar, and the console program velmar-cli,
which runs the same synchronization from scripts and terminals.")

include(CPack)
