# Sourced by scripts/test and scripts/tsan: a fresh build tree gets ctest's
# cost data from ctest-costs.txt (comments dropped), so the longest tests
# start first; after a run ctest keeps its own measurements there.
seed_test_costs() {
  local dir=$1/Testing/Temporary
  if [[ ! -f $dir/CTestCostData.txt ]]; then
    mkdir -p "$dir"
    grep -v '^#' "$root/scripts/lib/ctest-costs.txt" >"$dir/CTestCostData.txt"
  fi
}
