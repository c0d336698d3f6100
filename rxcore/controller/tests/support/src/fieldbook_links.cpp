/*
 * Runs a CHbManager on the loopback interface and connects field book clients to it over TCP. A
 * test builds the links with a router, attaches them to a controller's probe, connects clients and
 * logs them in by connection id. What the controller sent is then read back up to a closing status
 * message, which saves waiting for a silence.
 */
#include "controller_test/fieldbook_links.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "controller_test/controller_probe.h"
#include "testkit/peer_runner.h"
#include "testkit/wait_until.h"

namespace controller_test {

FieldBookLinks::FieldBookLinks(CRouter& router, CHbManager::IdDraw draw)
    : port_(testkit::FreeTcpPort()), manager_(std::make_shared<CHbManager>("", std::move(draw))) {
    // The router and the address reader are set before Create, so they are in place when the
    // server starts.
    manager_->SetMsgRouter(&router);
    manager_->SetBtAddressReader([](const std::string&) { return std::string("00:1A:7D:DA:71:13"); });
    manager_->Create(HbInitData{"lo", "hci0", static_cast<uint16_t>(port_), kSsid, kPrefix});
}

FieldBookLinks::~FieldBookLinks() {
    // The controller lets go of the manager before it is closed. The probe is held by plain
    // pointer and must outlive these links.
    if (attached_ != nullptr) {
        attached_->hbManager().store(nullptr);
    }
    manager_->Close();
}

void FieldBookLinks::AttachTo(ControllerProbe& probe) {
    attached_ = &probe;
    probe.hbManager().store(manager_);
}

FieldBookLinks::Client FieldBookLinks::Connect(int host) {
    // The host number is the last part of the client's own loopback address: 2 gives 127.0.0.2.
    // Different numbers tell the clients apart at the server.
    const std::string address = "127.0.0." + std::to_string(host);
    Client client;
    client.peer = std::make_unique<testkit::FieldBookClient>("127.0.0.1", port_, address);
    // Another connection from the same address may be registered: the new
    // one is the one not handed out before.
    const auto newcomer = [&]() -> std::shared_ptr<CHbClientAdapter> {
        CHbManager::ClientVec clients;
        manager_->GetClientsInServer(khb::HB_SERVER_WIFI, clients);
        for (const auto& registered : clients) {
            if (registered->GetDevInfo() == address && !handedOut_.contains(registered->Origin())) {
                return registered;
            }
        }
        return nullptr;
    };
    // The wait's result is not used: the lookup after it decides, and a client still unregistered
    // then throws.
    testkit::WaitUntil([&] { return newcomer() != nullptr; });
    const auto registered = newcomer();
    if (!registered) {
        throw std::runtime_error("the field book from " + address + " was not registered");
    }
    client.connId = registered->ChanId();
    client.origin = registered->Origin();
    // Remembered so that a second connection from this address is not mistaken for the first.
    handedOut_.insert(client.origin);
    return client;
}

std::string FieldBookLinks::Code() { return testkit::LoginCode(kSsid, kPrefix); }

std::string FieldBookLinks::PlainCode() { return testkit::LoginCode(kSsid); }

bool FieldBookLinks::Login(int connId, const std::string& code) {
    return manager_->CheckAuth(connId, code.data(), static_cast<int>(code.size()));
}

std::vector<testkit::FieldBookItem> ReceivedUpToStatus(ControllerProbe& probe, testkit::FieldBookClient& peer,
                                                       RawBytes raw) {
    constexpr int kClosingStatus = 999;
    // The status goes out last on the same connection, and TCP keeps the order, so whatever was
    // sent to the peer earlier is read before it.
    probe.procStatusMsg(kClosingStatus, HB_CONNID_AUTHED);
    std::vector<testkit::FieldBookItem> items;
    for (;;) {
        auto item = peer.Next();
        if (!item) {
            // A missing status fails the test without ending it; the items read so far are
            // returned.
            ADD_FAILURE() << "the closing status message did not come";
            return items;
        }
        // Items of unknown kind may go unchecked if the caller allows raw bytes; other kinds must
        // still pass their check.
        const bool rawAllowed = raw == RawBytes::kAllowed && item->kind == testkit::FieldBookItem::Kind::kUnknown;
        EXPECT_TRUE(item->checked || rawAllowed) << item->bytes;
        if (item->kind == testkit::FieldBookItem::Kind::kReport &&
            item->Body() == "statusmsg," + std::to_string(kClosingStatus)) {
            return items;
        }
        items.push_back(std::move(*item));
    }
}

std::vector<std::string> LinesUpToStatus(ControllerProbe& probe, testkit::FieldBookClient& peer) {
    std::vector<std::string> lines;
    for (const testkit::FieldBookItem& item : ReceivedUpToStatus(probe, peer)) {
        const std::string line = item.Line();
        // Cuts the line at the first '*', so "a,b*1F" becomes "a,b". Without one, find gives npos
        // and the whole line stays.
        lines.push_back(line.substr(0, line.find('*')));
    }
    return lines;
}

}  // namespace controller_test
