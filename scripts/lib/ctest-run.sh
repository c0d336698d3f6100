# Sourced by scripts/test and scripts/tsan: one ctest run of a build tree.
#
# run_ctest <build dir> <parallel jobs> [ctest arguments...]
# A failed test runs once more when its failure is a plain one (timing on a
# loaded machine); one whose output holds a sanitizer report never does: the
# report is the fault. Every test's output, passed ones and children's
# included, is searched for sanitizer reports afterwards, and any report
# fails the run. Tests that passed only on their second try are named at
# the end, so a flaky test shows in every run that hides it.

sanitizer_report='ERROR: (Address|Leak|Memory|UndefinedBehavior)Sanitizer|(WARNING|ERROR): ThreadSanitizer|: runtime error: '

# The names of the tests in a ctest log whose output holds a sanitizer report.
tests_with_reports() {
  awk -v pattern="$sanitizer_report" '
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); next }
    $0 ~ pattern && name != "" { print name; name = "" }' "$1"
}

# Each report's first lines, for the tests named on standard input.
show_reports() {
  local log=$1 name
  while read -r name; do
    echo "---- sanitizer report in $name"
    awk -v name="$name" -v pattern="$sanitizer_report" '
      /^[0-9]+\/[0-9]+ Testing: / { inside = (substr($0, index($0, ": ") + 2) == name); shown = 0; next }
      inside && $0 ~ pattern { shown = 1 }
      inside && shown && shown++ <= 60 { print }' "$log"
  done
}

run_ctest() {
  local build=$1 jobs=$2
  shift 2
  local temporary=$build/Testing/Temporary
  local first=$temporary/FirstTry.log status=0
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
  cp "$temporary/LastTest.log" "$first"
  local reported
  reported=$(tests_with_reports "$first")
  if [[ -n $reported ]]; then
    show_reports "$first" <<<"$reported"
    echo "ctest: sanitizer reports in: $(tr '\n' ' ' <<<"$reported")"
    return 1
  fi
  ((status != 0)) || return 0
  local failed
  failed=$(sed 's/^[0-9]*://' "$temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "ctest: trying the failed tests once more: $(tr '\n' ' ' <<<"$failed")"
  status=0
  ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --rerun-failed "$@" || status=$?
  reported=$(tests_with_reports "$temporary/LastTest.log")
  if [[ -n $reported ]]; then
    show_reports "$temporary/LastTest.log" <<<"$reported"
    echo "ctest: sanitizer reports in: $(tr '\n' ' ' <<<"$reported")"
    return 1
  fi
  ((status == 0)) && echo "ctest: passed only on their second try: $(tr '\n' ' ' <<<"$failed")"
  return "$status"
}
