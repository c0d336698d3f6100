// The canary of the check on the reports of processes a test starts: its
// one test starts a program that makes a deliberate sanitizer report and
// passes whatever that program's status, so only the check can fail it.
// The scripts that run the suite run it first; it is no test of the suite.
#include <gtest/gtest.h>

#include "testkit/run_program.h"

TEST(ChildReportCanary, AChildsReportFailsTheTestThatStartedIt) { testkit::RunProgram({SANITIZER_CANARY_PATH}); }
