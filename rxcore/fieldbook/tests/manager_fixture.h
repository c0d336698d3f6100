#pragma once

// A link manager with its servers on loopback, a recording router, and
// ways to connect field-book clients: Wi-Fi clients over TCP from their own
// loopback address, Bluetooth-kind clients over socket pairs through
// CreateClient (this machine may have no Bluetooth).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fieldbook/hb_manager.h"
#include "hb_test_util.h"
#include "testkit/temp_dir.h"

namespace hb_test {

inline constexpr const char* kSsid = "FieldNet-7";
inline constexpr const char* kBtAddress = "00:1A:7D:DA:71:13";
inline constexpr const char* kPrefix = "qT7#zR2!pL9";  // a test value; the real one is a setting

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(kPrefix); }
    void TearDown() override { manager_.reset(); }

    void Start(const std::string& prefix, const std::string& btAddress = kBtAddress, CHbManager::IdDraw draw = {}) {
        manager_.reset();
        manager_ = std::make_unique<CHbManager>((dumps_.path() / "BTDATA").string(), std::move(draw));
        manager_->SetMsgRouter(&router_);
        manager_->SetBtAddressReader([btAddress](const std::string&) { return btAddress; });
        manager_->Create(HbInitData{"lo", "hci0", static_cast<uint16_t>(port_), kSsid, prefix});
    }

    // The connection id of the count-th connected event.
    int WaitConnectedId(size_t count) {
        size_t seen = 0;
        int id = -1;
        WaitUntil([&] {
            seen = 0;
            for (const HbEvent& event : HbEvents(router_)) {
                if (event.subId == BT_CMD_CONNECTED && ++seen == count) {
                    id = event.payload ? event.payload->connId : event.src;
                    return true;
                }
            }
            return false;
        });
        return id;
    }

    size_t ConnectedCount() {
        size_t count = 0;
        for (const HbEvent& event : HbEvents(router_)) {
            count += event.subId == BT_CMD_CONNECTED ? 1 : 0;
        }
        return count;
    }

    // A Wi-Fi client from 127.0.0.<host>, and its connection id.
    std::unique_ptr<testkit::FieldBookClient> ConnectWifi(int host, int* connId) {
        const size_t before = ConnectedCount();
        auto client = std::make_unique<testkit::FieldBookClient>("127.0.0.1", port_, "127.0.0." + std::to_string(host));
        *connId = WaitConnectedId(before + 1);
        return client;
    }

    // A client of the given kind over a socket pair; the pair keeps the
    // test's end. Returns the connection id.
    int AddClient(SocketPair& pair, khb::HB_SERVER_ID kind, const std::string& peer) {
        const size_t before = ConnectedCount();
        const int base = kind == khb::HB_SERVER_BT ? CONNID_HB_BT : CONNID_HB_WIFI;
        const int ioType = kind == khb::HB_SERVER_BT ? IO_TYPE_BLUETOOTH : IO_TYPE_TCP;
        manager_->CreateClient(khb::HbClientInitData{pair.TakeOurs(), base, ioType, peer}, kind);
        return WaitConnectedId(before + 1);
    }

    bool Login(int connId, const std::string& base, const std::string& prefix = {}) {
        const std::string code = testkit::LoginCode(base, prefix);
        return manager_->CheckAuth(connId, code.data(), static_cast<int>(code.size()));
    }

    const int port_ = testkit::FreeTcpPort();
    testkit::TempDir dumps_;
    testkit::RecordingRouter router_;
    std::unique_ptr<CHbManager> manager_;
};

}  // namespace hb_test
