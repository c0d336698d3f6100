#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/vc_log.h"
#include "hb/task_wifi_listen.h"
#include "model_fixture.h"
#include "recording_tasks.h"
#include "testkit/photo_link_client.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

// The camera library's logger writes synchronously, debug lines included as
// by default, into a file of the test's own.
class VcLogFile {
public:
    VcLogFile() : logger_(VC_LOG_NAME) {
        logger_.Init((dir_ / "vc.log").c_str(), 64 << 20, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                     logger_helper::OUT_DEBUG);
        logger_.FlushOn(logger_helper::OUT_TRACE);
    }
    ~VcLogFile() { logger_.UnInit(); }
    std::string Text() const { return testkit::ReadFile(dir_ / "vc.log"); }

private:
    testkit::TempDir dir_;
    logger_helper logger_;
};

// The task interface recording what reaches the command task, too.
class LinkTasks : public RecordingTasks {
public:
    void SendHbCmdMsg(const std::shared_ptr<vc::CVcMsg>& msg) override {
        if (auto camera = std::dynamic_pointer_cast<vc::CCameraMsg>(msg)) {
            std::lock_guard lock(mutex_);
            commands_.push_back(camera);
        }
    }
    std::vector<std::shared_ptr<vc::CCameraMsg>> Commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<vc::CCameraMsg>> commands_;
};

// A listener on 127.0.0.1 at a free port with shortened times.
class LinkTest : public ModelTest {
protected:
    void StartListener(vc::VcLinkTimes times = Fast()) {
        setenv("VC_LINK_LISTEN", "127.0.0.1:0", 1);
        listener = std::make_unique<vc::CTaskWifiListen>(taskInterface, model, times);
        listener->Start();
        ASSERT_TRUE(testkit::WaitUntil([&] { return listener->BoundPort() != 0; }));
        transfer = listener->GetHbTransferPtr();
    }
    ~LinkTest() override {
        if (listener) {
            listener->Stop();
            listener->StopTask();
        }
    }
    static vc::VcLinkTimes Fast() {
        vc::VcLinkTimes times;
        times.epollWait = std::chrono::milliseconds(50);
        return times;
    }
    // A client connected and registered.
    std::unique_ptr<testkit::PhotoLinkClient> Connect() {
        auto client = std::make_unique<testkit::PhotoLinkClient>();
        const size_t before = transfer->ConnectionCount();
        EXPECT_TRUE(client->Connect(listener->BoundPort()));
        EXPECT_TRUE(testkit::WaitUntil([&] { return transfer->ConnectionCount() > before; }));
        return client;
    }
    // A client that has sent INIT and is the current connection.
    std::unique_ptr<testkit::PhotoLinkClient> Attach() {
        auto client = Connect();
        const size_t before = tasks.Commands().size();
        EXPECT_TRUE(client->SendInit(2, 1));
        EXPECT_TRUE(testkit::WaitUntil([&] { return tasks.Commands().size() > before; }));
        return client;
    }

    LinkTasks tasks;
    vc::CVcTaskInterface* taskInterface = &tasks;  // what the listener forwards to
    std::unique_ptr<vc::CTaskWifiListen> listener;
    std::shared_ptr<vc::CHbTransferHelper> transfer;
};
