# vellan_installed_tree(PROGRAM <name>): marks the install prefix as the program's own tree,
# which the updater may swap whole for a release's tree. Install into a prefix of its own
# (e.g. /opt/<name>): a prefix shared with other software is never replaced.
function(vellan_installed_tree)
  cmake_parse_arguments(ARG "" "PROGRAM" "" ${ARGN})
  if(NOT ARG_PROGRAM)
    message(FATAL_ERROR "vellan_installed_tree: PROGRAM is required")
  endif()
  set(marker ${CMAKE_CURRENT_BINARY_DIR}/${ARG_PROGRAM}-installed-tree)
  file(WRITE ${marker}
    "This directory is the installed tree of ${ARG_PROGRAM}; its updater replaces it whole.\n")
  # The updater looks for exactly share/<program>/installed-tree.
  install(FILES ${marker} DESTINATION share/${ARG_PROGRAM} RENAME installed-tree)
endfunction()
