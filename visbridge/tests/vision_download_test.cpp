/*
 * Covers what the field book can fetch or is sent: thumbnails, detail pictures, key frames,
 * project lists and image groups. The fixture creates and selects a project, and tests put files
 * into its folder before they send a command or dispatch a message. Pictures leave as segments
 * collected in sink->photos, while answers, lists and image groups are frames in sink->frames.
 * Both lists grow through a test, so later checks count on from what earlier steps left there.
 */
#include <sys/time.h>

#include <filesystem>
#include <fstream>

#include "command_fixture.h"
#include "frame_fixture.h"
#include "project/project_manager.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::PhotoLinkClient;

class DownloadTest : public CommandTest {
protected:
    DownloadTest() {
        vc::ProjCreateParam_t param;
        std::string alias;
        // EXPECT is used because the fatal ASSERT macros return from the function, which a
        // constructor does not allow. The path is read after the selection, as it is that of the
        // current project.
        EXPECT_EQ(0, model->getProjManager().CreateProject(param, projectId, alias));
        EXPECT_EQ(vc::RET_PROJ_OK, model->getProjManager().SelectProject(projectId, true));
        projectDir = model->getProjManager().GetCurProjectPath();
    }
    void WriteFile(const std::string& name, size_t size) {
        std::ofstream out(fs::path(projectDir) / name, std::ios::binary);
        const std::string block(size, 'k');
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // A frame message captured `ageMs` ago.
    std::shared_ptr<vc::CCameraMsg> Picture(int type, int ageMs) {
        auto msg = FrameMessage(*model, 7, 345600100);
        timeval now{};
        gettimeofday(&now, nullptr);
        // Reckons in microseconds so that the age can borrow from the seconds: at 50 s and 20000
        // us, an age of 101 ms gives 50020000 - 101000 = 49919000, that is 49 s and 919000 us.
        const int64_t captured = int64_t{now.tv_sec} * 1000000 + now.tv_usec - int64_t{ageMs} * 1000;
        vc::FrameMsgHead head{};
        std::memcpy(&head, msg->GetDataAddr(), sizeof head);
        head.seconds = captured / 1000000;
        head.microseconds = captured % 1000000;
        std::memcpy(msg->GetDataAddr(), &head, sizeof head);
        msg->UpdateMsgProps(type, 0, 0);
        return msg;
    }
    // The name the first segment of the segments sent announces.
    std::string FirstSegmentName() const {
        // A first segment begins with 112 bytes of head: 12 for the frame, three words, then the
        // name at 12 + 12 = 24 in 80 bytes, and 8 more. With no segment sent, at(0) throws and the
        // test fails.
        return PhotoLinkClient::Text(Bytes(sink->photos.at(0)->GetDataAddr(), sink->photos.at(0)->GetDataAddr() + 112),
                                     24, 80);
    }
    Bytes Id() const { return WireBytes().text(projectId, 64); }

    std::string projectId;
    std::string projectDir;
};

TEST_F(DownloadTest, AThumbnail101MsOldIsDroppedButAKeyFramePictureIsSent) {
    model->SetPicUploadSwitch(1);
    // Age matters for live thumbnails alone: the same 101 ms does not stop a key-frame picture.
    // The upload switch is on here, so the age is what drops this one.
    hb.DispatchVisionHbMsg(Picture(vc::CAMERA_MSG_FRAME, 101));
    EXPECT_TRUE(sink->photos.empty());
    hb.DispatchVisionHbMsg(Picture(vc::CAMERA_MSG_UPLOAD, 101));
    ASSERT_EQ(1u, sink->photos.size());
    EXPECT_EQ("345600100_7.jpg", FirstSegmentName());
    EXPECT_EQ(1u, PhotoLinkClient::U32(Bytes(sink->photos[0]->GetDataAddr(), sink->photos[0]->GetDataAddr() + 24), 20))
        << "key-frame flag";
    hb.DispatchVisionHbMsg(Picture(vc::CAMERA_MSG_FRAME, 0));
    EXPECT_EQ(2u, sink->photos.size());
    model->SetPicUploadSwitch(0);
    hb.DispatchVisionHbMsg(Picture(vc::CAMERA_MSG_FRAME, 0));
    EXPECT_EQ(2u, sink->photos.size()) << "thumbnails switched off";
}

struct DetailCase {
    const char* name;
    std::string picture;
    size_t fileSize;  // 0: no file
    uint32_t code;    // 0: sent as segments
};

class DetailPictures : public DownloadTest, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(DetailPictures, AreSentOrAnsweredWithTheirName) {
    const DetailCase& detail = GetParam();
    if (detail.fileSize > 0) {
        // A size of 0 already means no file, so 1 stands for a file that exists but is empty.
        WriteFile(detail.picture, detail.fileSize == 1 ? 0 : detail.fileSize);
    }
    model->SetPicUploadSwitch(1);
    // The extra byte is the zero that ends the name.
    Command(1, WireBytes().text(detail.picture, detail.picture.size() + 1));
    EXPECT_FALSE(model->isSendPhotoToHb());
    if (detail.code == 0) {
        EXPECT_TRUE(sink->frames.empty());
        ASSERT_FALSE(sink->photos.empty());
        EXPECT_EQ(detail.picture + ".raw", FirstSegmentName());
        return;
    }
    // A failure answer repeats the name with .raw added and no padding, the same name the segments
    // would have announced.
    const std::string data = detail.picture + ".raw";
    EXPECT_EQ((std::vector<Bytes>{Response(1, 0, detail.code, Bytes(data.begin(), data.end()))}), sink->frames);
    EXPECT_TRUE(sink->photos.empty());
}

// Code 1 stands for a name that is refused or not found, 2 for a file that is empty or too big. A
// name of 71 + 4 = 75 characters fits, since .raw and the closing zero bring it to exactly 80. The
// size limit counts the 112-byte record head: 8388495 + 112 = 8388607 stays below 8 MiB, while one
// byte more reaches it and is refused.
INSTANTIATE_TEST_SUITE_P(Names, DetailPictures,
                         ::testing::Values(DetailCase{"Present", "10.jpg", 5000, 0},
                                           DetailCase{"Missing", "11.jpg", 0, 1}, DetailCase{"Empty", "12.jpg", 1, 2},
                                           DetailCase{"ParentFolderIsNeverRead", "../proj.inf", 0, 1},
                                           DetailCase{"SeventySixBytes", std::string(72, 'n') + ".jpg", 0, 1},
                                           DetailCase{"SeventyFiveBytesFit", std::string(71, 'n') + ".jpg", 300, 0},
                                           DetailCase{"JustUnderTheUploadLimit", "big.jpg", 8388495, 0},
                                           DetailCase{"AtTheUploadLimit", "bigger.jpg", 8388496, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A transfer that breaks off after its first segment is answered as failed,
// so the field book does not wait for the rest.
TEST_F(DownloadTest, ADetailPictureWhoseTransferBreaksOffIsAnsweredAsFailed) {
    WriteFile("13.jpg", 100000);  // four segments
    // The sink's link holds for one segment and then counts as down, so the other three are not
    // sent and 1000 follows.
    sink->linkUpForSegments = 1;
    Command(1, WireBytes().text("13.jpg", 7));
    EXPECT_EQ(1u, sink->photos.size());
    const std::string data = "13.jpg.raw";
    EXPECT_EQ((std::vector<Bytes>{Response(1, 0, 1000, Bytes(data.begin(), data.end()))}), sink->frames);
}

TEST_F(DownloadTest, AKeyFrameDownloadAnswersTheCountThenSendsThePictures) {
    WriteFile("1.jpg", 100);
    WriteFile("2.jpg", 40000);
    // Not a picture: it must show up neither in the count of 2 nor among the segments.
    WriteFile("notes.txt", 10);
    Command(10, Id());
    ASSERT_FALSE(sink->frames.empty());
    EXPECT_EQ(Response(10, 0, 0, WireBytes().u32(2)), sink->frames[0]);
    EXPECT_EQ(3u, sink->photos.size());  // one segment and two
}

TEST_F(DownloadTest, OnlyAVersionTwoFieldBookGetsTheImageGroupAfterTheKeyFrames) {
    WriteFile("1.jpg", 100);
    const std::string group = "the project's image group";
    testkit::WriteFile(fs::path(projectDir) / "imggroup.inf", group);
    model->SetHandVer(1);
    Command(10, Id());
    EXPECT_EQ((std::vector<Bytes>{Response(10, 0, 0, WireBytes().u32(1))}), sink->frames);

    // The sink is not cleared, so the second download adds to the first: one more segment makes 2,
    // and frames 1 to 3 are its answer, the group's head and the group's data.
    model->SetHandVer(2);
    Command(10, Id());
    EXPECT_EQ(2u, sink->photos.size());
    ASSERT_EQ(4u, sink->frames.size());
    EXPECT_EQ(Response(10, 0, 0, WireBytes().u32(1)), sink->frames[1]);
    const Bytes& head = sink->frames[2];
    ASSERT_EQ(96u, head.size());
    // The head frame is 12 + 84 = 96 bytes, and the project id sits 4 bytes into its payload. The
    // data is appended because the CRC check needs the whole payload.
    PhotoLinkClient::Frame frame{7, Bytes(head.begin() + 12, head.end())};
    frame.payload.insert(frame.payload.end(), sink->frames[3].begin(), sink->frames[3].end());
    EXPECT_EQ(Bytes(group.begin(), group.end()), sink->frames[3]);
    EXPECT_TRUE(PhotoLinkClient::HeadCrcMatches(frame));
    EXPECT_EQ(projectId, PhotoLinkClient::Text(frame.payload, 4, 64));
}

TEST_F(DownloadTest, AKeyFrameDownloadOfAProjectWithoutPicturesAnswers1000) {
    // Version 2 would allow an image group, yet without pictures the single answer 1000 is all
    // that is sent. An id field of 63 bytes, one short, gives 1001.
    model->SetHandVer(2);
    Command(10, Id());
    EXPECT_EQ((std::vector<Bytes>{Response(10, 0, 1000)}), sink->frames);
    Command(10, Bytes(63, 'a'));
    EXPECT_EQ(Response(10, 0, 1001), sink->frames.back());
}

TEST_F(DownloadTest, AnEmptyProjectListIsOneEntryOfZeros) {
    // Removes the fixture's one project. The list then still has the size of one entry, so the
    // field book gets a frame of the usual shape.
    model->getProjManager().RemoveProject(projectId);
    Command(6, {});
    EXPECT_EQ((std::vector<Bytes>{WireBytes().head(5, 224).bytes(Bytes(224, 0))}), sink->frames);
}

TEST_F(DownloadTest, TheProjectListNamesEveryProject) {
    Command(6, {});
    ASSERT_EQ(1u, sink->frames.size());
    const Bytes& entry = sink->frames[0];
    // 12 bytes of head and one entry of 224 make 236. The id begins 8 bytes into the entry, at 12
    // + 8 = 20.
    EXPECT_EQ(236u, entry.size());
    EXPECT_EQ(1u, PhotoLinkClient::U32(entry, 12));
    EXPECT_EQ(1u, PhotoLinkClient::U32(entry, 16));
    EXPECT_EQ(projectId, PhotoLinkClient::Text(entry, 20, 64));
}

TEST_F(DownloadTest, SelectionDeletionAndExportAnswerWithTheProjectId) {
    Command(7, Id());
    Command(9, WireBytes().text("no-such-project", 64));
    // The export request carries a word before the id, so with a 60-byte id it is 64 bytes long
    // and too short, and its 1001 comes without the id.
    Command(11, WireBytes().u32(0).text(projectId, 60));
    EXPECT_EQ(Response(7, 0, 0, Id()), sink->frames.at(0));
    EXPECT_EQ(9u, PhotoLinkClient::U32(sink->frames.at(1), 12));
    EXPECT_NE(0u, PhotoLinkClient::U32(sink->frames.at(1), 20));
    // The answer's data starts at offset 28, behind the head and four words. The id is repeated
    // even for an unknown project.
    EXPECT_EQ("no-such-project", PhotoLinkClient::Text(sink->frames.at(1), 28, 64));
    EXPECT_EQ(Response(11, 0, 1001), sink->frames.at(2));
}

TEST_F(DownloadTest, AnImageGroupIsSentAsAHeadAndItsDataWithAMatchingCrc) {
    const std::string group = "group bytes";
    vc::CImgGroupMsg msg;
    msg.projectId = projectId;
    msg.groupBytes = group;
    hb.DispatchVisionHbMsg(std::make_shared<vc::CImgGroupMsg>(msg));
    ASSERT_EQ(2u, sink->frames.size());
    EXPECT_EQ(96u, sink->frames[0].size());
    PhotoLinkClient::Frame frame{7, Bytes(sink->frames[0].begin() + 12, sink->frames[0].end())};
    frame.payload.insert(frame.payload.end(), group.begin(), group.end());
    // The announced length covers the data sent separately: 84 + 11 = 95, although the head frame
    // itself ends after 96 bytes.
    EXPECT_EQ(84 + group.size(), PhotoLinkClient::U32(sink->frames[0], 8));
    EXPECT_TRUE(PhotoLinkClient::HeadCrcMatches(frame));
    EXPECT_EQ(projectId, PhotoLinkClient::Text(frame.payload, 4, 64));
}

TEST_F(DownloadTest, AnImageGroupRequestWithoutAGroupFileAnswersItsCode) {
    Command(12, Id());
    // A lone answer with a non-zero code also shows that no head went out for a group that does
    // not exist.
    ASSERT_EQ(1u, sink->frames.size());
    EXPECT_EQ(12u, PhotoLinkClient::U32(sink->frames[0], 12));
    EXPECT_NE(0u, PhotoLinkClient::U32(sink->frames[0], 20));
}

TEST_F(DownloadTest, AParameterFileRequestWithoutAFileSendsNothing) {
    // Unlike the image group request, this one stays without any answer when there is no file.
    Command(32, {});
    EXPECT_TRUE(sink->frames.empty());
}

}  // namespace
