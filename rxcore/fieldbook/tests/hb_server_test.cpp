// The field-book servers: accepting on loopback, refusing to listen without
// an address or without Bluetooth, and staying up when descriptors run out.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <mutex>

#include "fieldbook/hb_blue_server.h"
#include "fieldbook/hb_wifi_server.h"
#include "hb_test_util.h"

namespace {

using namespace hb_test;
using testkit::FieldBookClient;

int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

// A Wi-Fi server on "lo" at a free port that keeps what it accepted.
class WifiServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = CHbWifiServer::create("lo", static_cast<unsigned short>(port_));
        server_->SetHbClientCreateCallbackFunc([this](const khb::HbClientInitData& data) {
            const std::lock_guard lock(mutex_);
            accepted_.push_back(data);
        });
        server_->SetHbServerCloseCallbackFunc([this] { ++serverCloses_; });
    }
    void TearDown() override {
        server_->Close();
        for (const auto& data : Accepted()) {
            close(data.fd);
        }
    }

    std::vector<khb::HbClientInitData> Accepted() {
        const std::lock_guard lock(mutex_);
        return accepted_;
    }
    bool WaitAccepted(size_t count) {
        return WaitUntil([&] { return Accepted().size() >= count; });
    }

    const int port_ = testkit::FreeTcpPort();
    std::shared_ptr<CHbWifiServer> server_;
    std::mutex mutex_;
    std::vector<khb::HbClientInitData> accepted_;
    std::atomic<int> serverCloses_{0};
};

TEST_F(WifiServer, TwoClientsGiveTwoCallbacksWithTheirAddresses) {
    ASSERT_EQ(server_->Open(), 0);
    EXPECT_EQ(server_->Open(), 0);  // already listening
    EXPECT_EQ(server_->IPAddr(), "127.0.0.1");
    FieldBookClient first("127.0.0.1", port_, "127.0.0.2");
    FieldBookClient second("127.0.0.1", port_, "127.0.0.3");
    ASSERT_TRUE(WaitAccepted(2));
    std::vector<std::string> peers;
    for (const auto& data : Accepted()) {
        peers.push_back(data.peer);
        EXPECT_EQ(data.ioType, IO_TYPE_TCP);
        EXPECT_EQ(data.connId, CONNID_HB_WIFI);
        EXPECT_GE(data.fd, 0);
        EXPECT_NE(fcntl(data.fd, F_GETFL) & O_NONBLOCK, 0);
    }
    std::sort(peers.begin(), peers.end());
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
}

TEST_F(WifiServer, CloseReportsAndOpenListensAgain) {
    ASSERT_EQ(server_->Open(), 0);
    server_->Close();
    EXPECT_FALSE(server_->IsOpen());
    EXPECT_EQ(serverCloses_, 1);
    EXPECT_THROW(FieldBookClient("127.0.0.1", port_), std::system_error);
    ASSERT_EQ(server_->Open(), 0);
    FieldBookClient client("127.0.0.1", port_, "127.0.0.2");
    EXPECT_TRUE(WaitAccepted(1));
}

// The event monitor's select holds a closed listener until it returns;
// meanwhile a reopened server shares its port and must get every client.
TEST_F(WifiServer, AReopenedServerGetsEveryClientWhileTheOldListenerIsStillHeld) {
    ASSERT_EQ(server_->Open(), 0);
    const int held = dup(server_->GetHandle());
    server_->Close();
    ASSERT_EQ(server_->Open(), 0);
    constexpr size_t kClients = 8;  // with the old listener in the port, about half would be lost
    std::vector<std::unique_ptr<FieldBookClient>> clients;
    for (size_t i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<FieldBookClient>("127.0.0.1", port_, "127.0.0.2"));
    }
    EXPECT_TRUE(WaitAccepted(kClients)) << Accepted().size() << " of " << kClients << " accepted";
    close(held);
}

// The event monitor's select can report a condition of a descriptor that
// was closed during its wait, once a reopened listener holds the number.
TEST_F(WifiServer, AStaleExceptionEventLeavesItListening) {
    ASSERT_EQ(server_->Open(), 0);
    server_->EventCB(IO_EVENT_EXCEPT);
    EXPECT_TRUE(server_->IsOpen());
    EXPECT_EQ(serverCloses_, 0);
    FieldBookClient client("127.0.0.1", port_, "127.0.0.2");
    EXPECT_TRUE(WaitAccepted(1));
}

TEST_F(WifiServer, KeepsListeningWhenDescriptorsRunOut) {
    ASSERT_EQ(server_->Open(), 0);
    // One accepted client first: the event monitor is running and holds
    // whatever descriptors it needs before the limit falls.
    FieldBookClient first("127.0.0.1", port_, "127.0.0.2");
    ASSERT_TRUE(WaitAccepted(1));
    // Sockets made before the limit falls: connecting needs no descriptor.
    constexpr int kClients = 6;
    std::vector<std::unique_ptr<FieldBookClient>> clients;
    std::vector<int> sockets;
    for (int i = 0; i < kClients; ++i) {
        sockets.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    }
    // At most two descriptors left (a sanitizer runtime may take some).
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    int highest = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0) {
            highest = fd;
        }
    }
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(highest + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
        fillers.push_back(fd);
    }
    for (int i = 0; i < 2 && !fillers.empty(); ++i) {
        close(fillers.back());
        fillers.pop_back();
    }
    for (const int fd : sockets) {
        clients.push_back(std::make_unique<FieldBookClient>(fd));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }
    // Every pending connection is settled: taken while a descriptor was
    // free, or dropped, never left to keep the listener busy.
    size_t dropped = 0;
    ASSERT_TRUE(WaitUntil([&] {
        dropped = 0;
        for (auto& client : clients) {
            dropped += client->WaitClosed(1ms) ? 1 : 0;
        }
        return Accepted().size() - 1 + dropped == static_cast<size_t>(kClients);
    }));
    EXPECT_GE(dropped, static_cast<size_t>(kClients - 2));
    EXPECT_TRUE(server_->IsOpen());
    EXPECT_EQ(serverCloses_, 0);
    for (const int fd : fillers) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    const size_t before = Accepted().size();
    FieldBookClient late("127.0.0.1", port_, "127.0.0.3");
    EXPECT_TRUE(WaitAccepted(before + 1));
}

TEST(WifiServerAddress, NoIpv4AddressMeansNoListening) {
    const auto server = CHbWifiServer::create("rxnoif0", static_cast<unsigned short>(testkit::FreeTcpPort()));
    EXPECT_EQ(server->Open(), -1);
    EXPECT_FALSE(server->IsOpen());
}

TEST(WifiServerAddress, TheSsidSetIsTheLoginBase) {
    const auto server = CHbWifiServer::create("lo", 8777);
    server->SetSsid("FieldNet-7");
    EXPECT_EQ(server->GetAuthBaseStr(), "FieldNet-7");
    EXPECT_EQ(server->SrvPort(), 8777);
}

TEST(BlueServer, WithoutBluetoothOpenFailsAndHoldsNothing) {
    if (const int probe = socket(AF_BLUETOOTH, SOCK_STREAM, 3); probe >= 0) {
        close(probe);
        GTEST_SKIP() << "the kernel has Bluetooth";
    }
    const int before = OpenDescriptors();
    {
        const auto server = CHbBlueServer::create("hci0");
        EXPECT_EQ(server->Open(), -1);
        EXPECT_EQ(server->Open(), -1);
        EXPECT_FALSE(server->IsOpen());
        char rssi = 0;
        char quality = 0;
        EXPECT_EQ(server->ReadRSSI("00:11:22:33:44:55", &rssi, &quality), -1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(BlueServer, TheAddressReaderGivesTheLoginBase) {
    std::atomic<int> reads{0};
    const auto server = CHbBlueServer::create("", [&](const std::string& adapter) {
        EXPECT_EQ(adapter, "hci0");
        ++reads;
        return std::string("00:1A:7D:DA:71:13");
    });
    EXPECT_EQ(server->GetAuthBaseStr(), "00:1A:7D:DA:71:13");
    EXPECT_EQ(server->GetAuthBaseStr(), "00:1A:7D:DA:71:13");
    EXPECT_EQ(reads, 1);  // read once while held
    server->Open();
    EXPECT_EQ(reads, 2);  // every Open refreshes it
}

}  // namespace
