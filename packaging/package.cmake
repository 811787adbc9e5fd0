# The Debian package of a build tree: `cpack -G DEB` (or `make package` at the
# top, which builds the release tree first) writes vaun_<version>_i386.deb with
# exactly what `cmake --install` installs under the prefix /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vaun)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VAUN_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dialogs, documents and web tools of a telephony voice and fax server")
set(CPACK_PACKAGE_DESCRIPTION "The dialog modules of a voice and fax server (voice mailbox, call-back,
fax receiving and sending), the stand-in dialog host, fax document imaging, the
web gateway programs for voice prompts and document uploads, and the event-log
messages. 32-bit x86 programs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The sample profile goes to /etc/vaun, outside the prefix: the staged install
# runs with DESTDIR, as `make install DESTDIR=...` does.
set(CPACK_SET_DESTDIR ON)
# CPack installs the tree as it is built, stripped as Debian ships programs:
# through an install script instead
# of the project, whose install first builds every target of the tree (test
# programs included). `make package` builds the release tree before.
set(CPACK_INSTALL_CMAKE_PROJECTS "")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/cpack-install.cmake
  "set(CMAKE_INSTALL_PREFIX \"${CPACK_PACKAGING_INSTALL_PREFIX}\")\n"
  "set(CMAKE_INSTALL_DO_STRIP 1)\n"
  "include(\"${CMAKE_BINARY_DIR}/cmake_install.cmake\")\n")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/cpack-install.cmake)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The first Debian revision of the release (its changelog: changelog.Debian.gz).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The i386 libraries the programs and modules link (readelf -d: NEEDED) and
# the three the platform library opens when first needed (FreeType, libcurl,
# CUPS), with the lowest versions dpkg-shlibdeps finds for them on Debian 12; the
# product's own libraries in lib/vaun are no dependency. packaging.deb checks
# the list against what the installed files link. Listed rather than found by
# dpkg-shlibdeps at package time, which takes minutes over a sanitized tree.
set(VAUN_DEB_LIBRARIES
  "libc6 (>= 2.34)" "libstdc++6 (>= 12)" "libgcc-s1 (>= 7)" "zlib1g (>= 1:1.2.0)" "libminizip1 (>= 1.1)"
  "libtiff6 (>= 4.5.0~rc1)" "libpng16-16 (>= 1.6.2-1)" "libjpeg62-turbo (>= 1.3.1)" "libodbc2 (>= 2.3.1)"
  "libmp3lame0 (>= 3.100)" "libcurl4 (>= 7.16.2)" "libfreetype6 (>= 2.2.1)" "libespeak-ng1 (>= 1.51+dfsg)"
  "libcups2 (>= 1.7.0)" "libsoxr0 (>= 0.1.0)")
# The programs it runs, the SQLite ODBC driver the host loads by its path for
# its default database, what the web bridge runs in, and the sandbox every
# fax job renders in (bwrap). Only packages that serve every architecture
# (Multi-Arch: foreign or all) can be named for an i386 package on an amd64
# machine; LibreOffice, nftables, xclip and lighttpd are not, so the README
# names them instead.
set(VAUN_DEB_PROGRAMS libsqliteodbc ghostscript bubblewrap fonts-liberation fonts-dejavu-core python3:any passwd)
list(JOIN VAUN_DEB_LIBRARIES ", " libraries)
list(JOIN VAUN_DEB_PROGRAMS ", " programs)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${libraries}, ${programs}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "cups, odbc-postgresql")
foreach(script postinst postrm)
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/debian/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/debian/${script} @ONLY)
  file(CHMOD ${CMAKE_CURRENT_BINARY_DIR}/debian/${script}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles
  "${VAUN_PROFILE_FILE}\n/etc/lighttpd/conf-available/50-vaun.conf\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst
  ${CMAKE_CURRENT_BINARY_DIR}/debian/postrm ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
