# Sourced by scripts/gcc-check and scripts/tsan: the build trees compiled by
# gcc, every test included, warnings as errors.
#
# configure_gcc_tree <build dir> [cmake arguments...]
configure_gcc_tree() {
  local build=$1 gcc gxx
  shift
  gcc=$(command -v gcc) gxx=$(command -v g++)
  # A tree configured with another compiler starts afresh: CMake would drop
  # the other settings when it switches compilers.
  if [[ -f $build/CMakeCache.txt ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$gxx" "$build/CMakeCache.txt"; then
    rm "$build/CMakeCache.txt"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$gcc" -DCMAKE_CXX_COMPILER="$gxx" \
    -DRX_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
}
