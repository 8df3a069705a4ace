# Installing the toolkit: `cmake --install build --prefix <prefix>` puts
#   <prefix>/bin/vela-pack                      the packer,
#   <prefix>/lib/vela-run/Vela_Run-template     the shell without its debug information (the
#                                               packer's default template, found relative to it),
#   <prefix>/lib/vela-run/vela-http-router      the port-80 router (also inside the template),
#   <prefix>/share/vela-run/systemd/            the router's units, as the template carries them,
#   <prefix>/share/doc/vela-run/                the README and the documents of docs/.
# The router binary is not put into libexec/vela-run: that folder belongs to the router's own
# package (vela-pack bundle --router), whose presence the programs look for.
# CPack makes a Debian package of the same files: `cpack --config build/CPackConfig.cmake`.

set(VELA_TOOLKIT_FOLDER lib/vela-run)

install(TARGETS vela-pack RUNTIME DESTINATION bin)
# Installed without its debug information (the build tree keeps it), as the shell template is.
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                              \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/vela-pack\")")
if(TARGET Vela_Run)
  install(PROGRAMS $<TARGET_FILE_DIR:Vela_Run>/Vela_Run-template DESTINATION ${VELA_TOOLKIT_FOLDER})
  install(PROGRAMS ${VELA_ROUTER_STRIPPED} DESTINATION ${VELA_TOOLKIT_FOLDER} RENAME vela-http-router)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/resources/systemd/vela-http-router.socket
              ${PROJECT_SOURCE_DIR}/resources/systemd/vela-http-router.service
        DESTINATION share/vela-run/systemd)
file(GLOB VELA_DOCS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VELA_DOCS} DESTINATION share/doc/vela-run)

# The toolkit package's Debian documents and vela-pack's manual page (gzip -9n: no name, no
# time, so the same sources give the same files).
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Vela_Run developers <vela-run@example.org>" CACHE STRING
  "Maintainer field of the toolkit's Debian package")
string(TIMESTAMP VELA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(VELA_PACKAGING ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/resources/packaging/changelog.in ${VELA_PACKAGING}/changelog @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/packaging/vela-pack.1 ${VELA_PACKAGING}/vela-pack.1 @ONLY)
add_custom_command(
  OUTPUT ${VELA_PACKAGING}/changelog.gz ${VELA_PACKAGING}/vela-pack.1.gz
  COMMAND gzip -9n -c ${VELA_PACKAGING}/changelog > ${VELA_PACKAGING}/changelog.gz
  COMMAND gzip -9n -c ${VELA_PACKAGING}/vela-pack.1 > ${VELA_PACKAGING}/vela-pack.1.gz
  DEPENDS ${VELA_PACKAGING}/changelog ${VELA_PACKAGING}/vela-pack.1
  COMMENT "Compressing the toolkit's changelog and manual page")
add_custom_target(vela-packaging-docs ALL DEPENDS ${VELA_PACKAGING}/changelog.gz ${VELA_PACKAGING}/vela-pack.1.gz)
install(FILES ${PROJECT_SOURCE_DIR}/resources/packaging/copyright ${VELA_PACKAGING}/changelog.gz
        DESTINATION share/doc/vela-run-toolkit)
install(FILES ${VELA_PACKAGING}/vela-pack.1.gz DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vela-run-toolkit)
set(CPACK_PACKAGE_VENDOR "Vela_Run")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "packer and run-time shell that turn web applications into desktop programs")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "vela-pack packs a web application (HTML, style sheets, scripts, media) into one
desktop program: a copy of the Vela_Run shell, which shows the application in a
window of its own with WebKitGTK, serving its pages from inside the program.
vela-pack bundle then makes deb and rpm packages of such programs, and of the
port-80 router (vela-http-router) that serves their pages on localhost.")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# The libraries of vela-pack (and of the shell, which programs made from it need at run time).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# vela-pack bundle drives these tools; each is named in its error when missing.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "dpkg-dev, binutils, lintian, desktop-file-utils, appstream")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "rpm")
include(CPack)
