#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netdb.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "iobase/cutil.h"
#include "taskkit/unique_fd.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_required.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using aht::UniqueFd;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::SysRoot;
using testkit::TempDir;
using testkit::WriteFile;

namespace {

// Copied with strcpy into ifr_name, which holds 16 bytes with the terminator, so the name may have
// at most 15 characters.
constexpr const char* kTap = "rxtap0";

TEST(CUtilNet, LoopbackAddressAndHardwareAddress) {
    EXPECT_EQ("127.0.0.1", CUtil::GetIfaceAddress("lo"));
    char raw[8];
    // Loopback's hardware address is all zeros, so a nonzero fill is needed to tell written bytes
    // from untouched ones. The two bytes beyond the six of the address reveal an overrun.
    std::memset(raw, 0x5A, sizeof raw);
    EXPECT_EQ("00:00:00:00:00:00", CUtil::GetIfaceMAC("lo", raw));
    EXPECT_EQ(std::string(6, '\0'), std::string(raw, 6));
    EXPECT_EQ('\x5A', raw[6]) << "only the address bytes are written";

    std::memset(raw, 0x5A, sizeof raw);
    EXPECT_EQ("", CUtil::GetIfaceAddress("rxnosuch0"));
    EXPECT_EQ("", CUtil::GetIfaceMAC("rxnosuch0", raw));
    EXPECT_EQ(std::string(8, '\x5A'), std::string(raw, 8));
    EXPECT_EQ("", CUtil::GetIfaceAddress(nullptr));
}

TEST(CUtilNet, NetifInfoOfLoopback) {
    char host[NI_MAXHOST] = "unset";
    char netmask[NI_MAXHOST] = "unset";
    // A null output is skipped, and a family of -1 still yields the IPv4 address and mask.
    EXPECT_EQ(0, CUtil::GetNetifInfo("lo", host, netmask, nullptr, -1));
    EXPECT_STREQ("127.0.0.1", host);
    EXPECT_STREQ("255.0.0.0", netmask);

    char untouched[NI_MAXHOST] = "unset";
    // An unknown interface is not an error here: the result is 0 and the buffer keeps its text, so
    // a caller must preset the buffer to notice.
    EXPECT_EQ(0, CUtil::GetNetifInfo("rxnosuch0", untouched, nullptr, nullptr, AF_INET));
    EXPECT_STREQ("unset", untouched);
}

TEST(CUtilNet, PrintNetInfoListsTheInterfaces) {
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, CUtil::PrintNetInfo(nullptr));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("lo==>")) << log;
    EXPECT_EQ(std::string::npos, log.find("lo==>address")) << "loopback settings are not listed";
}

TEST(CUtilNet, ServerAddressOfLocalNames) {
    EXPECT_EQ("127.0.0.1", CUtil::GetServerAddress("localhost"));
    EXPECT_EQ("127.0.0.1", CUtil::GetServerAddress("127.0.0.1"));
    EXPECT_EQ("", CUtil::GetServerAddress(""));
    EXPECT_EQ("", CUtil::GetServerAddress(nullptr));
}

TEST(CUtilNet, BluetoothAddressIsEmptyWithoutAnAdapter) {
    EXPECT_EQ("", CUtil::GetBluetoothMAC("hci99"));
    // These names are tried only where hci0 is absent, because a machine with an adapter could
    // return a real address.
    if (!fs::exists("/sys/class/bluetooth/hci0")) {
        for (const char* dev : {"hci0", "bt", static_cast<const char*>(nullptr)}) {
            EXPECT_EQ("", CUtil::GetBluetoothMAC(dev)) << (dev != nullptr ? dev : "(null)");
        }
    }
}

// ---- Wi-Fi ----

// Fake iwgetid and iw first on PATH: each prints a set text and records its
// arguments, one per line, beside itself.
class WifiSsidTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = getenv("PATH");
        // The fake directory goes first so that its programs win, but the rest of PATH must
        // remain: the fake scripts themselves need to find cat.
        setenv("PATH", (bin.path().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    }
    void FakeProgram(const std::string& name, const std::string& output) {
        WriteFile(bin / (name + ".out"), output);
        // The shell's printf repeats its format for each argument, giving one line apiece. $0 is
        // the path the script was started by, which puts the .args file next to it.
        WriteFile(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat \"$0.out\"\n");
        // Without the execute permission the PATH search would pass over the fake.
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    std::string ArgumentsOf(const std::string& name) { return ReadFile(bin / (name + ".args")); }

    TempDir bin;
};

TEST_F(WifiSsidTest, FromIwgetidElseFromIw) {
    // A blank line from iwgetid counts as no answer and leads on to iw. From iw the first ssid
    // line wins, with the surrounding blanks and the carriage return trimmed but inner spaces
    // kept, as in "Office Net".
    const struct {
        std::string iwgetid;
        std::string iw;
        std::string ssid;
    } cases[] = {
        {"HomeNet\n", "", "HomeNet"},
        {"No line end", "", "No line end"},
        {"\n", "phy#0\n\tInterface wlan0\n\t\tssid  Office Net \r\n", "Office Net"},
        {"", "\t\tssid Lab\n\t\tssid Second\n", "Lab"},
        {"", "phy#0\n\tInterface wlan0\n", ""},
    };
    for (const auto& c : cases) {
        // Both programs are rewritten for each case, so no output carries over from the one
        // before.
        FakeProgram("iwgetid", c.iwgetid);
        FakeProgram("iw", c.iw);
        EXPECT_EQ(c.ssid, CUtil::GetWifiSSID("wlan0")) << c.iwgetid << "|" << c.iw;
        EXPECT_EQ("-r\nwlan0\n", ArgumentsOf("iwgetid"));
    }
    // iw gets no interface name, only "dev".
    EXPECT_EQ("dev\n", ArgumentsOf("iw"));
}

TEST_F(WifiSsidTest, RefusesInterfaceNamesThatAreNotPlain) {
    FakeProgram("iwgetid", "HomeNet\n");
    FakeProgram("iw", "\tssid HomeNet\n");
    // Shell syntax, blanks, path parts and leading dashes are refused, as is "wlan0-0123456789",
    // whose 16 characters are one more than Linux allows.
    for (const char* name : {"wlan0; reboot", "$(id)", "wlan 0", "", "wlan0-0123456789", "../x", "-r", "--help",
                             static_cast<const char*>(nullptr)}) {
        EXPECT_EQ("", CUtil::GetWifiSSID(name)) << (name != nullptr ? name : "(null)");
    }
    // An empty result alone could also come from a failed lookup; the absent argument file shows
    // that iwgetid was not even started. This has to precede the valid call below, which creates
    // that file.
    EXPECT_FALSE(fs::exists(bin / "iwgetid.args"));
    EXPECT_EQ("HomeNet", CUtil::GetWifiSSID("wl_an.0-1"));
}

TEST(CUtilNet, WifiPassphraseFileIsPrivate) {
    SysRoot root;
    const fs::path file = root.at("/etc/wifi.conf");
    WriteFile(file, "old");
    // Starting from a file that others may read shows that the update tightens the mode to 0600
    // instead of keeping the old one.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    EXPECT_EQ(0, CUtil::WifiUpdatePassphrase("/etc/wifi.conf", "Field Net", "s3cret pass"));
    EXPECT_EQ("network={\n    ssid=\"Field Net\"\n    psk=\"s3cret pass\"\n}\n", ReadFile(file));
    struct stat st {};
    ASSERT_EQ(0, stat(file.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // An empty passphrase is accepted, although a nonempty one below 8 characters is refused.
    EXPECT_EQ(0, CUtil::WifiUpdatePassphrase("/etc/wifi.conf", "Open", ""));
    EXPECT_EQ("network={\n    ssid=\"Open\"\n    psk=\"\"\n}\n", ReadFile(file));
}

// Whatever was left at the file (a link, a FIFO whose open waited for a
// reader, a second name of a file elsewhere) is replaced by the network
// file; the passphrase never reaches what the trap aims at.
TEST(CUtilNet, WifiPassphraseIsNeverWrittenThroughWhatWasLeftAtTheFile) {
    SysRoot root;
    const fs::path file = root.at("/etc/wifi.conf");
    // The directory has to exist before a trap can be laid in it.
    fs::create_directories(file.parent_path());
    // The result lists the traps that let a write through, so an empty list is the pass.
    EXPECT_EQ(
        std::vector<std::string>(), testkit::TrapsWrittenThrough(file, root / "outside", [&](testkit::WriteTrap trap) {
            SCOPED_TRACE(testkit::NameOf(trap));
            EXPECT_EQ(0, CUtil::WifiUpdatePassphrase("/etc/wifi.conf", "Field Net", "s3cret pass"));
            EXPECT_EQ("network={\n    ssid=\"Field Net\"\n    psk=\"s3cret pass\"\n}\n", testkit::OwnFileText(file));
        }));
}

TEST(CUtilNet, WifiPassphraseRefusals) {
    SysRoot root;
    const fs::path file = root.at("/etc/wifi.conf");
    WriteFile(file, "kept");
    // Quotes, backslashes and control characters could end or distort the quoted values in the
    // file. The lengths sit just outside the limits: 33 bytes for the name, 7 and 64 for the
    // passphrase.
    const struct {
        const char* ssid;
        const char* psk;
    } cases[] = {
        {"Net\"\n}\nnetwork={", "password1"},
        {"Net\\", "password1"},
        {"Net\nx", "password1"},
        {"", "password1"},
        {"123456789012345678901234567890123", "password1"},
        {"Net", "short77"},
        {"Net", "pass\"word1"},
        {"Net", "pass\\word1"},
        {"Net", "pass\tword1"},
        {"Net", "pässwörd1"},
        {"Net", "1234567890123456789012345678901234567890123456789012345678901234"},
        {nullptr, "password1"},
        {"Net", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(-1, CUtil::WifiUpdatePassphrase("/etc/wifi.conf", c.ssid, c.psk))
            << (c.ssid ? c.ssid : "(null)") << " / " << (c.psk ? c.psk : "(null)");
    }
    // Checked after all the refusals: none of them may truncate or replace the existing file.
    EXPECT_EQ("kept", ReadFile(file));
    // The longest accepted values, 32 and 63 characters.
    EXPECT_EQ(0, CUtil::WifiUpdatePassphrase("/etc/wifi.conf", "12345678901234567890123456789012",
                                             "123456789012345678901234567890123456789012345678901234567890123"));
    EXPECT_EQ(-1, CUtil::WifiUpdatePassphrase(nullptr, "Net", "password1"));
}

// ---- Interface settings, in a network namespace of this test process ----

// A TAP interface with a set hardware address in a fresh network namespace;
// both go when the test process ends. Where the namespace or the interface
// cannot be made, the test is refused its sandbox (testkit::SandboxRefused).
class PrivateInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This must come first: a socket or TAP device belongs to the namespace in which it is
        // created, so anything opened earlier would act on the host's network.
        if (unshare(CLONE_NEWNET) != 0) {
            return testkit::SandboxRefused(std::string("no network namespace here: ") + strerror(errno));
        }
        // The device is not made persistent, so it exists only while this descriptor stays open;
        // hence it is kept in a member.
        tap = UniqueFd(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, kTap);
        // TAP works at the Ethernet level and so has a hardware address; IFF_NO_PI leaves out the
        // extra packet header.
        ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
        if (!tap || ioctl(tap.get(), TUNSETIFF, &ifr) != 0) {
            return testkit::SandboxRefused(std::string("no TAP interface here: ") + strerror(errno));
        }
        sock = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        ifreq hw{};
        std::strcpy(hw.ifr_name, kTap);
        // The kernel checks this family against the device type and refuses a mismatch.
        hw.ifr_hwaddr.sa_family = ARPHRD_ETHER;
        // The length is given explicitly because the address contains zero bytes, at which a
        // string copy would stop. The first byte, 02, marks a locally administered unicast
        // address.
        std::memcpy(hw.ifr_hwaddr.sa_data, "\x02\x00\x00\xAA\xBB\xCC", 6);
        ASSERT_EQ(0, ioctl(sock.get(), SIOCSIFHWADDR, &hw)) << strerror(errno);
    }
    short Flags() {
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, kTap);
        EXPECT_EQ(0, ioctl(sock.get(), SIOCGIFFLAGS, &ifr));
        return ifr.ifr_flags;
    }
    void BringDown() {
        ifreq ifr{};
        std::strcpy(ifr.ifr_name, kTap);
        // The current flags are read first and only IFF_UP is cleared, since SIOCSIFFLAGS takes
        // the whole set.
        ifr.ifr_flags = static_cast<short>(Flags() & ~IFF_UP);
        ASSERT_EQ(0, ioctl(sock.get(), SIOCSIFFLAGS, &ifr));
    }

    UniqueFd tap;
    UniqueFd sock;
};

TEST_F(PrivateInterfaceTest, AddressesOfAnInterfaceWithAHardwareAddress) {
    char raw[6] = {};
    EXPECT_EQ("02:00:00:AA:BB:CC", CUtil::GetIfaceMAC(kTap, raw));
    EXPECT_EQ(std::string("\x02\x00\x00\xAA\xBB\xCC", 6), std::string(raw, 6));
    EXPECT_EQ("", CUtil::GetIfaceAddress(kTap));
}

TEST_F(PrivateInterfaceTest, SetIfaceAddressSetsAddressMaskRouteAndBringsItUp) {
    EXPECT_EQ(0, CUtil::SetIfaceAddress(kTap, "192.0.2.10", "255.255.255.0", "192.0.2.1"));
    EXPECT_EQ("192.0.2.10", CUtil::GetIfaceAddress(kTap));
    char netmask[NI_MAXHOST] = {};
    CUtil::GetNetifInfo(kTap, nullptr, netmask, nullptr, AF_INET);
    EXPECT_STREQ("255.255.255.0", netmask);
    EXPECT_TRUE(Flags() & IFF_UP);
    // Default route (destination 0) through 192.0.2.1, written little-endian.
    EXPECT_NE(std::string::npos, ReadFile("/proc/net/route").find("\t00000000\t010200C0\t")) << ReadFile("/proc/net/route");
    EXPECT_EQ(std::string::npos, ReadFile("/proc/net/arp").find("192.0.2.1 ")) << "no static ARP entry";

    // Null address and mask leave the current settings alone, and adding the same route twice
    // still counts as success.
    EXPECT_EQ(0, CUtil::SetIfaceAddress(kTap, nullptr, nullptr, "192.0.2.1")) << "an existing route is fine";
    EXPECT_EQ("192.0.2.10", CUtil::GetIfaceAddress(kTap));
}

TEST_F(PrivateInterfaceTest, SetIfaceAddressFailuresStillBringTheInterfaceUp) {
    // Taken down first, so that IFF_UP afterwards can only come from the failing call.
    BringDown();
    EXPECT_EQ(-1, CUtil::SetIfaceAddress(kTap, "192.0.2.300", nullptr, nullptr));
    EXPECT_TRUE(Flags() & IFF_UP);
    EXPECT_EQ(-1, CUtil::SetIfaceAddress(kTap, "192.0.2.10", "255.255.255.0", "198.51.100.1"))
        << "a gateway off every connected network";
    EXPECT_EQ("192.0.2.10", CUtil::GetIfaceAddress(kTap));
    EXPECT_EQ(-1, CUtil::SetIfaceAddress("rxnosuch0", "192.0.2.11", nullptr, nullptr));
    // A call with nothing to set is a failure, whereas the gateway alone is enough in the test
    // above.
    EXPECT_EQ(-1, CUtil::SetIfaceAddress(kTap, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, CUtil::SetIfaceAddress(nullptr, "192.0.2.10", nullptr, nullptr));
}

}  // namespace
