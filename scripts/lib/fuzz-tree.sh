# The clang 19 tree built with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's
# coverage instrumentation (PW_FUZZ, see cmake/Fuzzing.cmake). scripts/test runs its unit tests
# as the ASan/UBSan pass and scripts/fuzz runs its fuzz targets, so one build serves both.
# Sourced, not run.

# fuzz_tree_configure DIR: both scripts configure DIR with the same arguments, so whichever runs
# second finds the tree up to date and compiles nothing again.
fuzz_tree_configure() {
  source "$(dirname "${BASH_SOURCE[0]}")/test-tree-flags.sh"
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  CC=clang-19 CXX=clang++-19 cmake -S . -B "$1" -G Ninja "${test_tree_flags[@]}" \
    -DPW_FUZZ=ON -DPW_BUILD_GTK=OFF "${launcher[@]}" >/dev/null
}
