#pragma once

// A controller of the sandbox unit with a real field-book link manager, one
// field book logged in and one not, and a journal for the devices a test
// puts in: the setting in which the keyword handlers' tests run commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/journal.h"
#include "testkit/fieldbook_client.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace commands_test {

using Lines = std::vector<std::string>;
using controller_test::FieldBookLinks;

class CommandTest : public ::testing::Test {
protected:
    // `keptDevices`: the device types whose posted messages wait in their
    // queues for the test; the routing map is built before the field-book
    // links start, as the program does before its threads. `rtkConf`, when
    // given, is rtk.conf as written locally before the store first reads it.
    explicit CommandTest(std::unique_ptr<IDeviceFactory> factory = std::make_unique<controller_test::FakeFactory>(),
                         std::initializer_list<int> keptDevices = {}, const std::string& rtkConf = {})
        : controller(std::move(factory)) {
        if (!rtkConf.empty()) {
            const std::filesystem::path conf = root.at("/data/misc/korvan/rtk.conf");
            std::filesystem::create_directories(conf.parent_path());
            testkit::WriteFile(conf, rtkConf);
        }
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.initDeviceInfo();
        probe.initDevInfo();
        if (keptDevices.size() > 0) {
            probe.InitThreadNameMap();
            for (const int devt : keptDevices) {
                probe.keepMessagesFor(devt);
            }
        }
        links.AttachTo(probe);
        loggedIn = links.Connect(2);
        stranger = links.Connect(3);
        EXPECT_TRUE(links.Login(loggedIn.connId));
    }

    void Send(const std::string& text, const FieldBookLinks::Client& client) { probe.procTextCmd(text, client.connId); }

    // The lines the client got, up to the answer of a closing unknown
    // keyword (the handlers run to completion before the next text is
    // read). Every line must carry its checksum; reports are given without
    // it unless asked for.
    static Lines Answer(FieldBookLinks::Client& client, bool withChecksums = false) {
        Lines lines;
        for (;;) {
            const auto item = client.peer->Next();
            if (!item) {
                ADD_FAILURE() << "the answer ended early";
                return lines;
            }
            EXPECT_TRUE(item->checked) << item->bytes;
            if (item->Line().rfind("<zzz", 0) == 0) {
                return lines;
            }
            const bool report = item->kind == testkit::FieldBookItem::Kind::kReport;
            lines.push_back(report && !withChecksums ? Body(item->Line()) : item->Line());
        }
    }
    // One command line (without line end) from the client and its answer.
    Lines Exchange(const std::string& line, FieldBookLinks::Client& client) {
        Send(line + "\r\n", client);
        Send("zzz\r\n", client);
        return Answer(client);
    }
    Lines Exchange(const std::string& line) { return Exchange(line, loggedIn); }
    // What the closing keyword finds waiting at a client that sent nothing.
    Lines Waiting(FieldBookLinks::Client& client) {
        Send("zzz\r\n", client);
        return Answer(client);
    }

    // A report line without its checksum.
    static std::string Body(const std::string& line) { return line.substr(0, line.find('*')); }

    testkit::SysRoot root;
    std::shared_ptr<controller_test::Journal> journal = std::make_shared<controller_test::Journal>();
    CKorvanRTK controller;
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
    FieldBookLinks::Client loggedIn;
    FieldBookLinks::Client stranger;
};

}  // namespace commands_test
