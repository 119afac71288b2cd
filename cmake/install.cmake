# What `cmake --install` puts where, and the packages CPack makes of it: a Debian package on
# POSIX, a ZIP on Windows. The manual page is filled in with the version and, for the ZIP,
# rendered as text.
include(GNUInstallDirs)

set(ROLLBOOK_MAINTAINER "rollbook maintainers <maintainers@users.noreply.c-seed-8e5fcc8b.example>")
# The manual pages carry the version in the tree too, so that `man ./doc/rollbook.1` shows a
# real one: a release that forgot to change it stops here.
foreach(page rollbook rollbook-csv)
  file(STRINGS doc/${page}.1 ROLLBOOK_PAGE_TITLE REGEX "^\\.TH ")
  if(NOT ROLLBOOK_PAGE_TITLE MATCHES "\"rollbook ${PROJECT_VERSION}\"")
    message(FATAL_ERROR "doc/${page}.1 is not of version ${PROJECT_VERSION}: ${ROLLBOOK_PAGE_TITLE}")
  endif()
  configure_file(doc/${page}.1 ${page}.1 @ONLY)
endforeach()

if(WIN32)
  # A folder of its own in the ZIP: the programs, and what to read beside them as Windows
  # reads text: ASCII with CR LF line ends, in .txt files, written for Windows users.
  install(TARGETS rollbook rollbook-csv RUNTIME DESTINATION .)
  configure_file(packaging/README-windows.txt README.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  configure_file(CHANGELOG.md CHANGELOG.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
    ${CMAKE_CURRENT_BINARY_DIR}/CHANGELOG.txt DESTINATION .)
  # The programs carry the runtimes they are linked with (GCC's C++ and support libraries, the
  # mingw-w64 runtime and winpthreads): their licences go beside them, as the toolchain's
  # packages state them.
  set(ROLLBOOK_RUNTIME_LICENSES "")
  foreach(notice /usr/share/doc/gcc-mingw-w64-base/copyright
                 /usr/share/doc/mingw-w64-common/copyright)
    if(EXISTS ${notice})
      file(READ ${notice} ROLLBOOK_NOTICE)
      string(APPEND ROLLBOOK_RUNTIME_LICENSES "==== ${notice}\n\n${ROLLBOOK_NOTICE}\n")
    endif()
  endforeach()
  if(ROLLBOOK_RUNTIME_LICENSES)
    string(PREPEND ROLLBOOK_RUNTIME_LICENSES
      "The licences of the runtimes that rollbook.exe and rollbook-csv.exe carry, as the\n"
      "packages of the toolchain that built them state them.\n\n")
    # ASCII, as the ZIP's other texts: the few letters of the Latin alphabets that the notices
    # use, written as in ASCII, and any other byte that is not ASCII as a "?".
    foreach(letter "©;(c)" "®;(R)" "ä;ae" "ö;oe" "ü;ue" "Ä;Ae" "Ö;Oe" "Ü;Ue" "ß;ss"
                   "à;a" "á;a" "â;a" "ã;a" "å;a" "ç;c" "è;e" "é;e" "ê;e" "ë;e" "ì;i" "í;i"
                   "î;i" "ï;i" "ñ;n" "ò;o" "ó;o" "ô;o" "õ;o" "ø;o" "ù;u" "ú;u" "û;u" "ý;y"
                   "À;A" "Á;A" "Â;A" "Å;A" "Ç;C" "È;E" "É;E" "Ê;E" "Í;I" "Ñ;N" "Ó;O" "Ø;O"
                   "Ú;U" "Ł;L" "ł;l" "Š;S" "š;s" "Ž;Z" "ž;z" "č;c" "ć;c" "ř;r")
      list(GET letter 0 ROLLBOOK_FROM)
      list(GET letter 1 ROLLBOOK_TO)
      string(REPLACE "${ROLLBOOK_FROM}" "${ROLLBOOK_TO}" ROLLBOOK_RUNTIME_LICENSES
        "${ROLLBOOK_RUNTIME_LICENSES}")
    endforeach()
    string(REGEX REPLACE "[^\t\n\r -~]+" "?" ROLLBOOK_RUNTIME_LICENSES
      "${ROLLBOOK_RUNTIME_LICENSES}")
    string(REPLACE "\r\n" "\n" ROLLBOOK_RUNTIME_LICENSES "${ROLLBOOK_RUNTIME_LICENSES}")
    string(REPLACE "\n" "\r\n" ROLLBOOK_RUNTIME_LICENSES "${ROLLBOOK_RUNTIME_LICENSES}")
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/RUNTIME-LICENSES.txt "${ROLLBOOK_RUNTIME_LICENSES}")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/RUNTIME-LICENSES.txt DESTINATION .)
  else()
    message(STATUS "the toolchain's copyright files were not found: the ZIP goes without them")
  endif()
  find_program(ROLLBOOK_MAN man)
  find_program(ROLLBOOK_COL col)
  if(ROLLBOOK_MAN AND ROLLBOOK_COL)
    # The pages as plain ASCII, with their Windows recipes (the register W).
    foreach(page rollbook rollbook-csv)
      add_custom_command(OUTPUT ${page}.txt
        COMMAND sh -c "MANROFFOPT=-rW1 MANWIDTH=78 '${ROLLBOOK_MAN}' -E ascii -l ${page}.1 | '${ROLLBOOK_COL}' -bx | sed 's/$/\r/' > ${page}.txt"
        DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/${page}.1 VERBATIM)
      list(APPEND ROLLBOOK_MANUAL_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/${page}.txt)
    endforeach()
    add_custom_target(manual_text ALL DEPENDS ${ROLLBOOK_MANUAL_TEXTS})
    install(FILES ${ROLLBOOK_MANUAL_TEXTS} DESTINATION .)
  else()
    message(STATUS "man or col not found: the ZIP goes without the manuals as text")
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "rollbook-${PROJECT_VERSION}-win64")
else()
  install(TARGETS rollbook rollbook-csv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Manual pages and changelogs go compressed, without a name or time in the header, so that
  # the same source gives the same package.
  configure_file(packaging/changelog.in changelog @ONLY)
  configure_file(packaging/NEWS.Debian.in NEWS.Debian @ONLY)
  add_custom_command(OUTPUT rollbook.1.gz rollbook-csv.1.gz changelog.gz NEWS.Debian.gz
    COMMAND gzip -9nkf rollbook.1 rollbook-csv.1 changelog NEWS.Debian
    DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/rollbook.1 ${CMAKE_CURRENT_BINARY_DIR}/rollbook-csv.1
            ${CMAKE_CURRENT_BINARY_DIR}/changelog ${CMAKE_CURRENT_BINARY_DIR}/NEWS.Debian)
  add_custom_target(compressed_docs ALL
    DEPENDS rollbook.1.gz rollbook-csv.1.gz changelog.gz NEWS.Debian.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/rollbook.1.gz ${CMAKE_CURRENT_BINARY_DIR}/rollbook-csv.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md LICENSE packaging/copyright ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz
    ${CMAKE_CURRENT_BINARY_DIR}/NEWS.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME rollbook)
set(CPACK_PACKAGE_VENDOR "The rollbook developers")
set(CPACK_PACKAGE_CONTACT "${ROLLBOOK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "student records behind a six-character password")
set(CPACK_PACKAGE_DESCRIPTION
  "rollbook keeps the records of students (roll number, name, age, three\n"
  "marks, their total and average) in a fixed 40-byte binary file behind an\n"
  "eight-option console menu. The options that change data ask for a\n"
  "six-character password every time. Several sessions may work on one\n"
  "folder at once without losing a record.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_ROLLBOOK_SOURCE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_project_config.cmake")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
