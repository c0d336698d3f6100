# Sourced by scripts/gcc-check and scripts/tsan: a build tree of one
# compiler, every test included, warnings as errors.
#
# configure_compiler_tree <build dir> <C compiler> <C++ compiler> [cmake arguments...]
configure_compiler_tree() {
  local build=$1 cc cxx
  cc=$(command -v "$2") cxx=$(command -v "$3")
  shift 3
  # A tree configured with another compiler starts afresh: CMake would drop
  # the other settings when it switches compilers.
  if [[ -f $build/CMakeCache.txt ]] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$cxx" "$build/CMakeCache.txt"; then
    rm "$build/CMakeCache.txt"
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DRX_BUILD_TESTS=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
}
