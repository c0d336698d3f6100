#pragma once

// For a test that needs what only a fresh process has, such as a
// process-wide log budget that no earlier test spent. ctest runs every test
// in a process of its own; a run of several tests in one process
// (--gtest_filter='Suite.*') does not.
namespace testkit {

// False when the current test is the first this process runs: the caller
// goes on. Otherwise runs the test again, alone, in a new run of this
// program, fails it with that run's output when that run failed, and
// returns true: the caller returns.
bool RanInFreshProcess();

}  // namespace testkit
