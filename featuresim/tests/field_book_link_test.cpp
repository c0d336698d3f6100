// The whole path of a field-book algorithm request: the field-book client on
// the vision link, the started camera library (listener, command task,
// photogrammetry bridge) and libfeaturesim.so behind the postbox; its answer
// comes back to the client as a frame of type 100.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "camera_main.h"
#include "file_manager_fixture.h"
#include "plugin_fixture.h"
#include "testkit/photo_link_client.h"
#include "testkit/wait_until.h"
#include "visbridge/vc_lib.h"
#include "wire_bytes.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testkit::PhotoLinkClient;

class FieldBookLinkTest : public PluginTestOn<FileManagerTest> {
protected:
    FieldBookLinkTest() {
        Init();
        setenv("VC_LINK_LISTEN", "127.0.0.1:0", 1);
        vc::CCameraModel::SetFuncCap(2, 1);
        vc::CCameraModel::SetSerialNum("SN1");
        testkit::OutputCapture quiet(STDOUT_FILENO);
        EXPECT_EQ(0, VcLibStart());
    }
    ~FieldBookLinkTest() override {
        testkit::OutputCapture quiet(STDOUT_FILENO);
        vc::CCameraMain::Get()->Stop();
        vc::CCameraMain::Get()->StopTasks();
    }

    // A field book attached in survey, its hello read.
    void Attach() {
        vc::CCameraMain& camera = *vc::CCameraMain::Get();
        ASSERT_TRUE(testkit::WaitUntil([&] { return camera.Listener().BoundPort() != 0; }));
        ASSERT_TRUE(client.Connect(camera.Listener().BoundPort()));
        ASSERT_TRUE(client.SendInit(2, 1));
        ASSERT_TRUE(client.NextOfType(3));
    }
    bool Transparent(uint32_t algoType, const Bytes& payload) {
        return client.Send(100, WireBytes().u32(algoType).bytes(payload));
    }

    PhotoLinkClient client;
};

TEST_F(FieldBookLinkTest, AClickComesBackToTheFieldBookAsAFrameOfType100) {
    Attach();
    vc::FeatureUserClick_t click{};
    click.gpsTowMs = 345678;
    for (uint8_t i = 0; i < 16; ++i) {
        click.values[i] = static_cast<uint8_t>(0xA0 + i);
    }
    ASSERT_TRUE(Transparent(vc::PHG_MSG_USER_CLICK, RingPeer::BytesOf(click)));
    const auto answer = client.NextOfType(100);
    ASSERT_TRUE(answer);
    const Bytes values(click.values, click.values + 16);
    EXPECT_EQ(Bytes(WireBytes()
                        .head(100, 44)
                        .u32(vc::PHG_MSG_USER_CLICK_RSP)
                        .u32(345678)
                        .u32(0)
                        .bytes(values)
                        .bytes(Bytes(16, 0))),
              answer->Bytes());
}

// The simulated library answers an information request only for what its
// feature and landmark callbacks filled, which nothing does in this system:
// the request goes through and the erase behind it is the only answer.
TEST_F(FieldBookLinkTest, AnInformationRequestReachesTheLibraryAndAnUnknownKeyGetsNoFrame) {
    Attach();
    ASSERT_TRUE(Transparent(vc::PHG_MSG_INFO_REQ, RingPeer::BytesOf(vc::PhgInfoReq_t{vc::PHG_INFO_LANDMARK, 77})));
    ASSERT_TRUE(Transparent(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{77})));
    const auto answer = client.NextOfType(100);
    ASSERT_TRUE(answer);
    EXPECT_EQ(Bytes(WireBytes().head(100, 8).u32(vc::PHG_MSG_ERASE_LANDMARK_RSP).u32(0)), answer->Bytes());
}

}  // namespace
