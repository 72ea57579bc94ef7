# The program itself: the page scripts compiled in as text, start-up, setup and the window,
# tray and navigation handlers, and the executable `pelliward` with its desktop entry.
# Included at the end of this directory's CMakeLists.txt, after app_shell.cmake.

include(GNUInstallDirs)

set(PW_PROGRAM_GEN ${CMAKE_CURRENT_BINARY_DIR}/program_generated)
file(MAKE_DIRECTORY ${PW_PROGRAM_GEN})

# The two injected scripts, as ASCII text (a byte outside printable ASCII fails the build).
set(PW_PAGE_SCRIPTS
  ${CMAKE_CURRENT_SOURCE_DIR}/scripts/bridge.js
  ${CMAKE_CURRENT_SOURCE_DIR}/scripts/launch-overlay.js)
add_custom_command(
  OUTPUT ${PW_PROGRAM_GEN}/page_scripts.gen.cpp
  COMMAND ${PW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_page_scripts.py
          ${PW_PROGRAM_GEN}/page_scripts.gen.cpp
          BRIDGE_SCRIPT_TEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/scripts/bridge.js
          LAUNCH_OVERLAY_TEMPLATE=${CMAKE_CURRENT_SOURCE_DIR}/scripts/launch-overlay.js
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_page_scripts.py ${PW_PAGE_SCRIPTS}
  COMMENT "Compiling the page scripts in as text"
  VERBATIM)

# The local commands live in pelliward_core (the dispatcher calls them); their origin check is
# the navigation policy's, and navigate_to_app hands the launch overlay its deadline. Finding the
# main window and delivering activations live there too: a notification click, started by the
# dispatcher, needs both.
target_sources(pelliward_core PRIVATE
  ${PW_PROGRAM_GEN}/page_scripts.gen.cpp
  src/context/page_scripts.cpp
  src/window/window_handlers.cpp
  src/activations/deliver.cpp)
target_link_libraries(pelliward_core PRIVATE pelliward_shell_data)

add_library(pelliward_app STATIC
  src/desktop_updater/restart_prompt.cpp
  src/desktop_updater/update_pass.cpp
  src/desktop_updater/updater_gate.cpp
  src/desktop_updater/updater_setup.cpp
  src/deep_link/handle.cpp
  src/window/launch_failure.cpp
  src/window/navigation_handlers.cpp
  src/app/setup.cpp
  src/app/startup.cpp
  src/window/tray.cpp)
target_include_directories(pelliward_app PUBLIC src)
target_link_libraries(pelliward_app
  PUBLIC pelliward_shell_data pelliward_core vellan
  PRIVATE platform_url ICU::uc)
pw_warnings(pelliward_app)

pw_test(pelliward_program_tests
  SOURCES
    tests/bridge_test_support.cpp
    tests/deep_link_race_test.cpp
    tests/deep_link_routing_test.cpp
    tests/deliver_activation_test.cpp
    tests/local_commands_test.cpp
    tests/window_handlers_test.cpp
    tests/setup_test.cpp
    tests/startup_test.cpp
    tests/updater_gate_test.cpp
    tests/update_pass_test.cpp
  LIBS pelliward_app vellan_headless platform_crypto)
target_compile_definitions(pelliward_program_tests PRIVATE
  PW_SCRIPTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/scripts")

if(PW_BUILD_GTK)
  add_executable(pelliward src/main.cpp src/app/run.cpp)
  target_link_libraries(pelliward PRIVATE pelliward_app vellan_gtk)
  pw_warnings(pelliward)
  install(TARGETS pelliward RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The updater's implementation, loaded on first use: under lib/pelliward/ once installed,
  # beside the program in the build tree.
  vellan_install_updater_module(PROGRAM pelliward)
  vellan_updater_module_beside(pelliward)
  # The install prefix is the program's own tree, which the updater replaces whole.
  vellan_installed_tree(PROGRAM pelliward)
  # Registers the "pelliward" URL scheme with the desktop (vellan/cmake/VellanDesktopEntry.cmake).
  vellan_desktop_entry(FILE_NAME pelliward.desktop EXEC pelliward NAME Pelliward
    COMMENT "Pelliward CRM" ICON pelliward SCHEMES pelliward)
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/icons/128x128.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps RENAME pelliward.png)

  # The real program under a private display: the window is titled "Pelliward", the bootstrap
  # page paints, and a screenshot is kept in the build directory.
  # The production host is held unanswered inside a private network namespace, so the page
  # stays up long enough to be seen (root; skipped otherwise).
  add_test(NAME pelliward_smoke
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/program-smoke.sh $<TARGET_FILE:pelliward>
            ${CMAKE_CURRENT_BINARY_DIR}/pelliward-smoke.png)
  set_tests_properties(pelliward_smoke PROPERTIES
    LABELS "gtk" TIMEOUT 240 SKIP_RETURN_CODE 77)

  # The program as a desktop shows it: its window's icon, its frame on a small screen under a
  # window manager, no tray icon directory left behind, whichever way it ends, and a SIGHUP that
  # was ignored when it started left ignored. The script waits for each event without a bound of
  # its own: the time-out only guards against a hang, far beyond a start on two loaded cores.
  foreach(case window-icon fits-1366x768 fits-1920x1080 tray-quit terminated hangup-ignored)
    add_test(NAME pelliward_on_desktop_${case}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/on-desktop.sh $<TARGET_FILE:pelliward> ${case})
    set_tests_properties(pelliward_on_desktop_${case} PROPERTIES
      LABELS "gtk" TIMEOUT 300 SKIP_RETURN_CODE 77)
  endforeach()

  # Without a display: one diagnostic line with the shell's own description, then an abort.
  add_test(NAME pelliward_no_display
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/no-display.sh $<TARGET_FILE:pelliward>)
  set_tests_properties(pelliward_no_display PROPERTIES LABELS "gtk" TIMEOUT 60)

  # A page any local process can serve at http://vellan.localhost:8080/ is no bootstrap page:
  # the web application cannot move the main window there.
  add_test(NAME pelliward_foreign_local_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/foreign-local-e2e.sh $<TARGET_FILE:pelliward>)
  set_tests_properties(pelliward_foreign_local_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

  # The launch overlay over a stand-in page that sets its own root background, shown by a probe
  # that gives it launch time left as navigate_to_app does: whether the program's own page
  # starts within its 1.5 s depends on the machine's speed, so the program does not run here.
  add_executable(pelliward_overlay_probe tests/overlay_probe.cpp)
  target_link_libraries(pelliward_overlay_probe PRIVATE pelliward_core vellan_gtk)
  pw_warnings(pelliward_overlay_probe)
  add_test(NAME pelliward_overlay_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/overlay-e2e.sh $<TARGET_FILE:pelliward_overlay_probe>
            ${PROJECT_SOURCE_DIR}/apps/vellan/dist/index.html)
  set_tests_properties(pelliward_overlay_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

  # Offline at start: the bootstrap page stays and shows its error state; "Try again" reaches
  # the web application once its origin answers.
  add_test(NAME pelliward_offline_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/offline-e2e.sh $<TARGET_FILE:pelliward>)
  set_tests_properties(pelliward_offline_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 240 SKIP_RETURN_CODE 77)

  # The production host stalled (TLS done, the request never answered): while the move to the
  # web application is pending, the bootstrap page's connecting state reaches the screen.
  add_test(NAME pelliward_connecting_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/connecting-e2e.sh $<TARGET_FILE:pelliward>)
  set_tests_properties(pelliward_connecting_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 240 SKIP_RETURN_CODE 77)

  # From the bootstrap page to a stand-in of the production origin, with the bridge injected
  # and a handshake on the contract the program was built with.
  add_test(NAME pelliward_launch_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/launch-e2e.sh $<TARGET_FILE:pelliward>
            ${PW_CONTRACT_CPP})
  set_tests_properties(pelliward_launch_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

  # The bridge under the web application's own content security policy, the ready event heard
  # by the page's first and deferred scripts, and a same-origin child frame kept out.
  add_test(NAME pelliward_transport_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/transport-e2e.sh $<TARGET_FILE:pelliward>
            ${PW_CONTRACT_CPP})
  set_tests_properties(pelliward_transport_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

  # The updater end to end, on releases made by scripts/package: the release build of the
  # program with a test key made at test time and an endpoint on a stand-in host, installed into
  # a temporary prefix, updating from that host. A release that cannot be built, packed or
  # installed fails here.
  set(PW_UPDATE_E2E_DIR ${CMAKE_BINARY_DIR}-update-e2e)
  set(PW_UPDATE_E2E_HOST updates.pelliward.test)
  add_test(NAME pelliward_update_e2e_package
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/update-e2e-package.sh ${PROJECT_SOURCE_DIR}
            ${PW_UPDATE_E2E_DIR} ${PW_UPDATE_E2E_HOST})
  set_tests_properties(pelliward_update_e2e_package PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 2400 FIXTURES_SETUP pelliward_update_e2e)
  foreach(case install tampered cut-short missing manual shared-prefix foreign restart-fails
          killed)
    add_test(NAME pelliward_update_e2e_${case}
      COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/update-e2e.sh ${PW_UPDATE_E2E_DIR}
              ${PW_UPDATE_E2E_HOST} ${case})
    set_tests_properties(pelliward_update_e2e_${case} PROPERTIES
      LABELS "gtk;e2e" TIMEOUT 400 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED pelliward_update_e2e)
  endforeach()

  # Desktop notifications through a stand-in server on the run's private bus: posted once per
  # pair, and a click reaches the page as an activation and shows the main window.
  add_test(NAME pelliward_notification_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/notification-e2e.sh $<TARGET_FILE:pelliward>
            ${PW_CONTRACT_CPP})
  set_tests_properties(pelliward_notification_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 180 SKIP_RETURN_CODE 77)

  # The same through a real notification server (Debian's dunst as configured) and the installed
  # program: the body shown as the page wrote it, the program's icon, an action activating the
  # page, a server killed and restarted.
  add_test(NAME pelliward_notification_dunst_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/notification-dunst-e2e.sh ${PROJECT_BINARY_DIR}
            ${PW_CONTRACT_CPP})
  set_tests_properties(pelliward_notification_dunst_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 240 SKIP_RETURN_CODE 77)

  # Deep links reaching the installed program: an open link from a second launch and through
  # xdg-open becomes one activation on the page; the auth callback at launch opens /login.
  add_test(NAME pelliward_deep_link_e2e
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/deep-link-e2e.sh ${PROJECT_BINARY_DIR}
            ${PW_CONTRACT_CPP})
  set_tests_properties(pelliward_deep_link_e2e PROPERTIES
    LABELS "gtk;e2e" TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
