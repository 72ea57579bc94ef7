# The updater module (vellan_updater_module, vellan-updater.so) is loaded by the GTK backend the
# first time an updater is built: from lib/<program>/ of an installed tree, or, in a build tree,
# from beside the program. These place it there.

# vellan_updater_module_beside(<executable target>): copies the module beside the executable in
# the build tree, and keeps the copy current whenever the executable is built.
function(vellan_updater_module_beside target)
  add_dependencies(${target} vellan_updater_module)
  get_target_property(folder ${target} BINARY_DIR)
  get_target_property(module_folder vellan_updater_module BINARY_DIR)
  if(folder STREQUAL module_folder)
    return()  # built there already
  endif()
  get_target_property(name vellan_updater_module OUTPUT_NAME)
  set(copy ${folder}/${name}${CMAKE_SHARED_MODULE_SUFFIX})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vellan_updater_module> ${copy}
    DEPENDS vellan_updater_module
    COMMENT "Placing the updater module beside ${target}"
    VERBATIM)
  add_custom_target(${target}_updater_module DEPENDS ${copy})
  add_dependencies(${target} ${target}_updater_module)
endfunction()

# vellan_install_updater_module(PROGRAM <name>): installs the module where the installed program
# looks for it, lib/<name>/ (the program's bin/ holds the program alone).
function(vellan_install_updater_module)
  cmake_parse_arguments(ARG "" "PROGRAM" "" ${ARGN})
  if(NOT ARG_PROGRAM)
    message(FATAL_ERROR "vellan_install_updater_module: PROGRAM is required")
  endif()
  install(TARGETS vellan_updater_module LIBRARY DESTINATION lib/${ARG_PROGRAM})
endfunction()
