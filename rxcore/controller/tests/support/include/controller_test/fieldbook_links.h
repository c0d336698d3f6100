#pragma once

// A real field-book link manager for a controller under test: its Wi-Fi
// server listens on loopback, and each field book is a TCP client from a
// loopback address of its own, held by the test as a FieldBookClient.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fieldbook/hb_manager.h"
#include "testkit/fieldbook_client.h"

class ControllerProbe;
class CRouter;

namespace controller_test {

class FieldBookLinks {
public:
    static constexpr const char* kSsid = "FieldNet-7";
    static constexpr const char* kPrefix = "tK4#pW8!";  // a test value; the real one is a setting

    // The manager routes its events and the clients' traffic to router; it
    // draws connection ids at random unless another draw is given.
    explicit FieldBookLinks(CRouter& router, CHbManager::IdDraw draw = {});
    ~FieldBookLinks();
    FieldBookLinks(const FieldBookLinks&) = delete;
    FieldBookLinks& operator=(const FieldBookLinks&) = delete;

    const std::shared_ptr<CHbManager>& manager() const { return manager_; }
    // The controller's link manager until these links end. Their end takes
    // it back first, so the manager goes with them, waiting for the
    // callbacks its monitor thread is still running (a connection or a
    // departure being reported), while the controller still stands.
    void AttachTo(ControllerProbe& probe);

    struct Client {
        int connId = -1;
        uint64_t origin = 0;  // the connection itself (CMsg::Origin)
        std::unique_ptr<testkit::FieldBookClient> peer;
    };
    // A field book from 127.0.0.<host>, once the manager has registered it
    // (beside any other connection from that address).
    Client Connect(int host);
    // The right login code, the app's (behind the prefix), and a login with
    // it; the plain code, which anyone in range may compute.
    static std::string Code();
    static std::string PlainCode();
    bool Login(int connId, const std::string& code = Code());

private:
    const int port_;
    std::shared_ptr<CHbManager> manager_;
    ControllerProbe* attached_ = nullptr;
    std::set<uint64_t> handedOut_;  // the connections Connect returned
};

// Whether the field book may get bytes of no form it knows (corrections).
enum class RawBytes { kRefused, kAllowed };

// What the field book got since it last looked: the controller sends a
// status message behind it, and the items up to that one come back (the
// test fails when it does not come). Every item must be well formed; raw
// bytes, where allowed, have no form to check.
std::vector<testkit::FieldBookItem> ReceivedUpToStatus(ControllerProbe& probe, testkit::FieldBookClient& peer,
                                                       RawBytes raw = RawBytes::kRefused);
// Their lines, without the checksums ("#upgrade,new").
std::vector<std::string> LinesUpToStatus(ControllerProbe& probe, testkit::FieldBookClient& peer);

}  // namespace controller_test
