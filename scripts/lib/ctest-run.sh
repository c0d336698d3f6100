# Sourced by scripts/test and scripts/tsan: one ctest run of a build tree.
#
# run_ctest <build dir> <parallel jobs> [ctest arguments...]
# A failed test runs once more when its failure is a plain one (timing on a
# loaded machine); one whose output holds a sanitizer report never does: the
# report is the fault. Every test's output, passed ones and children's
# included, is searched for sanitizer reports afterwards, and any report
# fails the run. Tests that passed only on their second try are named at
# the end, so a flaky test shows in every run that hides it.
#
# The processes a test starts (rxcore through its launcher, peers, tools)
# write their reports into the run's report directory, one directory per
# test (RX_SANITIZER_REPORT_DIR; testkit/src/child_sanitizer_reports.cpp):
# the test fails with the report in its output, and a report written after
# its test ended fails the run all the same. The run first proves that a
# child's report fails its test (the canary child_report_canary).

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

# The report files in a report directory, each as <test>.<suffix>/report.<process>.<pid>.
child_report_files() {
  (cd "$1" && find . -type f | sed 's|^\./||' | sort)
}

# Fails, showing them, when the log or the report directory holds reports.
check_reports() {
  local log=$1 reports=$2 reported files file
  reported=$(tests_with_reports "$log")
  files=$(child_report_files "$reports")
  [[ -z $reported && -z $files ]] && return 0
  [[ -z $reported ]] || show_reports "$log" <<<"$reported"
  while read -r file; do
    [[ -n $file ]] || continue
    echo "---- sanitizer report of a process started by ${file%%/*}"
    head -n 60 "$reports/$file"
  done <<<"$files"
  echo "ctest: sanitizer reports in: $(printf '%s\n' "$reported" "$(sed 's|\.[^./]*/.*||' <<<"$files")" |
    grep -v '^$' | sort -u | tr '\n' ' ')"
  return 1
}

# The canary: a test whose child makes a deliberate report must fail, the
# report in its output.
child_reports_fail_their_test() {
  local build=$1 reports output status=0
  reports=$(mktemp -d)
  output=$(RX_SANITIZER_REPORT_DIR=$reports "$build/bin/child_report_canary" 2>&1) || status=$?
  rm -rf "$reports"
  if ((status == 0)) || ! grep -Eq "$sanitizer_report" <<<"$output"; then
    tail -n 30 <<<"$output"
    echo "ctest: FAILED: a test whose child made a sanitizer report did not fail with it (status $status)"
    return 1
  fi
}

run_ctest() {
  local build=$1 jobs=$2
  shift 2
  local temporary=$build/Testing/Temporary
  local first=$temporary/FirstTry.log reports status=0
  rm -rf "$temporary/SanitizerReports"
  mkdir -p "$temporary/SanitizerReports"
  reports=$(cd "$temporary/SanitizerReports" && pwd)  # the tests run in directories of their own
  child_reports_fail_their_test "$build" || return 1
  RX_SANITIZER_REPORT_DIR=$reports ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" || status=$?
  cp "$temporary/LastTest.log" "$first"
  check_reports "$first" "$reports" || return 1
  ((status != 0)) || return 0
  local failed
  failed=$(sed 's/^[0-9]*://' "$temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "ctest: trying the failed tests once more: $(tr '\n' ' ' <<<"$failed")"
  status=0
  RX_SANITIZER_REPORT_DIR=$reports ctest --test-dir "$build" --output-on-failure --parallel "$jobs" --rerun-failed "$@" ||
    status=$?
  check_reports "$temporary/LastTest.log" "$reports" || return 1
  ((status == 0)) && echo "ctest: passed only on their second try: $(tr '\n' ' ' <<<"$failed")"
  return "$status"
}
