# The Debian package (scripts/package): install() rules for the program and
# what runs it, and CPack's DEB generator over them. The manual page and the
# compressed changelog are made by the target package-docs first.
include(GNUInstallDirs)

set(VANTOR_PACKAGING ${CMAKE_SOURCE_DIR}/packaging)
set(VANTOR_PACKAGE_OUT ${CMAKE_BINARY_DIR}/packaging)
set(VANTOR_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/vantor-diag)

# The example configuration the operator copies to /etc/vantor/config.json:
# the repository's example, with the daily logs of a run by hand where the
# service keeps its own (a folder per unit below it, --log-dir).
file(READ ${CMAKE_SOURCE_DIR}/config/config.example.json example_config)
string(REPLACE "\"LogPath\": \"logs\"" "\"LogPath\": \"/var/log/vantor-diag\"" packaged_config "${example_config}")
if(packaged_config STREQUAL example_config)
  message(FATAL_ERROR "config/config.example.json: no \"LogPath\": \"logs\" to point at /var/log/vantor-diag")
endif()
file(WRITE ${VANTOR_PACKAGE_OUT}/config.json "${packaged_config}")

# help2man is looked up when the page is made, not when the build is set
# up: scripts/setup package may install it after build/ was configured.
# --help gives the options; vantor-diag.h2m adds the sections --help has no
# room for (configuration keys, exit status, environment, files, see also).
find_program(VANTOR_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${VANTOR_PACKAGE_OUT}/vantor-diag.1.gz
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
    help2man --no-info --no-discard-stderr
    --include ${VANTOR_PACKAGING}/debian/vantor-diag.h2m
    --name "check a media-server box or a cluster of boxes"
    --section 1 --source "vantor-diag ${PROJECT_VERSION}" --manual "User Commands"
    --output ${VANTOR_PACKAGE_OUT}/vantor-diag.1 $<TARGET_FILE:vantor-diag>
  COMMAND ${VANTOR_GZIP} -9nf ${VANTOR_PACKAGE_OUT}/vantor-diag.1
  DEPENDS vantor-diag ${VANTOR_PACKAGING}/debian/vantor-diag.h2m
  COMMENT "Manual page from --help and vantor-diag.h2m")
configure_file(${VANTOR_PACKAGING}/debian/changelog ${VANTOR_PACKAGE_OUT}/changelog @ONLY)
add_custom_command(
  OUTPUT ${VANTOR_PACKAGE_OUT}/changelog.gz
  COMMAND ${VANTOR_GZIP} -9nc ${VANTOR_PACKAGE_OUT}/changelog > ${VANTOR_PACKAGE_OUT}/changelog.gz
  DEPENDS ${VANTOR_PACKAGE_OUT}/changelog)
# What an upgrade changes for the operator: apt-listchanges shows the
# entries newer than the installed version (Debian's name for it, compressed).
add_custom_command(
  OUTPUT ${VANTOR_PACKAGE_OUT}/NEWS.Debian.gz
  COMMAND ${VANTOR_GZIP} -9nc ${VANTOR_PACKAGING}/debian/NEWS > ${VANTOR_PACKAGE_OUT}/NEWS.Debian.gz
  DEPENDS ${VANTOR_PACKAGING}/debian/NEWS)
add_custom_target(package-docs DEPENDS ${VANTOR_PACKAGE_OUT}/vantor-diag.1.gz ${VANTOR_PACKAGE_OUT}/changelog.gz
  ${VANTOR_PACKAGE_OUT}/NEWS.Debian.gz)

install(TARGETS vantor-diag RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The debugging information goes; the symbol table stays, so a failure's
# stack trace still names its functions.
install(CODE "execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-debug
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/vantor-diag\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${VANTOR_PACKAGE_OUT}/vantor-diag.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${VANTOR_PACKAGING}/systemd/vantor-diag.service ${VANTOR_PACKAGING}/systemd/vantor-diag.timer
  ${VANTOR_PACKAGING}/systemd/vantor-diag@.service ${VANTOR_PACKAGING}/systemd/vantor-diag@.timer
  DESTINATION /lib/systemd/system)
install(FILES ${VANTOR_PACKAGING}/tmpfiles/vantor-diag.conf DESTINATION lib/tmpfiles.d)
install(PROGRAMS ${VANTOR_PACKAGING}/libexec/link-metrics DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/vantor-diag)
install(FILES ${VANTOR_PACKAGING}/prometheus/vantor-diag.rules.yml ${VANTOR_PACKAGING}/prometheus/vantor-diag.rules.test.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/vantor-diag/prometheus)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${VANTOR_PACKAGING}/debian/README.Debian
  ${VANTOR_PACKAGING}/debian/copyright ${VANTOR_PACKAGE_OUT}/changelog.gz ${VANTOR_PACKAGE_OUT}/NEWS.Debian.gz
  DESTINATION ${VANTOR_DOC_DIR})
install(FILES ${VANTOR_PACKAGE_OUT}/config.json DESTINATION ${VANTOR_DOC_DIR}/examples RENAME config.example.json)
install(FILES ${VANTOR_PACKAGING}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME vantor-diag)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantor-diag)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vantor-diag developers <vantor-diag@vantor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a media-server box or a cluster of boxes")
# The extended description: CPack puts the summary above it and indents it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vantor-diag checks a media-server box: its HTTP and HTTPS hosts, REST API
and services, the listen state of its ports, the room server's WebSocket and
binary signalling addresses and its UDP media addresses; or every box of a
cluster. It prints a report in Chinese, one line per item, and writes a
daily log, JSON, Prometheus metrics or an HTML page.

The package adds systemd units and timers that run it as a system user,
metrics for node_exporter's textfile collector, and Prometheus alert rules.
It enables nothing by itself, and its units wait for a configuration the
operator writes (an example is in /usr/share/doc/vantor-diag/examples).")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# deb-systemd-helper and deb-systemd-invoke (the maintainer scripts)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "prometheus-node-exporter")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${VANTOR_PACKAGING}/debian/preinst ${VANTOR_PACKAGING}/debian/postinst
  ${VANTOR_PACKAGING}/debian/prerm ${VANTOR_PACKAGING}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
