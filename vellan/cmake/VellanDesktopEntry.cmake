# vellan_desktop_entry(FILE_NAME <x.desktop> EXEC <program> NAME <display name>
#                      [COMMENT <text>] [ICON <icon name>] [SCHEMES <scheme>...])
# Installs a desktop entry for the program <prefix>/bin/<program> into share/applications.
# Each scheme is registered as x-scheme-handler/<scheme>, and the desktop hands the URL to the
# program as its argument (Exec=<program> %u). Exec names the installed program by its absolute
# path, decided when installing from the prefix actually used (`cmake --install --prefix P`
# leaves CMAKE_INSTALL_PREFIX as configured), since bin of a prefix of its own is on nobody's
# PATH. The install step then refreshes the MIME cache of that prefix's share/applications.
include(GNUInstallDirs)

function(vellan_desktop_entry)
  cmake_parse_arguments(D "" "FILE_NAME;EXEC;NAME;COMMENT;ICON" "SCHEMES" ${ARGN})
  foreach(required FILE_NAME EXEC NAME)
    if(NOT D_${required})
      message(FATAL_ERROR "vellan_desktop_entry: ${required} is required")
    endif()
  endforeach()
  set(mime "")
  foreach(scheme IN LISTS D_SCHEMES)
    string(APPEND mime "x-scheme-handler/${scheme};")
  endforeach()
  set(content "[Desktop Entry]\nType=Application\nName=${D_NAME}\n")
  if(D_COMMENT)
    string(APPEND content "Comment=${D_COMMENT}\n")
  endif()
  if(D_ICON)
    string(APPEND content "Icon=${D_ICON}\n")
  endif()
  string(APPEND content "Exec=@vellan_exec@ %u\nTerminal=false\nCategories=Network;\n")
  if(mime)
    string(APPEND content "MimeType=${mime}\n")
  endif()
  set(template ${CMAKE_CURRENT_BINARY_DIR}/${D_FILE_NAME}.in)
  file(WRITE ${template} "${content}")
  set(install_script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/VellanDesktopEntryInstall.cmake)
  install(CODE "
    set(VELLAN_ENTRY_TEMPLATE \"${template}\")
    set(VELLAN_ENTRY_STAGED \"${CMAKE_CURRENT_BINARY_DIR}/vellan-desktop-entry/${D_FILE_NAME}\")
    set(VELLAN_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(VELLAN_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
    set(VELLAN_ENTRY_PROGRAM \"${D_EXEC}\")
    include(\"${install_script}\")")
endfunction()
