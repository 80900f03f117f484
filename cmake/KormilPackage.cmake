# What a user's installation holds beside the programs (the desktop entry,
# the icon, the Russian manual page made from the program's own --help), and
# the Debian package CPack builds of it (scripts/package.sh).

set(KORMIL_MANPAGE "${CMAKE_BINARY_DIR}/packaging/kormil.1.gz")
string(TIMESTAMP KORMIL_MANPAGE_DATE "%Y-%m-%d" UTC)
add_custom_command(
  OUTPUT "${KORMIL_MANPAGE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/packaging"
  COMMAND sh -c "'${CMAKE_SOURCE_DIR}/packaging/manpage.sh' '$<TARGET_FILE:kormil>' '${KORMIL_MANPAGE_DATE}' | gzip -9n > '${KORMIL_MANPAGE}'"
  DEPENDS kormil "${CMAKE_SOURCE_DIR}/packaging/manpage.sh"
  COMMENT "The manual page from kormil --help"
  VERBATIM)
add_custom_target(kormil_manpage ALL DEPENDS "${KORMIL_MANPAGE}")

install(FILES "${KORMIL_MANPAGE}" DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/kormil.desktop" DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES "${CMAKE_SOURCE_DIR}/packaging/kormil.svg" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kormil)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "kormil <kormil@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "перенос данных учета основных фондов в таблицы текущей версии модуля")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Переносит данные модуля учета основных фондов из таблиц его прежней версии в таблицы текущей\n\
в той же базе данных (SQLite, PostgreSQL или источник ODBC): с репетицией без записи,\n\
резервной копией, переносом одной транзакцией и сверкой перенесенного со старыми таблицами.\n\
В окне или без него (--batch).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# The libraries the programs link, found by dpkg-shlibdeps; Qt's Russian
# texts and its ODBC driver are loaded at run time, so they are named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6sql6-odbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libsqliteodbc, odbc-postgresql")
set(CPACK_STRIP_FILES ON)
include(CPack)
