/*
 * Builds a receiver object that needs no hardware: its data port journals what is written, its
 * commander journals the calls, and its updater reports a build number chosen by the test. Port
 * and commander entries both start with "gnss", so one prefix finds them all.
 */
#include "controller_test/recording_gnss.h"

#include "controller_test/recording_cmder.h"
#include "gnss/gnss_update_adapter.h"
#include "iobase/base_io.h"

namespace controller_test {

namespace {

// An open port without a descriptor.
class JournalingPort : public CBaseIo {
public:
    explicit JournalingPort(std::shared_ptr<Journal> journal) : CBaseIo(0, 0, false), journal_(std::move(journal)) {}
    ~JournalingPort() override { RemoveFromIoList(); }
    bool IsOpen() override { return true; }
    int Open() override { return 0; }
    int Close() override { return 0; }
    // There is nothing to read: a caller gets zero bytes.
    int Read(char*, int) override { return 0; }
    int Write(const char* data, int length) override {
        journal_->Add("gnss write " + std::string(data, static_cast<size_t>(length)));
        // Claims the full length, so the caller sees a complete write and has no rest to send.
        return length;
    }
    int EventCB(IoEvent) override { return 0; }

private:
    std::shared_ptr<Journal> journal_;
};

// Answers the query for the current build with the number given at construction.
class FixedBuild : public CGnssUpdateAdapter {
public:
    explicit FixedBuild(int build) : CGnssUpdateAdapter(nullptr), build_(build) {}
    int GetCurBuild() override { return build_; }

private:
    const int build_;
};

}  // namespace

RecordingGnss::RecordingGnss(std::shared_ptr<Journal> journal, int build) : CGnssImp("/nonexistent") {
    SetDataIo(new JournalingPort(journal));
    SetGnssCmder(new RecordingCmder(journal, "gnss"));
    SetGnssUpdater(new FixedBuild(build));
}

}  // namespace controller_test
