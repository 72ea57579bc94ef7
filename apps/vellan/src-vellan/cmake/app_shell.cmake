# The application shell's data: configuration, permission set (resolved from the capability
# files), the built-in bootstrap page (Brotli-compressed by the build) and the navigation policy.
# Included from this directory's CMakeLists.txt, after pelliward_core.

# Debian's interpreter: the first python3 on PATH may be another build.
find_program(PW_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
find_program(PW_BROTLI brotli REQUIRED)
find_program(PW_NODE node)

set(PW_SHELL_GEN ${CMAKE_CURRENT_BINARY_DIR}/shell_generated)
set(PW_DIST ${CMAKE_CURRENT_SOURCE_DIR}/../dist)
file(MAKE_DIRECTORY ${PW_SHELL_GEN}/dist/assets)

# Permission set.
set(PW_CAPABILITIES
  ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/bootstrap.json
  ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/desktop-updater.json
  ${CMAKE_CURRENT_SOURCE_DIR}/capabilities/remote-production.json)
add_custom_command(
  OUTPUT ${PW_SHELL_GEN}/access_table.gen.cpp
  COMMAND ${PW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_access_table.py
          ${PW_SHELL_GEN}/access_table.gen.cpp ${PW_CAPABILITIES}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_access_table.py ${PW_CAPABILITIES}
  COMMENT "Resolving the capability files into the command access table"
  VERBATIM)

# Built-in bootstrap page: each file compressed, then embedded with the script's hash.
set(PW_SCRIPT_KEY /assets/index-BJM741e2.js)
set(PW_ASSET_ARGS)
set(PW_ASSET_DEPS)
foreach(file index.html assets/index-BJM741e2.js assets/index-IQGPjzRH.css)
  add_custom_command(
    OUTPUT ${PW_SHELL_GEN}/dist/${file}.br
    COMMAND ${PW_BROTLI} --quality=11 --force --output=${PW_SHELL_GEN}/dist/${file}.br
            ${PW_DIST}/${file}
    DEPENDS ${PW_DIST}/${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND PW_ASSET_ARGS /${file} ${PW_DIST}/${file} ${PW_SHELL_GEN}/dist/${file}.br)
  list(APPEND PW_ASSET_DEPS ${PW_DIST}/${file} ${PW_SHELL_GEN}/dist/${file}.br)
endforeach()
add_custom_command(
  OUTPUT ${PW_SHELL_GEN}/local_assets.gen.cpp
  COMMAND ${PW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_assets.py
          ${PW_SHELL_GEN}/local_assets.gen.cpp ${PW_SCRIPT_KEY} ${PW_ASSET_ARGS}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_assets.py ${PW_ASSET_DEPS}
  COMMENT "Embedding the bootstrap page"
  VERBATIM)

# Default window icon.
add_custom_command(
  OUTPUT ${PW_SHELL_GEN}/default_icon.gen.cpp
  COMMAND ${PW_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_icon.py
          ${PW_SHELL_GEN}/default_icon.gen.cpp ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_icon.py ${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png
  COMMENT "Embedding the default window icon"
  VERBATIM)

add_library(pelliward_shell_data STATIC
  src/context/assets.cpp
  src/context/config.cpp
  src/context/context.cpp
  src/window/navigation.cpp
  src/context/permissions.cpp
  ${PW_SHELL_GEN}/access_table.gen.cpp
  ${PW_SHELL_GEN}/default_icon.gen.cpp
  ${PW_SHELL_GEN}/local_assets.gen.cpp)
target_include_directories(pelliward_shell_data PUBLIC src)
target_link_libraries(pelliward_shell_data
  PUBLIC pelliward_core platform_url vellan nlohmann_json::nlohmann_json
  PRIVATE platform_brotli fmt::fmt)
pw_warnings(pelliward_shell_data)

# Deployment settings of the updater. The defaults are the shipped release channel; an operator
# (and the updater's end-to-end test) builds with an endpoint and a release key of its own.
set(PW_UPDATE_ENDPOINT "https://updates.pelliward.com/desktop/latest.json" CACHE STRING
  "HTTPS URL of the update feed (path ending in /desktop/latest.json)")
set(PW_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREM0N0U3REQ3RTVDOTRBOApSV1NvbEZ4KzNlZEgzQ3l6SHhoZnFqMGl3M3BjUjhQVDZMZFNRNnI0NEEwTXdoMUFhaUZMRGptYQo="
  CACHE STRING "Base64 of the minisign public-key file that signs releases")
if(NOT PW_UPDATE_ENDPOINT MATCHES "^https://[^/?#]+/([^?#]*/)?desktop/latest\\.json$")
  message(FATAL_ERROR "PW_UPDATE_ENDPOINT must be an https URL ending in /desktop/latest.json")
endif()
if(NOT PW_UPDATER_PUBKEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "PW_UPDATER_PUBKEY must be Base64 text")
endif()
# Only the configuration's source sees them, so that another key rebuilds one file.
set_property(SOURCE src/context/config.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "PW_UPDATE_ENDPOINT=\"${PW_UPDATE_ENDPOINT}\"" "PW_UPDATER_PUBKEY=\"${PW_UPDATER_PUBKEY}\"")

pw_test(pelliward_shell_data_tests
  SOURCES
    tests/assets_test.cpp
    tests/config_test.cpp
    tests/navigation_test.cpp
    tests/permissions_test.cpp
  LIBS pelliward_shell_data platform_crypto PkgConfig::SODIUM)
target_compile_definitions(pelliward_shell_data_tests PRIVATE
  PW_DIST_DIR="${PW_DIST}"
  PW_CAPABILITIES_DIR="${CMAKE_CURRENT_SOURCE_DIR}/capabilities"
  PW_ACCESS_TABLE_GENERATOR="${CMAKE_CURRENT_SOURCE_DIR}/cmake/gen_access_table.py"
  PW_PYTHON3="${PW_PYTHON3}")

# The bootstrap page's states, in Node's test runner with a small DOM stand-in.
if(PW_NODE)
  add_test(NAME bootstrap_page
    COMMAND ${PW_NODE} --test bootstrap_page.test.mjs
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests/page)
  set_tests_properties(bootstrap_page PROPERTIES LABELS "unit;page" TIMEOUT 60)
endif()
