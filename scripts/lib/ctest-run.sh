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
# its test ended fails the run at the sweep of that directory after each
# ctest pass. A sweep comes only once no process the tests started is left
# (await_report_writers: those carrying the run's mark), so the run that
# caused a report is the one it fails, and a process the run did not start
# never holds it; the run first proves all three on its canaries
# (check_canaries).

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

# The report files in a report directory, each as <test>.<suffix>/report.<process>.<pid>:
# those that hold more than LeakSanitizer's notes of threads it could not
# stop (one ending as the check at a process's exit began: the check goes on
# without it, and a leak it finds is reported below the note), as the test
# programs judge them (testkit/src/child_sanitizer_reports.cpp).
child_report_files() {
  local file
  (cd "$1" && find . -type f | sed 's|^\./||' | sort | while read -r file; do
    if grep -qvE '^((==[^=]+)?==[0-9]+==Unable to get registers from thread [0-9]+\.)?$' "$file"; then
      echo "$file"
    fi
  done)
}

# Every process a ctest run starts carries the run's own mark in its
# environment, RX_SANITIZER_RUN=<a fresh uuid>: each one the tests start
# inherits it, whether it daemonised or runs in namespaces of its own (one
# that dropped its environment cannot report into the directory either).
# A process that merely names the report directory (a shell sitting in it,
# a viewer of a report, another run's stragglers) carries no such mark.
new_run_mark() {
  echo "RX_SANITIZER_RUN=$(cat /proc/sys/kernel/random/uuid)"
}

# The processes a run started that still run, one "pid command" a line:
# those whose environment holds the run's mark.
report_writers() {
  local mark=$1 environ pid
  for environ in $(grep -lszxF -- "$mark" /proc/[0-9]*/environ); do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    echo "$pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
}

# Waits until no process the run (its mark) started is left; fails, naming
# them, when some still run after the deadline (a test left them behind).
await_report_writers() {
  local mark=$1 deadline=$((SECONDS + 60)) writers
  while writers=$(report_writers "$mark") && [[ -n $writers ]]; do
    if ((SECONDS >= deadline)); then
      echo "$writers"
      echo "ctest: FAILED: the processes above, started by the tests, still run a minute after their tests ended"
      return 1
    fi
    sleep 0.2
  done
}

# Once every process the run started has ended: fails, showing them, when
# the log or the report directory holds reports.
# sweep_reports <log> <report directory> <the run's mark>
sweep_reports() {
  await_report_writers "$3" && check_reports "$1" "$2"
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

# The canary tests (testkit/tests/sanitizer_canary_test.cpp) through ctest,
# as the suite's tests run, each with a report directory of its own under
# the first argument and the run's mark: ctest's status, its output in
# <test>.log.
run_canary() {
  local work=$1 build=$2 test=$3 mark=$4
  mkdir "$work/$test"
  env "$mark" RX_SANITIZER_CANARY=1 RX_SANITIZER_REPORT_DIR="$work/$test" \
    ctest --test-dir "$build" --output-on-failure -R "^SanitizerCanary\.$test\$" >"$work/$test.log" 2>&1
}

# The run's self-check, one line on success: a process the sandbox launcher
# started makes a deliberate report, and its test must fail with the report
# in its output; another makes it a while after its test ended, and its
# test must pass but the sweep after it fail; and a process that sits in
# the report directory, naming it in its environment, must not hold that
# sweep.
check_canaries() {
  local work status=0
  work=$(mktemp -d)
  canaries_caught "$work" "$1" || status=$?
  rm -rf "$work"
  return "$status"
}

canaries_caught() {
  local work=$1 build=$2 status=0 late=ReportsAfterItsTestEnded mark bystander awaited=0
  local log=$build/Testing/Temporary/LastTest.log
  mark=$(new_run_mark)
  run_canary "$work" "$build" ReportsWhileItsTestRuns "$mark" || status=$?
  if ((status == 0)) || [[ $(tests_with_reports "$log") != SanitizerCanary.ReportsWhileItsTestRuns ]]; then
    tail -n 40 "$work/ReportsWhileItsTestRuns.log"
    echo "ctest: FAILED: the canary test whose process under the sandbox launcher made a sanitizer report did not fail with the report"
    return 1
  fi
  if ! run_canary "$work" "$build" "$late" "$mark"; then
    tail -n 40 "$work/$late.log"
    echo "ctest: FAILED: the canary test whose process reports only after the test ended failed itself"
    return 1
  fi
  (cd "$work/$late" && PWD=$work/$late RX_SANITIZER_REPORT_DIR=$work/$late exec sleep 600) &
  bystander=$!
  await_report_writers "$mark" || awaited=$?
  kill "$bystander" && wait "$bystander" 2>/dev/null
  ((awaited == 0)) || return 1
  if check_reports "$log" "$work/$late" >/dev/null; then
    echo "ctest: FAILED: the sweep found no sanitizer report of the canary process that outlived its test ($late)"
    return 1
  fi
  echo "ctest: canaries caught: a sanitizer report of a process under the sandbox launcher failed its test, one written after its test ended failed the sweep, which a process sitting in the report directory did not hold"
}

# Reports written after the last sweep of an earlier run, by a process that
# outlived its deadline: shown, they fail this run and go. Then the earlier run's
# directories go, all empty.
check_left_over_reports() {
  local reports=$1
  if ! check_reports /dev/null "$reports"; then
    rm -rf "${reports:?}"/*
    echo "ctest: FAILED: the sanitizer reports above came after the last check of an earlier run; they are removed now"
    return 1
  fi
  find "$reports" -mindepth 1 -type d -empty -delete
}

run_ctest() {
  local build=$1 jobs=$2
  shift 2
  local temporary=$build/Testing/Temporary
  local first=$temporary/FirstTry.log reports mark status=0
  mkdir -p "$temporary/SanitizerReports"
  reports=$(cd "$temporary/SanitizerReports" && pwd)  # the tests run in directories of their own
  check_left_over_reports "$reports" || return 1
  check_canaries "$build" || return 1
  mark=$(new_run_mark)
  env "$mark" RX_SANITIZER_REPORT_DIR="$reports" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@" ||
    status=$?
  cp "$temporary/LastTest.log" "$first"
  sweep_reports "$first" "$reports" "$mark" || return 1
  ((status != 0)) || return 0
  local failed
  failed=$(sed 's/^[0-9]*://' "$temporary/LastTestsFailed.log" 2>/dev/null || true)
  echo "ctest: trying the failed tests once more: $(tr '\n' ' ' <<<"$failed")"
  status=0
  env "$mark" RX_SANITIZER_REPORT_DIR="$reports" ctest --test-dir "$build" --output-on-failure --parallel "$jobs" \
    --rerun-failed "$@" || status=$?
  sweep_reports "$temporary/LastTest.log" "$reports" "$mark" || return 1
  ((status == 0)) && echo "ctest: passed only on their second try: $(tr '\n' ' ' <<<"$failed")"
  return "$status"
}
