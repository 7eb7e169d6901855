# Installing and packaging: `cmake --install` puts the programs in bin, the DOS programs
# COMSEND.COM and COMRECV.COM (cmake/dos.cmake) and a dosbox.conf for them in share/comlink/dos,
# the man pages (compressed) in share/man/man1, and in share/doc/comlink the front page and the
# user's guide for users of the installed programs (docs/ beside README.md), the licence as a
# Debian copyright file and the changelog; `cpack -G DEB` makes the Debian package
# comlink from the same rules, its dependencies computed by dpkg-shlibdeps.
include(GNUInstallDirs)

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(comlink_programs comsend comrecv nullmodem)
install(TARGETS ${comlink_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The DOS programs are data on this machine, to be carried to the DOS one: not executable here.
# Beside them, the DOSBox settings for running them against the Linux programs on this machine
# (packaging/dosbox.conf.in), naming the folder they are installed in: written at the install,
# when the prefix is known. cpack installs into a staging folder of its own whose last part is the
# package's prefix (.../_CPack_Packages/.../usr): the file then names the package's prefix. The
# build tree has one of its own naming build/dos/, for ./demo --dos.
set(comlink_package_prefix /usr)
if(COMLINK_DOS)
  install(FILES ${COMLINK_DOS_DIR}/COMSEND.COM ${COMLINK_DOS_DIR}/COMRECV.COM
          DESTINATION ${CMAKE_INSTALL_DATADIR}/comlink/dos)
  install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix MATCHES \"/_CPack_Packages/.*${comlink_package_prefix}\$\")
      set(prefix ${comlink_package_prefix})
    endif()
    set(COMLINK_DOSBOX_PROGRAMS \"\${prefix}/${CMAKE_INSTALL_DATADIR}/comlink/dos\")
    set(COMLINK_DOSBOX_CONF \"\${COMLINK_DOSBOX_PROGRAMS}/dosbox.conf\")
    set(installed \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/comlink/dos/dosbox.conf\")
    message(STATUS \"Installing: \${installed}\")
    configure_file(${PROJECT_SOURCE_DIR}/packaging/dosbox.conf.in \"\${installed}\" @ONLY)")
  set(COMLINK_DOSBOX_PROGRAMS ${COMLINK_DOS_DIR})
  set(COMLINK_DOSBOX_CONF ${PROJECT_BINARY_DIR}/dosbox.conf)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/dosbox.conf.in ${PROJECT_BINARY_DIR}/dosbox.conf @ONLY)
endif()

# Man pages go in gzip -9n form (no name or time stamp inside, so the package is reproducible).
set(comlink_man_pages)
foreach(program IN LISTS comlink_programs)
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  set(packed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${packed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9nc ${page} > ${packed}
    DEPENDS ${page}
    COMMENT "Compressing man/${program}.1"
    VERBATIM)
  list(APPEND comlink_man_pages ${packed})
endforeach()
add_custom_target(man_pages ALL DEPENDS ${comlink_man_pages})
install(FILES ${comlink_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(COMLINK_PACKAGE_MAINTAINER "comlink maintainers <maintainers@comlink.invalid>"
    CACHE STRING "Maintainer field of the Debian package")

# The front page and the user's guide, installed as they lie in the tree (README.md beside docs/),
# so their links hold there too; each cut by cmake/install-docs.cmake to what speaks to someone
# with the programs installed. The pages about the source tree (installing from it, working on it,
# the design notes) stay behind, and the installed pages link to none of them (tests/docs/).
set(comlink_guide_pages
    cable.md dos.md network.md port-returns.md files.md terminal-programs.md keys.md troubleshooting.md)
set(comlink_installed_docs)
foreach(page IN ITEMS README.md ${comlink_guide_pages})
  if(page STREQUAL "README.md")
    set(source ${PROJECT_SOURCE_DIR}/README.md)
    set(cut ${PROJECT_BINARY_DIR}/doc/README.md)
  else()
    set(source ${PROJECT_SOURCE_DIR}/docs/${page})
    set(cut ${PROJECT_BINARY_DIR}/doc/docs/${page})
  endif()
  add_custom_command(OUTPUT ${cut}
    COMMAND ${CMAKE_COMMAND} -DPAGE=${source} -DOUTPUT=${cut} -P ${PROJECT_SOURCE_DIR}/cmake/install-docs.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/install-docs.cmake
    COMMENT "Cutting ${page} down for the installed programs"
    VERBATIM)
  list(APPEND comlink_installed_docs ${cut})
endforeach()
set(user_readme ${PROJECT_BINARY_DIR}/doc/README.md)
list(TRANSFORM comlink_guide_pages PREPEND ${PROJECT_BINARY_DIR}/doc/docs/ OUTPUT_VARIABLE comlink_installed_guide)
install(FILES ${comlink_installed_guide} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The licence in Debian's machine-readable form: LICENSE's text after its copyright line, each
# line indented by one space, an empty line as " .".
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence_lines)
set(COMLINK_LICENSE_TEXT)
set(in_text OFF)
foreach(line IN LISTS licence_lines)
  if(line MATCHES "^Permission is hereby granted")
    set(in_text ON)
  endif()
  if(in_text)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND COMLINK_LICENSE_TEXT " ${line}\n")
  endif()
endforeach()
string(REGEX REPLACE "\n$" "" COMLINK_LICENSE_TEXT "${COMLINK_LICENSE_TEXT}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/doc/changelog @ONLY)
set(changelog ${PROJECT_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/doc/changelog > ${changelog}
  DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)

add_custom_target(package_docs ALL DEPENDS ${comlink_installed_docs} ${changelog})
install(FILES ${user_readme} ${PROJECT_BINARY_DIR}/doc/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME comlink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "one-way text link between two PCs over a null-modem serial cable")
set(CPACK_PACKAGE_CONTACT "${COMLINK_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${comlink_package_prefix})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${COMLINK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(comlink_package_text
    "comsend sends every key typed at its keyboard out of the first serial port,
with local echo, CR followed by an added LF, and ESC sent last; comrecv, on
the other machine, writes every byte that arrives to standard output until
ESC is pressed at its own keyboard. Both use 9600 baud, 8 data bits, no
parity, one stop bit, raw, with no flow control.
nullmodem is a virtual null-modem cable, two linked pseudo-terminals, for
trying the link on one machine.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${comlink_package_text}")
include(CPack)
