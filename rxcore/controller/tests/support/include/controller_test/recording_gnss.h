#pragma once

// A GNSS board device for the command handlers' tests: its command set is a
// RecordingCmder journaling as "gnss", its data port is always open and
// journals what is written to it as "gnss write <bytes>", and its firmware
// build is the one the test gives.

#include <memory>
#include <string>

#include "controller_test/journal.h"
#include "gnss/gnss_imp.h"

namespace controller_test {

class RecordingGnss : public CGnssImp {
public:
    RecordingGnss(std::shared_ptr<Journal> journal, int build);
};

}  // namespace controller_test
