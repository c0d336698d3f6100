#pragma once

// A GNSS board device for the command handlers' tests: every board command
// it is asked for is journaled as "gnss <call>[ <value>]", its data port is
// always open and journals what is written to it as "gnss write <bytes>",
// it answers the user datum query with kUserDatum, and its firmware build
// is the one the test gives.

#include <memory>
#include <string>

#include "controller_test/journal.h"
#include "gnss/gnss_imp.h"

namespace controller_test {

class RecordingGnss : public CGnssImp {
public:
    static constexpr const char* kUserDatum = "USERDATUM 6378137.000 298.257 0.5";

    RecordingGnss(std::shared_ptr<Journal> journal, int build);
};

}  // namespace controller_test
