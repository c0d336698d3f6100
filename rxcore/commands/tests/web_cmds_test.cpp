// The web application's messages, as datagrams built here and handed to
// the handler the way the web channel hands them on: the records answered
// through a real web channel reach this process's client end byte for
// byte, the records sent in are stored and applied or refused whole. Last,
// the dormant start-up: no web channel, so no datagram reaches the handler.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "controller_test/configure.h"
#include "iobase/cutil.h"
#include "net/net_server.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_required.h"
#include "web/rtkmsg.h"
#include "web/web_intf.h"
#include "web/webapi.h"

namespace {

using commands_test::CommandTest;
using commands_test::Lines;
using controller_test::Configure;
using testkit::OutputCapture;

// A datagram: the header with the payload length (or the one given) and
// the payload behind it.
std::vector<char> Datagram(uint32_t id, const void* payload = nullptr, size_t size = 0,
                           std::optional<uint32_t> declared = std::nullopt, uint32_t magic = WEB_MSG_MAGIC) {
    // The length in the header is kept apart from the bytes really copied, so a test can send one
    // that does not match: with size 0 and declared 1 the header promises a byte that is not
    // there. Without `declared` the two agree.
    const rtkmsg_hdr_t header{magic, id, 0, 0, 0, declared.value_or(static_cast<uint32_t>(size))};
    std::vector<char> datagram(sizeof header + size);
    std::memcpy(datagram.data(), &header, sizeof header);
    // memcpy must not be given a null pointer even for zero bytes, and null is the payload's
    // default.
    if (size > 0) {
        std::memcpy(datagram.data() + sizeof header, payload, size);
    }
    return datagram;
}
// Takes the record itself, whole and with any padding in it. A pointer passed without a size would
// pick this template too, and the datagram would then carry the bytes of the pointer.
template <class Record>
std::vector<char> Datagram(uint32_t id, const Record& record) {
    return Datagram(id, &record, sizeof record);
}

// Copies at most N bytes and writes no NUL: the end of a shorter text comes from the zeros the
// record was initialised with, and a text of N bytes has none. Put over a longer text, it leaves
// the old tail in place.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::memcpy(field, text.data(), std::min(text.size(), N));
}
// Reads through memcpy because a char buffer promises no alignment for T. The offset is not
// checked, so callers assert the size of the record first.
template <class T>
T At(const std::vector<char>& record, size_t offset) {
    T value{};
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}
// The width bounds the search for the NUL, so a field filled to its last byte ends there and does
// not run into the next one.
std::string TextAt(const std::vector<char>& record, size_t offset, size_t width) {
    return std::string(record.data() + offset, strnlen(record.data() + offset, width));
}

// The web channel as the controller would open it, in a directory of its
// own, and this process as the web application at the other end.
class WebCmdsTest : public CommandTest {
protected:
    // The name of the shared block and the socket paths are set before Open(), so the channel
    // opens under this test's own names. The controller is handed the channel through the probe,
    // since no start-up runs here that would do it.
    WebCmdsTest() : CommandTest(std::make_unique<controller_test::FakeFactory>(), {DEVT_WIFI, DEVT_COMM, DEVT_NET}) {
        webapi_set_name(shmName_.c_str());
        rtkmsg_set_paths(server_.c_str(), client_.c_str());
        web = CWebIntf::GetWebIntf();
        web->Open();
        probe.webIntf() = web;
        rtkmsg_cli_init();
    }
    // The base fixture is torn down after this body, so the probe's pointer is cleared before the
    // channel is deleted. A shared memory name outlives the process that made it, hence the
    // unlink.
    ~WebCmdsTest() override {
        probe.webIntf() = nullptr;
        rtkmsg_cli_close();
        delete CWebIntf::GetWebIntf();
        shm_unlink(shmName_.c_str());
    }

    // Takes the datagram by value, so the handler gets a writable buffer of its own and the
    // caller's record can be sent again. The tests read 0 as taken, which includes ignored, and -1
    // as refused.
    int Send(std::vector<char> datagram) {
        return probe.procWebCmd(0, datagram.data(), static_cast<int>(datagram.size()));
    }
    int Request(uint32_t id) { return Send(Datagram(id)); }
    // The record of the next datagram from the receiver, which must carry
    // the id and `size` bytes.
    std::vector<char> Answer(uint32_t id, size_t size) {
        // Far larger than the records asked for here, so an answer that is too long shows up as a
        // wrong size.
        std::vector<char> datagram(32768);
        const int got = rtkmsg_cli_recv(datagram.data(), static_cast<int>(datagram.size()));
        rtkmsg_hdr_t header{};
        EXPECT_EQ(static_cast<int>(sizeof header + size), got);
        // Without a whole header the range returned below would end before it begins. The checks
        // here are EXPECTs because a function that returns a value cannot use ASSERT, so callers
        // assert the size before they read fields.
        if (got < static_cast<int>(sizeof header)) {
            return {};
        }
        std::memcpy(&header, datagram.data(), sizeof header);
        EXPECT_EQ(WEB_MSG_MAGIC, header.magic);
        EXPECT_EQ(id, header.id);
        EXPECT_EQ(size, header.length);
        // Cut by the bytes received, not by the length the header claims, so a header that lies
        // cannot lead past the data.
        return {datagram.begin() + sizeof header, datagram.begin() + got};
    }
    // Nothing came from the receiver (the client's receive waits 1 s).
    bool NothingAnswered() {
        // A negative return counts as silence, so each passing check costs the full wait.
        char byte = 0;
        return rtkmsg_cli_recv(&byte, 1) < 0;
    }
    // Reads the file on disk under the sandbox root, so a test can tell what was saved from what
    // the controller only holds in memory.
    std::string ConfigFile() { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }
    // Looks at the queue without emptying it: messages of earlier sends in the same test are still
    // in the list.
    Lines Posted(int devt) { return probe.queuedMessageCommands(devt); }

    // Kept beside the probe's pointer so that a test can take the channel away from the controller
    // and give it back.
    CWebIntf* web = nullptr;

private:
    // Members are initialised in the order declared, so the directory has to stand before the two
    // paths built from it.
    testkit::TempDir dir_;
    const std::string server_ = (dir_ / "srv").string();
    const std::string client_ = (dir_ / "cli").string();
    // Shared memory names are not confined to the directory above; the process id keeps test
    // processes running side by side apart.
    const std::string shmName_ = "/rtkmem-webcmds-" + std::to_string(getpid());
};

TEST_F(WebCmdsTest, DatagramsFailingTheChecksAreRefused) {
    const wificfg_tag wifi{};
    struct Case {
        const char* name;
        std::vector<char> datagram;
    };
    // Each datagram breaks one rule. Where a reboot request carries the fault, wrongly taking it
    // would show in the run status. 0xFFFFFFF0 is 16 below 2^32: adding 24 to it in 32 bits gives
    // 8, which would pass a plain check against the datagram's size. The short Wi-Fi record
    // declares its true length, so only the comparison with the record's size can refuse it.
    const Case cases[] = {
        {"WrongMagic", Datagram(WEB_MSG_REBOOT, nullptr, 0, std::nullopt, 0xABCDEFDE)},
        {"ShorterThanTheHeader", std::vector<char>(23, 0)},
        {"PayloadBeyondTheDatagram", Datagram(WEB_MSG_REBOOT, nullptr, 0, 1)},
        {"LengthNearTheTop", Datagram(WEB_MSG_REBOOT, nullptr, 0, 0xFFFFFFF0U)},
        {"RecordOneByteShort", Datagram(WEB_MSG_WIFIINFO, &wifi, sizeof wifi - 1)},
        {"RequestWithoutRecord", Datagram(WEB_MSG_NTRIPCASTCFG)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(-1, Send(c.datagram)) << c.name;
    }
    // The length is one more than that of the datagram too short for a header, so it is the null
    // pointer that has to be refused.
    EXPECT_EQ(-1, probe.procWebCmd(0, nullptr, 24));
    // A reboot that got through would have set this to 2, as PowerActions shows.
    EXPECT_EQ(0, probe.runStatus());
    EXPECT_TRUE(Posted(DEVT_WIFI).empty());
    EXPECT_TRUE(Posted(DEVT_NET).empty());

    probe.webIntf() = nullptr;  // no web channel: every datagram is refused
    EXPECT_EQ(-1, Request(WEB_MSG_REQ_DEVINFO));
    EXPECT_EQ(-1, Request(WEB_MSG_REBOOT));
    EXPECT_EQ(0, probe.runStatus());
    // Ids without a handler are taken and ignored.
    probe.webIntf() = web;
    EXPECT_EQ(0, Request(WEB_MSG_REQ_BTINFO));
    EXPECT_TRUE(NothingAnswered());
}

// wlan0 as a TAP interface in a network namespace of this test process;
// where the machine refuses them, why in refusal().
class WlanNamespace {
public:
    // unshare() needs privileges that a build machine may withhold, so a failure is kept as text
    // for the test to report instead of failing it. The destructor does not undo the move: the
    // calling thread stays in the new namespace.
    WlanNamespace() {
        if (unshare(CLONE_NEWNET) != 0) {
            refusal_ = std::string("no network namespace here: ") + strerror(errno);
            return;
        }
        // The interface is not made persistent, so it lasts only while this descriptor is open;
        // that is why it is a member closed in the destructor.
        tap_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, "wlan0");
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        // When the open failed the ioctl is skipped, so errno still tells of the open in the
        // message below.
        if (tap_ < 0 || ioctl(tap_, TUNSETIFF, &ifr) != 0) {
            refusal_ = std::string("no TAP interface here: ") + strerror(errno);
        } else if (CUtil::SetIfaceAddress("wlan0", "10.9.0.1", "255.255.255.0", nullptr) != 0) {
            refusal_ = "wlan0 takes no address here";
        }
    }
    ~WlanNamespace() {
        if (tap_ >= 0) {
            close(tap_);
        }
    }
    // Empty once wlan0 is up with its address.
    const std::string& refusal() const { return refusal_; }

private:
    int tap_ = -1;
    std::string refusal_;
};

TEST_F(WebCmdsTest, WifiRequestAnswersTheControllersRecord) {
    WlanNamespace wlan;
    if (!wlan.refusal().empty()) {
        return testkit::SandboxRefused(wlan.refusal());
    }
    // The name and address here differ on purpose from those of the access point and of wlan0, so
    // the answer shows which source each field was taken from.
    wificfg_tag record{};
    record.mode = 2;
    record.auth = 1;
    record.dhcp = 1;
    Put(record.ssid, "old name");
    Put(record.password, "0123456789abcdef");  // the whole 16 bytes, no NUL
    Put(record.address, "10.1.1.1");
    probe.wifiCfg(record);
    EXPECT_EQ(0, Request(WEB_MSG_REQ_WIFIINFO));
    // The offsets are written out as numbers, not taken from wificfg_tag, so a shift in the layout
    // fails the test. Three 4-byte numbers come first, then the name at 12 (32 bytes), the
    // password at 44, the address at 60 and the netmask at 76 (16 bytes each). The 16 bytes at 92
    // are not compared, and from 108 to 160 the 52 bytes left must be zero.
    const std::vector<char> answer = Answer(WEB_MSG_WIFIINFO, 160);
    ASSERT_EQ(160U, answer.size());
    EXPECT_EQ(2U, At<uint32_t>(answer, 0));
    EXPECT_EQ(1U, At<uint32_t>(answer, 4));
    EXPECT_EQ(1U, At<uint32_t>(answer, 8));
    EXPECT_EQ(testkit::SandboxSsid(), TextAt(answer, 12, 32));  // the access point's own name
    EXPECT_EQ("0123456789abcdef", TextAt(answer, 44, 16));
    // wlan0's own addresses, not the record's.
    EXPECT_EQ("10.9.0.1", TextAt(answer, 60, 16));
    EXPECT_EQ("255.255.255.0", TextAt(answer, 76, 16));
    EXPECT_EQ(std::vector<char>(52, 0), std::vector<char>(answer.begin() + 108, answer.end()));
}

TEST_F(WebCmdsTest, DeviceConfigurationRequestAnswersTheLinkOfTheMode) {
    Configure({{"BASE_FMT", "4"},
               {"BASE_FIX", "1"},
               {"REF_LAT", "31.5"},
               {"REF_LON", "121.25"},
               {"REF_ALT", "12.5"},
               {"CORS_BADDR", "caster.example"},
               {"CORS_BPORT", "2101"},
               {"CORS_BMOUNT", "MOUNT1"}});
    probe.workMode() = WORK_MODE_BASE;
    probe.baseLink() = LINK_CORS;
    EXPECT_EQ(0, Request(WEB_MSG_REQ_DEVCFG));
    // The common part fills the first 40 bytes: four numbers, then latitude, longitude and height
    // as doubles at 16, 24 and 32. What follows depends on the link. For this one it is the port
    // at 40, the address at 44 (128 bytes) and the mount point at 172 (32 bytes), which leaves 68
    // zero bytes up to 272.
    std::vector<char> answer = Answer(WEB_MSG_DEVCFG, 272);
    ASSERT_EQ(272U, answer.size());
    EXPECT_EQ(1U, At<uint32_t>(answer, 0));
    EXPECT_EQ(3U, At<uint32_t>(answer, 4));
    EXPECT_EQ(4U, At<uint32_t>(answer, 8));
    EXPECT_EQ(1U, At<uint32_t>(answer, 12));
    EXPECT_EQ(31.5, At<double>(answer, 16));
    EXPECT_EQ(121.25, At<double>(answer, 24));
    EXPECT_EQ(12.5, At<double>(answer, 32));
    EXPECT_EQ(2101U, At<uint32_t>(answer, 40));
    EXPECT_EQ("caster.example", TextAt(answer, 44, 128));
    EXPECT_EQ("MOUNT1", TextAt(answer, 172, 32));
    EXPECT_EQ(std::vector<char>(68, 0), std::vector<char>(answer.begin() + 204, answer.end()));

    // A rover on the radio: the base-only fields stay 0, the frequency is
    // the radio's own for the channel.
    class ChannelRadio : public CRadio {
    public:
        double MinFreq() override { return 410.0; }
        double MaxFreq() override { return 470.0; }
        // Channel 3 gives 443.0, a value that neither the settings nor the two limits contain, so
        // the answer can only have it from this call.
        double GetFreqByChan(int channel) override { return 440.0 + channel; }
    } radio;
    probe.radio() = &radio;
    probe.radioModule() = 4;
    Configure({{"RADIO_RPROT", "2"},
               {"RADIO_RBAUD", "19200"},
               {"RADIO_RCHAN", "3"},
               {"RADIO_FEC", "1"},
               {"RADIO_BPOWER", "2"},
               {"CALLSIGN_ID", "BASE1"}});
    probe.workMode() = WORK_MODE_ROVER;
    probe.roverLink() = LINK_RADIO;
    EXPECT_EQ(0, Request(WEB_MSG_REQ_DEVCFG));
    answer = Answer(WEB_MSG_DEVCFG, 272);
    ASSERT_EQ(272U, answer.size());
    // In order: mode, link, format, fix, then the radio module and protocol at 40 and 44, where
    // the network link had its port and address. BASE_FMT and BASE_FIX are still set from the
    // first half, so the two zeros show that a rover's answer leaves them out. The same goes for
    // RADIO_BPOWER and CALLSIGN_ID below.
    EXPECT_EQ((std::array<uint32_t, 6>{2, 1, 0, 0, 4, 2}),
              (std::array<uint32_t, 6>{At<uint32_t>(answer, 0), At<uint32_t>(answer, 4), At<uint32_t>(answer, 8),
                                       At<uint32_t>(answer, 12), At<uint32_t>(answer, 40), At<uint32_t>(answer, 44)}));
    EXPECT_EQ(19200U, At<uint32_t>(answer, 48));
    EXPECT_EQ(3U, At<uint32_t>(answer, 52));
    EXPECT_EQ(0U, At<uint32_t>(answer, 60));  // power: base only
    EXPECT_EQ(1U, At<uint32_t>(answer, 68));
    EXPECT_EQ("", TextAt(answer, 72, 16));  // call sign: base only
    EXPECT_EQ(443.0, At<double>(answer, 88));
    EXPECT_EQ(410.0, At<double>(answer, 96));
    EXPECT_EQ(470.0, At<double>(answer, 104));
}

TEST_F(WebCmdsTest, StaticRecordingRequestNamesTheDeviceWithoutStationId) {
    Configure({{"STATIC_MODE", "2"},
               {"STATIC_RNXFMT", "4"},
               {"STATIC_KVNFMT", "1"},
               {"ANTH_TYPE", "1"},
               {"MASK_ELEV", "15"},
               {"RECORD_TIME", "0060"},
               {"ANT_HEIGHT", "1.5"},
               {"STATIC_FREQ", "5"}});
    // With the station id emptied, the text at 48 has to come from the device id.
    probe.rtkCfg()->PutCfg(CRtkCfg::GetCfgID("STATION_ID"), std::string());
    probe.rtkCfg()->UpdateCache();
    EXPECT_EQ(0, Request(WEB_MSG_REQ_SRECDCFG));
    const std::vector<char> answer = Answer(WEB_MSG_SRECDCFG, 80);
    ASSERT_EQ(80U, answer.size());
    // RECORD_TIME is the text "0060" and must be read as decimal 60; taken as octal for its
    // leading zeros it would give 48.
    EXPECT_EQ((std::array<int32_t, 6>{2, 4, 1, 1, 15, 60}),
              (std::array<int32_t, 6>{At<int32_t>(answer, 0), At<int32_t>(answer, 4), At<int32_t>(answer, 8),
                                      At<int32_t>(answer, 12), At<int32_t>(answer, 16), At<int32_t>(answer, 20)}));
    EXPECT_EQ(0, At<int64_t>(answer, 24));  // no recorder
    EXPECT_EQ(0, At<int64_t>(answer, 32));
    EXPECT_EQ(1.5F, At<float>(answer, 40));
    EXPECT_EQ(5.0F, At<float>(answer, 44));
    EXPECT_EQ(probe.deviceInfo().load()->GetDeviceID(), TextAt(answer, 48, 32));
}

TEST_F(WebCmdsTest, CasterRequestAnswersZerosWhileTheCasterIsOff) {
    // The stored settings say on, with a port, yet zeros are expected: the answer describes the
    // caster that runs, not the one configured.
    Configure({{"NTRIPCAST_ON", "1"}, {"NTRIPCAST_PORT", "2101"}});
    EXPECT_EQ(0, Request(WEB_MSG_REQ_NTRIPCASTCFG));
    EXPECT_EQ(std::vector<char>(104, 0), Answer(WEB_MSG_NTRIPCASTCFG, 104));

    // On: the caster's own settings, open whether or not it listens yet.
    const auto caster = std::make_shared<CNetServer>("lo", 2105, CONNID_NTRIP_CAST);
    caster->SetNtripCast("MOUNT2", "user2", "pass2");
    probe.ntripCaster().store(caster);
    probe.outNtripCast() = 1;
    EXPECT_EQ(0, Request(WEB_MSG_REQ_NTRIPCASTCFG));
    const std::vector<char> answer = Answer(WEB_MSG_NTRIPCASTCFG, 104);
    ASSERT_EQ(104U, answer.size());
    EXPECT_EQ(1U, At<uint32_t>(answer, 0));
    EXPECT_EQ(2105U, At<uint32_t>(answer, 4));
    EXPECT_EQ("MOUNT2", TextAt(answer, 8, 32));
    EXPECT_EQ("user2", TextAt(answer, 40, 32));
    EXPECT_EQ("pass2", TextAt(answer, 72, 32));
}

TEST_F(WebCmdsTest, DeviceAndSatelliteRequestsPublishTheControllersRecords) {
    EXPECT_EQ(0, Request(WEB_MSG_REQ_DEVINFO));
    // Taken after the request and compared byte for byte, so the answer has to equal the record
    // the controller holds once it has answered.
    const devinfo_tag info = probe.devInfoRec();
    const std::vector<char> answer = Answer(WEB_MSG_DEVINFO, sizeof info);
    ASSERT_EQ(sizeof info, answer.size());
    EXPECT_EQ(0, std::memcmp(&info, answer.data(), sizeof info));

    svinfo_tag satellites{};
    // One value each in two constellations; the whole block is compared below, so the zeros around
    // them count too.
    satellites.gps.count = 7;
    satellites.bds.sat[3].elevation = 42.5;
    probe.satTables(satellites);
    EXPECT_EQ(0, Request(WEB_MSG_REQ_SVINFO));
    svinfo_tag published{};
    webapi_read(WEBAPI_SVINFO, &published, sizeof published);
    EXPECT_EQ(0, std::memcmp(&satellites, &published, sizeof published));
    EXPECT_TRUE(NothingAnswered());  // the satellites go through the shared block only
}

// A complete station record with the name left to the caller. A name of 32 bytes fills its field,
// so the record then holds no NUL between name and password.
wificfg_tag StationRecord(const std::string& ssid) {
    wificfg_tag record{};
    record.mode = 1;
    record.auth = 1;
    Put(record.ssid, ssid);
    Put(record.password, "secret-pass");
    Put(record.address, "10.9.0.7");
    Put(record.netmask, "255.255.0.0");
    Put(record.broadcast, "10.9.255.255");
    return record;
}

TEST_F(WebCmdsTest, WifiRecordsAreStoredAndApplied) {
    // `mode` is the mode expected afterwards, which may differ from the one in the record;
    // `stored` lists the settings to look up by key.
    struct Case {
        const char* name;
        wificfg_tag record;
        int mode;
        std::vector<std::pair<const char*, std::string>> stored;
    };
    wificfg_tag ap{};
    ap.mode = 2;
    ap.auth = 1;
    Put(ap.password, "ap-pass-1");
    wificfg_tag off{};
    // Neither station (1) nor access point (2): the record is taken, and 0 is what must be stored.
    off.mode = 7;
    const std::string fullSsid(32, 'S');  // fills the field, no NUL
    const Case cases[] = {
        {"Station", StationRecord("field-net"), 1, {{"WIFI_SSIDSTA", "field-net"}, {"WIFI_PASSWDSTA", "secret-pass"}}},
        {"StationFullSsid", StationRecord(fullSsid), 1, {{"WIFI_SSIDSTA", fullSsid}}},
        {"AccessPoint", ap, 2, {{"WIFI_AUTHAP", "1"}, {"WIFI_PASSWDAP", "ap-pass-1"}}},
        {"Off", off, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back before each case. Left at 1 by the first station record, it could send the
        // second down the path that only changes the address and posts nothing, and an old value
        // could pass for a new one.
        probe.wifiMode() = 0;
        EXPECT_EQ(0, Send(Datagram(WEB_MSG_WIFIINFO, c.record)));
        EXPECT_EQ(c.mode, probe.wifiMode());
        EXPECT_EQ(static_cast<uint32_t>(c.mode), probe.wifiCfg().mode);
        EXPECT_EQ(c.mode, probe.rtkCfg()->WIFI_MODE);
        EXPECT_NE(std::string::npos, ConfigFile().find("WIFI_MODE=" + std::to_string(c.mode)));
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(value, probe.rtkCfg()->GetCfg(key)) << key;
        }
        const Lines posted = Posted(DEVT_WIFI);
        // The queue is not emptied between the cases, so the case at index 3 must find four
        // messages, its own the last.
        EXPECT_EQ(static_cast<size_t>(&c - cases) + 1, posted.size());
        EXPECT_EQ("4/8", posted.back());  // WIFI_CMD_APPLY
    }
    // The access point and off records came after this name and carried none, so they must have
    // left the station's name alone. The length is given because 32 characters leave no room for a
    // NUL.
    EXPECT_EQ(fullSsid, std::string(probe.wifiCfg().ssid, 32));
}

TEST_F(WebCmdsTest, RefusedWifiRecordsStoreNothing) {
    const std::string before = ConfigFile();
    // Set to a mode that the records do not ask for, so a switch made before the refusal would
    // show.
    probe.wifiMode() = 2;
    // The settings file holds one KEY=value to a line, so a line feed inside a value would break
    // it in two.
    wificfg_tag lineFeed = StationRecord("net\nwork");
    wificfg_tag badAddress = StationRecord("field-net");
    Put(badAddress.address, "10.0.0.1\r");
    for (const wificfg_tag& record : {lineFeed, badAddress}) {
        EXPECT_EQ(-1, Send(Datagram(WEB_MSG_WIFIINFO, record)));
    }
    EXPECT_EQ(before, ConfigFile());
    EXPECT_EQ(2, probe.wifiMode());
    EXPECT_TRUE(Posted(DEVT_WIFI).empty());
}

TEST_F(WebCmdsTest, AStationOnItsNetworkOnlyChangesItsAddress) {
    WlanNamespace wlan;
    if (!wlan.refusal().empty()) {
        return testkit::SandboxRefused(wlan.refusal());
    }
    probe.wifiMode() = 1;
    wificfg_tag record = StationRecord("field-net");
    // A broadcast that cannot be parsed must not keep the address itself from being set.
    Put(record.broadcast, "not-an-address");
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_WIFIINFO, record)));
    EXPECT_EQ("10.9.0.7", CUtil::GetIfaceAddress("wlan0"));
    EXPECT_TRUE(Posted(DEVT_WIFI).empty());  // no restart of the wireless
    EXPECT_EQ("field-net", probe.rtkCfg()->GetCfg("WIFI_SSIDSTA"));

    // An address that is not IPv4 is left as it is.
    Put(record.address, "wlan-host\0\0\0\0\0\0");
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_WIFIINFO, record)));
    EXPECT_EQ("10.9.0.7", CUtil::GetIfaceAddress("wlan0"));
}

// All fields not named here are zero. As the tests use them, the modes are 1 for base, 2 for rover
// and 3 for single, and the links 1 for radio, 2 for the KVNNET settings, 3 for CORS, 4 for serial
// and 5 for TCP.
devcfg_tag DeviceRecord(uint32_t mode, uint32_t link) {
    devcfg_tag record{};
    record.workMode = mode;
    record.link = link;
    return record;
}

TEST_F(WebCmdsTest, DeviceConfigurationIsStoredThenTheModeSwitches) {
    devcfg_tag single = DeviceRecord(3, 5);
    // A link and an address the single mode has no use for; the file must not pick them up.
    Put(single.net.address, "10.3.3.3");
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_DEVCFG, single)));
    EXPECT_EQ(3, probe.rtkCfg()->WORK_MODE);
    using Command = std::pair<int, int>;
    EXPECT_EQ((std::vector<Command>{{CMD_SYS, SYS_CMD_SINGLE_MODE}}), probe.queuedCommands());
    EXPECT_EQ(std::string::npos, ConfigFile().find("10.3.3.3"));  // no link part in single mode

    // A rover on the maker's network without an address keeps the stored one.
    Configure({{"KVNNET_RADDR", "caster.example"}, {"KVNNET_RPORT", "2201"}});
    devcfg_tag rover = DeviceRecord(2, 2);
    // A port without an address must not be stored either: 2201 stays, so address and port are
    // kept or replaced as a pair.
    rover.net.port = 9999;
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_DEVCFG, rover)));
    EXPECT_EQ(2U, probe.rtkCfg()->ROVER_LINK);
    EXPECT_EQ("caster.example", probe.rtkCfg()->KVNNET_RADDR.Get());
    EXPECT_EQ(2201, probe.rtkCfg()->KVNNET_RPORT);
    EXPECT_EQ(2, probe.rtkCfg()->WORK_MODE);
    // The command of the single mode is still queued before this one, hence back().
    EXPECT_EQ((Command{CMD_SYS, SYS_CMD_ROVER_MODE}), probe.queuedCommands().back());

    // A base radio: the free frequency only with channel 255.
    Configure({{"RADIO_BFREQ", "420"}});
    devcfg_tag radio = DeviceRecord(1, 1);
    radio.radio.protocol = 4;
    radio.radio.airBaud = 9600;
    // With channel 7 the 455.5 below must be ignored and RADIO_BFREQ stay at 420; the same record
    // with channel 255 then stores it.
    radio.radio.channel = 7;
    radio.radio.power = 1;
    radio.radio.frequency = 455.5;
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_DEVCFG, radio)));
    EXPECT_EQ(7, probe.rtkCfg()->RADIO_BCHAN);
    EXPECT_EQ(420.0, probe.rtkCfg()->RADIO_BFREQ);
    radio.radio.channel = 255;
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_DEVCFG, radio)));
    EXPECT_EQ(455.5, probe.rtkCfg()->RADIO_BFREQ);
    EXPECT_EQ(1, probe.rtkCfg()->RADIO_BPOWER);
    EXPECT_EQ(1U, probe.rtkCfg()->BASE_LINK);

    // An address the store cannot take refuses the whole record.
    const std::string before = ConfigFile();
    devcfg_tag bad = DeviceRecord(1, 5);
    // Written out as it stands, this text would put X=1 on a line of its own in the settings file.
    Put(bad.net.address, "10.0.0.1\nX=1");
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_DEVCFG, bad)));
    EXPECT_EQ(before, ConfigFile());
}

TEST_F(WebCmdsTest, StaticRecordingRecordsAreStoredAndTheRecordingPosted) {
    srecdcfg_tag record{};
    record.mode = 3;  // no such mode: ignored
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_SRECDCFG, record)));
    EXPECT_TRUE(Posted(DEVT_COMM).empty());

    record.mode = 1;
    record.rinexFormat = 4;
    record.nativeFormat = 1;
    record.antennaHeightType = 2;
    record.duration = 90;
    // 1.25 and 2.0 are exact in binary, so they come through the change from float to double
    // unaltered and can be compared with EXPECT_EQ.
    record.antennaHeight = 1.25F;
    record.rate = 2.0F;
    Put(record.stationId, "PT01");
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_SRECDCFG, record)));
    // A reference to the live settings, so the checks after the later sends see what those have
    // stored.
    CRtkCfg& cfg = *probe.rtkCfg();
    EXPECT_EQ(1, cfg.STATIC_MODE);
    EXPECT_EQ(4, cfg.STATIC_RNXFMT);
    EXPECT_EQ(1, cfg.STATIC_KVNFMT);
    EXPECT_EQ(2, cfg.ANTH_TYPE);
    // Kept as text and without padding, although a padded "0060" is read as well.
    EXPECT_EQ("90", cfg.RECORD_TIME.Get());
    EXPECT_EQ(1.25, cfg.ANT_HEIGHT);
    EXPECT_EQ(2.0, cfg.STATIC_FREQ);
    EXPECT_EQ("PT01", cfg.STATION_ID.Get());
    EXPECT_EQ((Lines{"9/6"}), Posted(DEVT_COMM));  // SYS_CMD_STATIC_RECD

    // A station name with a control byte is refused; one with a blank is a
    // name as any other.
    Put(record.stationId, "P\tT");
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_SRECDCFG, record)));
    EXPECT_EQ("PT01", cfg.STATION_ID.Get());
    Put(record.stationId, "BASE 01");
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_SRECDCFG, record)));
    EXPECT_EQ("BASE%2001", cfg.STATION_ID.Get()) << "as the file keeps it";
}

TEST_F(WebCmdsTest, CasterRecordIsStoredAndTheCasterSwitched) {
    ntripcastcfg_tag record{};
    record.open = 1;
    record.port = 2102;
    Put(record.mountPoint, "RTCM3");
    Put(record.user, "surveyor");
    Put(record.password, "caster-secret");
    // The capture has to begin before the record is sent, because the line looked for is written
    // while it is handled.
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_NTRIPCASTCFG, record)));
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("on/off->ON, port->2102, mountpnt->RTCM3"));
    // The password belongs in the settings file, checked below, but must not appear in the log.
    EXPECT_EQ(std::string::npos, log.find("caster-secret"));
    const std::string file = ConfigFile();
    for (const char* line : {"NTRIPCAST_ON=1", "NTRIPCAST_PORT=2102", "NTRIPCAST_MNTPNT=RTCM3",
                             "NTRIPCAST_UNAME=surveyor", "NTRIPCAST_PASSWD=caster-secret"}) {
        EXPECT_NE(std::string::npos, file.find(line)) << line;
    }
    // The messages themselves are fetched here, not their short text from Posted(), because the
    // source of the command is checked too.
    const auto posted = probe.msgQueueItems(DEVT_NET);
    ASSERT_EQ(1U, posted.size());
    const auto command = std::dynamic_pointer_cast<CCmdMsg>(posted[0]);
    ASSERT_NE(nullptr, command);
    EXPECT_EQ(CMD_SYS, command->CmdId());
    EXPECT_EQ(SYS_CMD_NTRIP_CAST, command->SubId());
    EXPECT_EQ(17, command->MsgSrc());
}

// A record whose settings cannot be saved (a directory where the
// temporary file of rtk.conf goes, as a full disk would) is not applied:
// nothing of it is stored, switched or posted.
TEST_F(WebCmdsTest, ARecordWhoseSettingsAreNotSavedIsNotApplied) {
    // A directory under the temporary file's name makes opening it for writing fail even for root,
    // which taking away write permission would not.
    std::filesystem::create_directory(root.at("/data/misc/korvan/rtk.conf.tmp"));
    const std::string before = ConfigFile();
    // Taken before the sends, because the access point record would change it to 2 if it were
    // applied.
    const int wifiMode = probe.wifiMode();
    wificfg_tag wifi{};
    wifi.mode = 2;
    wifi.auth = 1;
    Put(wifi.password, "ap-secret");
    devcfg_tag base = DeviceRecord(1, 5);
    base.refLatitude = 31.5;
    Put(base.net.address, "192.0.2.9");
    srecdcfg_tag recording{};
    recording.mode = 1;
    ntripcastcfg_tag caster{};
    caster.open = 1;
    caster.port = 2102;
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_WIFIINFO, wifi)));
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_DEVCFG, base)));
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_SRECDCFG, recording)));
    EXPECT_EQ(-1, Send(Datagram(WEB_MSG_NTRIPCASTCFG, caster)));
    EXPECT_NE(std::string::npos, console.Take().find("Web record not saved: NTRIP caster"));

    EXPECT_EQ(before, ConfigFile());
    // The records asked for other values in each of these: mode 1, latitude 31.5, recording 1 and
    // caster on. Memory, not just the file, has to keep the old ones.
    const CRtkCfg& cfg = *probe.rtkCfg();
    EXPECT_EQ(3, cfg.WORK_MODE);
    EXPECT_EQ(0.0, cfg.REF_LAT);
    EXPECT_EQ(0, cfg.STATIC_MODE);
    EXPECT_EQ(0U, cfg.NTRIPCAST_ON);
    EXPECT_EQ(wifiMode, probe.wifiMode());
    EXPECT_TRUE(probe.queuedCommands().empty()) << "no switch of the work mode";
    for (const int devt : {DEVT_WIFI, DEVT_COMM, DEVT_NET}) {
        EXPECT_TRUE(Posted(devt).empty()) << devt;
    }
}

// A record's numbers are held to the rules of the commands that store the
// same settings: a caster's port in 16 bits, and for a caster that is on, free of
// the receiver's own servers and of the TCP cast server; a finite position
// and antenna height; a baud rate the serial port can set, or 0 for its
// default.
TEST_F(WebCmdsTest, RecordsWithNumbersTheCommandsRefuseStoreNothing) {
    // Makes 9000 a port in use by the settings alone, so the third caster below collides with the
    // configured TCP cast server.
    Configure({{"TCPCAST_ON", "1"}, {"TCPCAST_PORT", "9000"}});
    std::vector<std::vector<char>> refused;
    // 70000 does not fit in 16 bits; cut down to them it would be 4464, a port none of the other
    // rules here speak against, so the range has to be checked before any cut.
    for (const uint32_t port : {8777U, 8776U, 9000U, 70000U}) {
        ntripcastcfg_tag caster{};
        caster.open = 1;
        caster.port = port;
        refused.push_back(Datagram(WEB_MSG_NTRIPCASTCFG, caster));
    }
    devcfg_tag base = DeviceRecord(1, 5);
    base.refLatitude = std::numeric_limits<double>::quiet_NaN();
    // A usable address and port, so that the latitude alone can be the reason for the refusal.
    Put(base.net.address, "10.0.0.1");
    base.net.port = 9001;
    refused.push_back(Datagram(WEB_MSG_DEVCFG, base));
    devcfg_tag serial = DeviceRecord(1, 4);
    serial.serial.baud = 12345;
    refused.push_back(Datagram(WEB_MSG_DEVCFG, serial));
    srecdcfg_tag recording{};
    recording.mode = 1;
    recording.antennaHeight = std::numeric_limits<float>::infinity();
    refused.push_back(Datagram(WEB_MSG_SRECDCFG, recording));

    // Read after Configure(), which changes the settings itself, and before the first refused
    // record.
    const std::string before = ConfigFile();
    for (std::vector<char>& datagram : refused) {
        EXPECT_EQ(-1, Send(std::move(datagram)));
    }
    EXPECT_EQ(before, ConfigFile());
    EXPECT_TRUE(probe.queuedCommands().empty()) << "no mode switch";
    EXPECT_TRUE(Posted(DEVT_NET).empty());
    EXPECT_TRUE(Posted(DEVT_COMM).empty());

    ntripcastcfg_tag off{};
    off.port = 8777;
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_NTRIPCASTCFG, off))) << "a caster that is off may name any port";
    // Only the baud rate differs from the record refused above, which pins that refusal on the
    // 12345.
    serial.serial.baud = 0;
    EXPECT_EQ(0, Send(Datagram(WEB_MSG_DEVCFG, serial)));
    EXPECT_EQ(0U, probe.rtkCfg()->RTKOUT_BAUD) << "the serial start takes it as 115200";
}

// A network link's server port is the low 16 bits of its field, whatever
// the upper bits hold; the port rules hold for that port.
TEST_F(WebCmdsTest, ADeviceRecordsServerPortIsTheLowSixteenBitsOfItsField) {
    // `portKey` names the setting that the mode and link lead to: an R port for a rover, a B port
    // for a base.
    struct Case {
        uint32_t mode, link;
        const char* address;
        uint32_t port;
        const char* portKey;
        const char* stored;  // null: the record is refused
    };
    // The field of the third case holds 65536 + 2101 = 67637 and must be stored as 2101, not
    // refused as too large. The last one comes down to 8777 on the loopback address, one of the
    // receiver's own ports, so the rule is applied to the cut value.
    const Case cases[] = {
        {2, 5, "10.0.0.1", 0xABCD0000U | 9001U, "TCP_RPORT", "9001"},
        {1, 2, "10.0.0.2", 0xFFFF0000U | 2103U, "KVNNET_BPORT", "2103"},
        {2, 3, "caster.example", 0x00010000U | 2101U, "CORS_RPORT", "2101"},
        {2, 5, "127.0.0.1", 0x12340000U | 8777U, "TCP_RPORT", nullptr},
    };
    for (const Case& c : cases) {
        devcfg_tag record = DeviceRecord(c.mode, c.link);
        Put(record.net.address, c.address);
        record.net.port = c.port;
        const std::string before = ConfigFile();
        EXPECT_EQ(c.stored != nullptr ? 0 : -1, Send(Datagram(WEB_MSG_DEVCFG, record))) << c.portKey << " " << c.port;
        if (c.stored != nullptr) {
            EXPECT_EQ(c.stored, probe.rtkCfg()->GetCfg(c.portKey)) << c.port;
        } else {
            EXPECT_EQ(before, ConfigFile()) << c.port;
        }
    }
}

TEST_F(WebCmdsTest, PowerActions) {
    // The display writes into the fixture's journal, which is where its events are read back.
    auto display = std::make_shared<controller_test::FakeMainUI>(journal);
    probe.mainUI().store(display);
    EXPECT_EQ(0, Request(WEB_MSG_POWEROFF));
    EXPECT_EQ(1, probe.runStatus());
    EXPECT_EQ(0, Request(WEB_MSG_REBOOT));
    EXPECT_EQ(2, probe.runStatus());
    // Power-off and reboot show the same event, so only the run status, 1 or 2, tells them apart.
    EXPECT_EQ((Lines{"display event 1003", "display event 1003"}), journal->EntriesStartingWith("display event"));

    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Request(WEB_MSG_RESET));  // the reset itself is the local devices' own
    EXPECT_NE(std::string::npos, console.Take().find("Reset device..."));
    EXPECT_EQ(4, probe.runStatus());
}

// Start-up opens no web channel and no worker serves its device type: a
// datagram the channel would hand on goes nowhere.
class DormantWebTest : public ::testing::Test {
protected:
    // Counts how often the controller asks for a web channel and hands it none, so even a single
    // call at start-up shows.
    class CountingFactory : public controller_test::FakeFactory {
    public:
        explicit CountingFactory(std::atomic<int>& asked) : asked_(asked) {}
        CWebIntf* GetWebIntf() override {
            ++asked_;
            return nullptr;
        }

    private:
        std::atomic<int>& asked_;
    };

    // Runs after the controller is constructed, since that is a member, but before the test calls
    // Init(), so start-up finds the sandbox filled.
    DormantWebTest() { testkit::BuildSandboxRoot(root.path()); }

    // The order of the members matters: the factory inside the controller refers to `asked`, and
    // the probe to the controller. Each is declared after what it needs and so is destroyed before
    // it.
    testkit::SysRoot root;
    std::atomic<int> asked{0};
    CKorvanRTK controller{std::make_unique<CountingFactory>(asked)};
    ControllerProbe probe{controller};
};

TEST_F(DormantWebTest, ARunningControllerOpensNoWebChannelAndDropsWebCommands) {
    controller.Init();
    controller.Start(0);
    EXPECT_EQ(0, asked.load());
    EXPECT_EQ(nullptr, probe.webIntf().load());
    // The device type is still in the map, only without a thread of its own to empty a queue.
    const auto entry = probe.threadNameMap().find(DEVT_WEB);
    ASSERT_NE(probe.threadNameMap().end(), entry);
    EXPECT_FALSE(entry->second.ownThread);

    // A reboot, because carrying it out would leave a mark in the run status. The vector must
    // outlive the direct command below, which points into it.
    std::vector<char> reboot = Datagram(WEB_MSG_REBOOT);
    controller.SendMsg(
        std::make_shared<CCmdMsg>(CMD_WEB, 0, reboot.data(), static_cast<int>(reboot.size()), DEVT_WEB, 0));
    // The message must be dropped at once: with no worker for this type, whatever was queued would
    // stay there.
    EXPECT_EQ(0U, probe.msgQueueSize(DEVT_WEB));
    // The second way in, past the queue: here the caller gets the refusal as a return value, while
    // the posted message vanished without one.
    Cmd_t direct{CMD_WEB, 0, 0, static_cast<int>(reboot.size()), reboot.data()};
    EXPECT_EQ(-1, controller.SendCmd(&direct));
    EXPECT_EQ(0, probe.runStatus());
    // The controller was really started, so it is stopped before its devices are cleaned up and
    // the members go.
    controller.Stop();
    controller.CleanupAllDevices();
}

}  // namespace
