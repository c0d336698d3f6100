/*
 * Tests the bridge that turns datagrams from the web link into command messages for a router, and
 * carries updates the other way: configuration records as datagrams, satellite data through shared
 * memory. The bridge is one object per process, fetched with GetWebIntf and deleted by the
 * fixture, so a test starts with a new, closed one. Once it is opened and made asynchronous,
 * datagrams are handled on a monitor thread, and a test has to wait for the router to receive
 * them.
 */
#include "web/web_intf.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "iobase/rtk_types.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"
#include "web/rtkmsg.h"
#include "web/webapi.h"
#include "web_test_util.h"

using testkit::OutputCapture;
using testkit::RecordingRouter;
using web_test::LinkPaths;
using web_test::WebPeer;

namespace {

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    // The search resumes one character after a match, so overlapping matches count too: "aa"
    // occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// The bridge bound as the controller binds it, in a link of its own.
class WebBridge : public ::testing::Test {
protected:
    // The process id keeps test programs running side by side out of one another's shared memory.
    // The name has to be set before Open, which attaches to the object.
    WebBridge() : shmName_("/rtkmem-bridge-" + std::to_string(getpid())) { webapi_set_name(shmName_.c_str()); }
    // The channel goes before the router: deleting it waits for a service
    // in progress.
    ~WebBridge() override {
        // GetWebIntf makes a new object if the test has deleted its own, so there is one to delete
        // in either case.
        delete CWebIntf::GetWebIntf();
        shm_unlink(shmName_.c_str());
    }

    CWebIntf* OpenBridge() {
        CWebIntf* web = CWebIntf::GetWebIntf();
        web->Open();
        web->SetDevt(DEVT_WEB);
        web->SetName("WEBIF");
        web->MsgRouter(&router);
        // Comes last: a datagram handled before the router is set would be dropped.
        web->SetAsync(IO_WAIT_READ, true);
        return web;
    }

    LinkPaths paths;
    RecordingRouter router;

private:
    std::string shmName_;
};

TEST_F(WebBridge, ADatagramBecomesOneWebCommandOnTheMonitorThread) {
    CWebIntf* web = OpenBridge();
    ASSERT_TRUE(web->IsOpen());
    WebPeer peer("send", paths.client, paths.server, {"0x100B", "0", "0"});
    EXPECT_EQ(0, peer.Finish());
    // The peer's end proves that the datagram was sent, not that the monitor thread has passed it
    // on.
    ASSERT_TRUE(router.WaitForMessages(1));
    const auto arrivals = router.Messages();
    ASSERT_EQ(1u, arrivals.size());
    EXPECT_EQ("BaseIoMonitor", arrivals[0].thread);
    auto command = std::dynamic_pointer_cast<CCmdMsg>(arrivals[0].msg);
    ASSERT_TRUE(command);
    EXPECT_EQ(CMD_WEB, command->CmdId());
    EXPECT_EQ(0, command->SubId());
    EXPECT_EQ(DEVT_WEB, command->MsgDst());
    EXPECT_EQ(0, command->MsgSrc());
    // The payload is the whole datagram with its header, so whoever receives the command still has
    // to parse it.
    ASSERT_EQ(24, command->Size());
    rtkmsg_hdr_t header{};
    std::memcpy(&header, command->GetCmd()->payload, sizeof header);
    EXPECT_EQ(WEB_MSG_MAGIC, header.magic);
    EXPECT_EQ(WEB_MSG_REQ_DEVINFO, header.id);
}

TEST_F(WebBridge, AnExceptionEventClosesTheChannel) {
    CWebIntf* web = OpenBridge();
    ASSERT_TRUE(web->IsOpen());
    OutputCapture out(STDOUT_FILENO);
    // Called directly on the test's thread, so the outcome can be checked as soon as it returns.
    EXPECT_EQ(0, web->EventCB(IO_EVENT_EXCEPT));
    EXPECT_NE(std::string::npos, out.Take().find("Recieve Bad Event 4, close IO..."));
    EXPECT_FALSE(web->IsOpen());
    EXPECT_FALSE(std::filesystem::exists(paths.server));
}

TEST_F(WebBridge, EveryUpdateReachesTheWebApplication) {
    CWebIntf* web = OpenBridge();
    // Six of the updates below go out as datagrams; the peer is told to take that many.
    WebPeer peer("sink", paths.client, paths.server, {"6"});
    ASSERT_TRUE(peer.WaitBound());
    devinfo_tag info{};
    btconfig_tag bt{};
    wificfg_tag wifi{};
    srecdcfg_tag recording{};
    ntripcastcfg_tag caster{};
    devcfg_tag device{};
    // The results are datagram sizes, 24 bytes of header plus the record: 268 for a record of 244,
    // 76 for one of 52.
    EXPECT_EQ(268, web->UpdateDevInfo(info));
    EXPECT_EQ(76, web->UpdateBtConfig(bt));
    EXPECT_EQ(184, web->UpdateWifiConfig(wifi));
    EXPECT_EQ(104, web->UpdateSrecdConfig(recording));
    EXPECT_EQ(128, web->UpdateNtripCastConfig(caster));
    EXPECT_EQ(296, web->UpdateDevcfg(&device));
    // Returns 0 where the updates above return a size, and no seventh id is looked for in the
    // peer's output.
    EXPECT_EQ(0, web->UpdateENetConfig(enetcfg_tag{}));
    EXPECT_EQ(0, peer.Finish());
    const std::string lines = peer.Output();
    for (const char* id : {"id=0x100c", "id=0x1004", "id=0x1006", "id=0x1010", "id=0x1012", "id=0x100e"}) {
        EXPECT_EQ(1u, CountOf(lines, id)) << id << " in\n" << lines;
    }

    svinfo_tag sv{};
    sv.gps.count = 9;
    sv.qzss.sat[9].id = 202;
    // Here 0 means stored, not a number of bytes: the record goes into the shared block, from
    // which it is read back below.
    EXPECT_EQ(0, web->UpdateSvInfo(sv));
    ASSERT_EQ(0, webapi_init());  // the same process: already attached through the bridge
    svinfo_tag published{};
    EXPECT_EQ(0, webapi_read(WEBAPI_SVINFO, &published, sizeof published));
    EXPECT_EQ(9, published.gps.count);
    EXPECT_EQ(202u, published.qzss.sat[9].id);
}

TEST_F(WebBridge, ConcurrentFirstCallsMakeOneObject) {
    std::vector<CWebIntf*> seen(8);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own slot,
    // so the slots need no lock.
    for (CWebIntf*& slot : seen) {
        threads.emplace_back([&slot] { slot = CWebIntf::GetWebIntf(); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1u, std::set<CWebIntf*>(seen.begin(), seen.end()).size());
    // Eight null pointers would also give a set of size 1.
    EXPECT_NE(nullptr, seen[0]);
}

TEST_F(WebBridge, OpeningAnOpenChannelChangesNothing) {
    // Capturing starts before the first Open, so that its line is counted along with any the
    // second might print.
    OutputCapture out(STDOUT_FILENO);
    CWebIntf* web = OpenBridge();
    const int handle = web->GetHandle();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(0, web->Open());
    EXPECT_EQ(handle, web->GetHandle());
    const std::string console = out.Take();
    // The two counts together show one attach line in all, and that it reported one attachment. A
    // second attach would raise the first count.
    EXPECT_EQ(1u, CountOf(console, "webapi init: ")) << console;
    EXPECT_EQ(1u, CountOf(console, "webapi init: 1.")) << console;
}

TEST_F(WebBridge, AFailedBindLeavesItClosedYetOpenReturnsZero) {
    testkit::WriteFile(paths.server, "someone else's");
    OutputCapture out(STDOUT_FILENO);
    CWebIntf* web = CWebIntf::GetWebIntf();
    // The regular file makes the bind fail, yet the result is 0; a caller has to ask IsOpen to
    // learn the outcome.
    EXPECT_EQ(0, web->Open());
    EXPECT_FALSE(web->IsOpen());
    web->Close();
    EXPECT_EQ("someone else's", testkit::ReadFile(paths.server));
}

TEST_F(WebBridge, DispatchWithoutRouterDropsAndWithoutBytesRefuses) {
    CWebIntf* web = CWebIntf::GetWebIntf();
    // Dispatch needs no open channel. Without a router the bytes are dropped and the call still
    // returns 0, so this has to run before the router is set.
    EXPECT_EQ(0, web->Dispatch("abc", 3));
    web->MsgRouter(&router);
    EXPECT_EQ(-1, web->Dispatch(nullptr, 3));
    EXPECT_EQ(-1, web->Dispatch("abc", 0));
    EXPECT_TRUE(router.Messages().empty());
}

TEST_F(WebBridge, DeletingTheChannelLetsANewOneBeMade) {
    CWebIntf* web = OpenBridge();
    ASSERT_TRUE(web->IsOpen());
    // The delete must also clear the stored pointer, or the next GetWebIntf would return the
    // destroyed object.
    delete web;
    EXPECT_FALSE(std::filesystem::exists(paths.server));
    CWebIntf* again = CWebIntf::GetWebIntf();
    EXPECT_FALSE(again->IsOpen());
    again->Open();
    EXPECT_TRUE(again->IsOpen());
}

}  // namespace
