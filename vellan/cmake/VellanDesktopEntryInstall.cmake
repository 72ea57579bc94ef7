# Run by `cmake --install` for vellan_desktop_entry: writes the entry with Exec naming the
# program under the prefix being installed to, installs it, and refreshes that prefix's MIME
# cache. Set by the caller: VELLAN_ENTRY_TEMPLATE (Exec=@vellan_exec@ %u), VELLAN_ENTRY_STAGED
# (where the filled entry is written), VELLAN_ENTRY_BINDIR, VELLAN_ENTRY_DATADIR (relative to the
# prefix unless absolute) and VELLAN_ENTRY_PROGRAM (the program's file name).

foreach(kind BINDIR DATADIR)
  if(IS_ABSOLUTE "${VELLAN_ENTRY_${kind}}")
    set(${kind} "${VELLAN_ENTRY_${kind}}")
  else()
    set(${kind} "${CMAKE_INSTALL_PREFIX}/${VELLAN_ENTRY_${kind}}")
  endif()
endforeach()

# Exec's first argument: quoted when it holds a reserved character, with ", `, $ and \ escaped
# inside the quotes; a literal % is always doubled.
set(vellan_exec "${BINDIR}/${VELLAN_ENTRY_PROGRAM}")
if(vellan_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" vellan_exec "${vellan_exec}")
  set(vellan_exec "\"${vellan_exec}\"")
endif()
string(REPLACE "%" "%%" vellan_exec "${vellan_exec}")
# Values of an entry are strings of their own, in which a backslash is written twice.
string(REPLACE "\\" "\\\\" vellan_exec "${vellan_exec}")

# Staged under a name of this run's own: installs into several prefixes may run at once from one
# build directory.
string(RANDOM LENGTH 16 vellan_unique)
get_filename_component(vellan_entry_name "${VELLAN_ENTRY_STAGED}" NAME)
set(vellan_staged "${VELLAN_ENTRY_STAGED}.${vellan_unique}")
configure_file("${VELLAN_ENTRY_TEMPLATE}" "${vellan_staged}" @ONLY)
file(INSTALL DESTINATION "${DATADIR}/applications" TYPE FILE RENAME "${vellan_entry_name}"
     FILES "${vellan_staged}")
file(REMOVE "${vellan_staged}")
find_program(VELLAN_UPDATE_DESKTOP_DATABASE update-desktop-database)
if(VELLAN_UPDATE_DESKTOP_DATABASE)
  execute_process(COMMAND "${VELLAN_UPDATE_DESKTOP_DATABASE}"
                          "$ENV{DESTDIR}${DATADIR}/applications")
  # The cache belongs to the installed files: the updater's list of them must name it.
  if(EXISTS "$ENV{DESTDIR}${DATADIR}/applications/mimeinfo.cache")
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "$ENV{DESTDIR}${DATADIR}/applications/mimeinfo.cache")
  endif()
endif()
