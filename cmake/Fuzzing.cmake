# Fuzz targets: one LLVMFuzzerTestOneInput per parser, in a *_fuzzer.cpp beside its tests.
#
# With PW_FUZZ=ON (clang 19, see scripts/fuzz) everything in the tree is built with coverage
# instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer, and each target links
# libFuzzer. Each target is also linked with a small driver that runs it once over every file of
# its seed corpus (fuzz/corpus/<name>/), and CTest runs that: the seeds are regression tests of
# every build. The unit tests of a PW_FUZZ tree are scripts/test's ASan/UBSan pass, so one
# sanitizer build serves both.
option(PW_FUZZ "Build the fuzz targets as libFuzzer binaries (clang only; see scripts/fuzz)" OFF)

if(PW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "PW_FUZZ needs clang (scripts/fuzz uses clang-19)")
  endif()
  if(PW_SANITIZE)
    message(FATAL_ERROR "PW_FUZZ brings its own sanitizers; leave PW_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

set(PW_FUZZ_DIR ${CMAKE_SOURCE_DIR}/fuzz)
set_property(GLOBAL PROPERTY PW_FUZZERS "")

# pw_add_fuzzer(name source libs...): the target `name` from `source`, linked with `libs`.
# Its seeds live in fuzz/corpus/<name>/ and its dictionary, if any, in fuzz/dict/<name>.dict.
# With PW_FUZZ the seed driver is the separate executable `name`_seeds over the same objects.
function(pw_add_fuzzer name source)
  if(PW_FUZZ)
    add_library(${name}_objects OBJECT ${source})
    target_link_libraries(${name}_objects PRIVATE pw_fuzz_support ${ARGN})
    pw_warnings(${name}_objects)
    add_executable(${name} $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name} PRIVATE ${ARGN})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_executable(${name}_seeds $<TARGET_OBJECTS:${name}_objects>)
    target_link_libraries(${name}_seeds PRIVATE pw_fuzz_replay ${ARGN})
    set(replay ${name}_seeds)
  else()
    add_executable(${name} ${source})
    target_link_libraries(${name} PRIVATE pw_fuzz_support pw_fuzz_replay ${ARGN})
    pw_warnings(${name})
    set(replay ${name})
  endif()
  add_test(NAME ${name}.seeds COMMAND ${replay} ${PW_FUZZ_DIR}/corpus/${name})
  set_tests_properties(${name}.seeds PROPERTIES LABELS "unit;fuzz")
  set_property(GLOBAL APPEND PROPERTY PW_FUZZERS ${name})
endfunction()

# Writes <build>/fuzzers.txt: one line "name<TAB>binary" per target, read by scripts/fuzz.
# Called once at the end of the top-level CMakeLists.txt.
function(pw_write_fuzzer_list)
  get_property(names GLOBAL PROPERTY PW_FUZZERS)
  set(lines "")
  foreach(name IN LISTS names)
    string(APPEND lines "${name}\t$<TARGET_FILE:${name}>\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${lines}")
endfunction()
