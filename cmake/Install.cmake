# The installed layout and the Debian package (scripts/package):
#   bin/mirt, bin/mirt-headless
#   lib/mirt/node             a link to Debian's Node.js (the package depends on nodejs)
#   lib/mirt/resources/       the seed bundle
#   share/applications/<identifier>.desktop, share/metainfo/<identifier>.metainfo.xml
#   share/icons/hicolor/<size>x<size>/apps/<identifier>.png and scalable/apps/<identifier>.svg
#   lib/sysctl.d/<identifier>.conf  the engine's port kept out of the ephemeral range (the
#                                   package's postinst applies it at once)
include(GNUInstallDirs)

set(MIRT_INSTALL_NODE "/usr/bin/node" CACHE FILEPATH
    "The Node.js runtime the installed lib/mirt/node links to")
# The window's class (WM_CLASS) as the shell sets it: the desktop entry's StartupWMClass.
set(MIRT_PRODUCT_NAME "Mirt")
set(MIRT_WM_CLASS "${MIRT_PRODUCT_NAME}")
set(MIRT_DESKTOP_EXEC "mirt")
set(MIRT_PACKAGING_DIR ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/app.desktop.in ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.desktop @ONLY)
configure_file(packaging/app.metainfo.xml.in
               ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.metainfo.xml @ONLY)
# The engine's fixed port (the engine server's SERVER_PORT), reserved where the package is installed.
set(MIRT_ENGINE_PORT 47340)
set(MIRT_SYSCTL_FILE /usr/lib/sysctl.d/${MIRT_IDENTIFIER}.conf)
configure_file(packaging/sysctl.conf.in ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.conf @ONLY)
configure_file(packaging/postinst.in ${MIRT_PACKAGING_DIR}/postinst @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)

install(TARGETS mirt mirt-headless RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET mirt_seed_bundle)
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/resources/ DESTINATION lib/mirt/resources)
endif()
install(CODE "
  set(node_link \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/mirt/node\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/mirt\")
  file(REMOVE \"\${node_link}\")
  file(CREATE_LINK \"${MIRT_INSTALL_NODE}\" \"\${node_link}\" SYMBOLIC)
  message(STATUS \"Installing: \${node_link} -> ${MIRT_INSTALL_NODE}\")")

install(FILES ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${MIRT_PACKAGING_DIR}/${MIRT_IDENTIFIER}.conf DESTINATION lib/sysctl.d)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256 512)
  install(FILES icons/hicolor/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${MIRT_IDENTIFIER}.png)
endforeach()
install(FILES icons/icon.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${MIRT_IDENTIFIER}.svg)

# ---- Debian package ----------------------------------------------------------------------------
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "mirt")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Mirt developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
if(MIRT_USES_DEV_KEY)
  string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY " (development key)")
  set(MIRT_DEV_KEY_NOTE "
 .
 This build trusts a development publisher key made on the build machine: it
 is for trying Mirt locally and accepts no update signed with the publisher's
 key. Do not ship it.")
endif()
set(CPACK_PACKAGE_CONTACT "The Mirt developers <packages@${MIRT_DOWNLOAD_SITE}>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${MIRT_DOWNLOAD_SITE}/")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}
 Mirt lives in the tray and records which applications you use; its pages come
 from a signed engine that it keeps up to date.${MIRT_DEV_KEY_NOTE}")
# Libraries from dpkg-shlibdeps; the engine's runtime and the tools it calls by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs (>= 18), lsof")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${MIRT_PACKAGING_DIR}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# gzip: quick to build in CI; the binaries are stripped first.
set(CPACK_DEBIAN_COMPRESSION_TYPE "gzip")
include(CPack)
