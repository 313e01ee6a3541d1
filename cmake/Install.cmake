# cmake --install: the program and its bash completion, the plug-in, the header and pkg-config
# file, the manual page, the README and docs/. Components: "plugin" is what the 32-bit package takes; "host", "dev" and "doc" the rest.
install(TARGETS signing-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT host)
install(TARGETS signing LIBRARY DESTINATION ${SIGNING_PLUGIN_INSTALL_DIR}/trov_stuff COMPONENT plugin)
install(FILES ${PROJECT_SOURCE_DIR}/sources/entry/rpmutil.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/signing COMPONENT dev)

# The prefix goes in when installing, so that "cmake --install --prefix P" gives a file that names P.
set(SIGNING_PC_PREFIX "@SIGNING_PC_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/cmake/signing.pc.in ${PROJECT_BINARY_DIR}/signing.pc.in @ONLY)
install(CODE "set(SIGNING_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/signing.pc.in\" \"${PROJECT_BINARY_DIR}/signing.pc\" @ONLY)"
  COMPONENT dev)
install(FILES ${PROJECT_BINARY_DIR}/signing.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# The README and the documents it leads to, by reader (docs/), beside each other as in the tree.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT doc)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT doc FILES_MATCHING PATTERN "*.md")
install(FILES ${PROJECT_SOURCE_DIR}/host/signing-host.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME signing-host COMPONENT host)
