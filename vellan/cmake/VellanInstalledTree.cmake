# vellan_installed_tree(PROGRAM <name>): marks the install prefix as the program's own tree,
# which the updater may swap whole for a release's tree, and lists every file the install
# wrote there. Install into a prefix of its own (e.g. /opt/<name>): a prefix that holds
# anything else (such as /usr/local) is never replaced.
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
  # The list is written after every other install rule of the project (at the end of the
  # top-level directory), from what the install run actually wrote.
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
    CALL _vellan_install_file_list [[${ARG_PROGRAM}]])")
endfunction()

function(_vellan_install_file_list program)
  install(CODE "set(VELLAN_PROGRAM [[${program}]])
include([[${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VellanInstalledFiles.cmake]])")
endfunction()
