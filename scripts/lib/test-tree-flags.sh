# The build flags of every tree the tests run in: RelWithDebInfo's -O2, but with line tables
# only (-g1; clang reads it as -gline-tables-only). Sanitizer reports and crash backtraces still
# name function, file and line; compiling takes about a quarter less CPU than with full debug
# information, which counts on a two-core machine. Sourced, not run.
test_tree_flags=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
)
