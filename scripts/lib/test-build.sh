# Sourced by scripts/test and scripts/fuzz: the one sanitizer build tree
# both use. clang compiles a third faster than gcc here, and its libFuzzer
# lets the fuzz programs live in the same tree as the tests, so the project
# is compiled once for AddressSanitizer, UndefinedBehaviorSanitizer and
# fuzzing together. The benchmark programs are built there too, never run
# (scripts/bench runs them in a Release tree of their own): a change that
# breaks their build fails this one.
test_build_dir=${RX_TEST_BUILD_DIR:-$root/build/test}

configure_test_build() {
  cmake -S "$root" -B "$test_build_dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DRX_SANITIZE=ON -DRX_BUILD_TESTS=ON -DRX_BUILD_FUZZ=ON -DRX_BUILD_BENCH=ON >/dev/null
}
