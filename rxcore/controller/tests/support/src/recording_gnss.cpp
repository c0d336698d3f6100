#include "controller_test/recording_gnss.h"

#include "gnss/gnss_update_adapter.h"
#include "iobase/base_io.h"

namespace controller_test {

namespace {

class JournalingCmder : public CGnssCmder {
public:
    explicit JournalingCmder(std::shared_ptr<Journal> journal)
        : CGnssCmder(nullptr, nullptr), journal_(std::move(journal)) {}

    int SetBaseMode(CBaseIo*, const GnssBaseModeParam&) override { return Add("SetBaseMode"); }
    int UpdateFixPos(CBaseIo*, double, double, double) override { return Add("UpdateFixPos"); }
    int SetRoverMode(CBaseIo*) override { return Add("SetRoverMode"); }
    int SetIdleMode(CBaseIo*) override { return Add("SetIdleMode"); }
    int SetSingleMode(CBaseIo*) override { return Add("SetSingleMode"); }
    int SetStaticRecd(CBaseIo*, double, int) override { return Add("SetStaticRecd"); }
    int Unlogall(CBaseIo*, int) override { return Add("Unlogall"); }
    int SetRtkQual(CBaseIo*, int level) override { return Add("SetRtkQual " + std::to_string(level)); }
    int SetMaskElev(CBaseIo*, int degrees) override { return Add("SetMaskElev " + std::to_string(degrees)); }
    int SetMaskGnss(CBaseIo*, unsigned mask) override { return Add("SetMaskGnss " + std::to_string(mask)); }
    int FactoryRst(CBaseIo*) override { return Add("FactoryRst"); }
    int ResetRTK(CBaseIo*) override { return Add("ResetRTK"); }
    std::string GetUserDatumInfo(CBaseIo*) override {
        Add("GetUserDatumInfo");
        return RecordingGnss::kUserDatum;
    }

private:
    int Add(const std::string& call) {
        journal_->Add("gnss " + call);
        return 0;
    }

    std::shared_ptr<Journal> journal_;
};

// An open port without a descriptor.
class JournalingPort : public CBaseIo {
public:
    explicit JournalingPort(std::shared_ptr<Journal> journal) : CBaseIo(0, 0, false), journal_(std::move(journal)) {}
    ~JournalingPort() override { RemoveFromIoList(); }
    bool IsOpen() override { return true; }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Read(char*, int) override { return 0; }
    int Write(const char* data, int length) override {
        journal_->Add("gnss write " + std::string(data, static_cast<size_t>(length)));
        return length;
    }
    int EventCB(IoEvent) override { return 0; }

private:
    std::shared_ptr<Journal> journal_;
};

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
    SetGnssCmder(new JournalingCmder(journal));
    SetGnssUpdater(new FixedBuild(build));
}

}  // namespace controller_test
