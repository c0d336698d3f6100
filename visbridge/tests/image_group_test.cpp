/*
 * Checks how image group records are turned into bytes and how the project store keeps them on
 * disk. The first tests run the serialiser and parser alone: a file is a run of typed, sized
 * records closed by a four-byte foot. The store tests send reports for a project and then look at
 * its group file, its numbered backups and the values handed back. The last tests go the other way
 * and read the group from damaged, missing or foot-only files, where the backups decide the
 * outcome.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "project_fixture.h"

namespace {

namespace fs = std::filesystem;
using testkit::CountOf;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::WriteFile;
using vc::CProjectManager;
using vc::ImageGroupPtr;

constexpr char kFoot[] = "\xCC\xFF\x00\xFE";

// The length is given because the third byte is zero: built from the bare pointer, the string
// would end after two bytes.
std::string Foot() { return std::string(kFoot, 4); }

// Directory order is unspecified, so the names are sorted for comparison. A missing directory
// gives an empty list and no exception.
std::vector<std::string> Names(const fs::path& directory) {
    std::vector<std::string> names;
    if (fs::exists(directory)) {
        for (const auto& entry : fs::directory_iterator(directory)) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::ranges::sort(names);
    return names;
}

TEST(ImageGroupFile, AGroupWithoutPosesIs222Bytes) {
    const ImageGroupPtr group = vc::NewImageGroup(0);
    group->quality = 0.25;
    // Text already in the string must survive, which is why the parser below starts four bytes in.
    std::string bytes = "kept";
    CProjectManager::SerializeImageGroupInfo(group.get(), bytes);
    // 222 is six record heads of 8 bytes (48), their data 2 + 24 + 8 + 4 + 4 + 128 (170) and the
    // foot (4).
    ASSERT_EQ(4u + 222u, bytes.size()) << "appended";
    EXPECT_EQ(Foot(), bytes.substr(bytes.size() - 4));
    const ImageGroupPtr back = CProjectManager::ParseImageGroupInfo(bytes.data() + 4, bytes.size() - 4);
    ASSERT_TRUE(back);
    EXPECT_EQ(0, back->num_img);
    EXPECT_EQ(0.25, back->quality);
    std::string none;
    // A null group adds nothing at all, not even a foot.
    CProjectManager::SerializeImageGroupInfo(nullptr, none);
    EXPECT_TRUE(none.empty());
}

TEST(ImageGroupFile, RecordsCarryTheirTypesAndSizesInOrder) {
    const ImageGroupPtr group = vc::NewImageGroup(1);
    std::string bytes;
    CProjectManager::SerializeImageGroupInfo(group.get(), bytes);
    // Pairs of type and data size. The first six records describe the group; the six from type 6
    // on repeat for each pose. Type 6 has no data and only marks where a pose starts.
    const std::pair<uint32_t, uint32_t> expected[] = {{1, 2}, {2, 24}, {3, 8},  {4, 4},  {12, 4},   {5, 128},
                                                      {6, 0}, {7, 4},  {8, 24}, {9, 24}, {10, 288}, {11, 24}};
    size_t at = 0;
    for (const auto& [type, size] : expected) {
        // Stops the walk before a head would be copied from beyond the end of the bytes.
        ASSERT_LE(at + 8, bytes.size());
        uint32_t head[2];
        std::memcpy(head, bytes.data() + at, sizeof head);
        EXPECT_EQ(type, head[0]) << "at " << at;
        EXPECT_EQ(size, head[1]) << "type " << type;
        at += 8 + size;
    }
    // What remains after the last record must be the foot alone.
    EXPECT_EQ(Foot(), bytes.substr(at));
    // This function writes only the head, type then size, each in four bytes with the lowest
    // first. The explicit 8 keeps the zero bytes in the expected string.
    EXPECT_EQ(CProjectManager::SerializeDataNo(7, 4), std::string("\x07\0\0\0\x04\0\0\0", 8));
    EXPECT_EQ("", CProjectManager::SerializeData(nullptr, 5));
}

TEST(ImageGroupFile, GroupsOfNPosesRoundTripIn222Plus412NBytes) {
    // A pose takes 412 bytes: six heads (48) and 364 of data, so one pose gives a file of 634. A
    // count of 300 does not fit in one byte and so tests both bytes of the stored count.
    for (const uint16_t n : {1, 2, 7, 300}) {
        const ImageGroupPtr group = Group(n, "/record/keyframe_n/" + std::string(kIdA));
        const std::string bytes = FileOf(group.get());
        ASSERT_EQ(222u + 412u * n, bytes.size()) << n;
        const ImageGroupPtr back = CProjectManager::ParseImageGroupInfo(bytes.data(), bytes.size());
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(0, std::memcmp(group.get(), back.get(), vc::ImageGroupRecordSize(n))) << n;
    }
}

TEST(ImageGroupFile, ParseKeepsWithinTheBytesAndTheFields) {
    // The path is longer than its 128-byte field.
    const ImageGroupPtr group = Group(2, std::string(200, 'p'));
    const std::string whole = FileOf(group.get());
    // Every cut ends in a record that claims more bytes than are left, or in
    // a head that is not whole: the records before it are taken.
    for (size_t cut = 1; cut < whole.size(); cut += 37) {
        const std::string part = whole.substr(0, cut);
        OutputCapture quiet(STDOUT_FILENO);
        const ImageGroupPtr back = CProjectManager::ParseImageGroupInfo(part.data(), part.size());
        // The count record takes 10 bytes, 8 of head and 2 of data. Once it is whole, the group
        // can be created; of the cuts tried, only the one at 1 falls short, and there the parse
        // just has to return.
        if (cut >= 10) {
            ASSERT_TRUE(back) << cut;
            EXPECT_EQ(2, back->num_img) << cut;
        }
    }
    EXPECT_FALSE(CProjectManager::ParseImageGroupInfo(whole.data(), 0));
    EXPECT_FALSE(CProjectManager::ParseImageGroupInfo(nullptr, 10));

    // Oversized records: whole values are skipped, arrays take what fits.
    std::string odd = CProjectManager::SerializeDataNo(1, 2) + std::string("\x01\x00", 2);
    odd += CProjectManager::SerializeDataNo(3, 16) + std::string(16, '\x11');                 // quality: skipped
    odd += CProjectManager::SerializeDataNo(5, 300) + std::string(300, 'q');                  // path: 128 taken
    odd += CProjectManager::SerializeDataNo(7, 4) + std::string(4, '\x22');                   // before a pose start
    // The size of 12 holds one whole double; the four bytes left over must not reach the second
    // one.
    odd += CProjectManager::SerializeDataNo(6, 0) + CProjectManager::SerializeDataNo(2, 12);  // one double
    odd += std::string(12, '\x33');
    odd += CProjectManager::SerializeDataNo(6, 0) + CProjectManager::SerializeDataNo(7, 4) + std::string(4, '\x44');
    odd += CProjectManager::SerializeDataNo(99, 1) + "z";
    OutputCapture capture(STDOUT_FILENO);
    // These bytes carry no foot, and the parse succeeds all the same: checking the foot is left to
    // the store's reading code.
    const ImageGroupPtr back = CProjectManager::ParseImageGroupInfo(odd.data(), odd.size());
    const std::string log = capture.Take();
    ASSERT_TRUE(back);
    EXPECT_EQ(0.0, back->quality);
    EXPECT_EQ(std::string(128, 'q'), std::string(back->path, 128));
    EXPECT_EQ(0u, vc::PoseAt(back.get(), 0)->gpstow) << "no pose before its start record, none beyond the count";
    double first = 0;
    // Builds the double whose eight bytes are all 0x33, as the record above holds it.
    std::memset(&first, 0x33, sizeof first);
    EXPECT_EQ(first, back->coordinate_zero[0]);
    EXPECT_EQ(0.0, back->coordinate_zero[1]);
    EXPECT_EQ(1u, CountOf(log, "no data type: 99, size=1"));
}

TEST(ImageGroupFile, RecordsBeforeTheCountHaveNoGroup) {
    // The count decides how large the group is, so a record ahead of it has nowhere to go, and
    // without any count the result is null.
    const std::string bytes = CProjectManager::SerializeDataNo(3, 8) + std::string(8, '\x01');
    OutputCapture capture(STDOUT_FILENO);
    EXPECT_FALSE(CProjectManager::ParseImageGroupInfo(bytes.data(), bytes.size()));
    EXPECT_EQ(1u, CountOf(capture.Take(), "image group info pointer is null"));
}

class ImageGroupStore : public ProjectTest {
protected:
    ImageGroupStore() { MakeProject(kIdA, R"({"alias": "A"})"); }

    // What one report hands back. The store leaves these values alone when it writes nothing, so
    // "unset" after a call means that the report was dropped.
    struct Outcome {
        std::string file;
        std::string id;
        bool changed = false;
    };
    Outcome Report(const ImageGroupInfo_t* group) {
        Outcome out{"unset", "unset", false};
        // The record size follows from the group's own count, as a well-formed report has it.
        store.UpdateImageGroupInfo(group, vc::ImageGroupRecordSize(group->num_img), out.file, out.id, out.changed);
        return out;
    }
    fs::path Backups(const std::string& id = kIdA) const { return ProjectDir(id) / "imggroup_bak"; }
};

TEST_F(ImageGroupStore, ANewReportIsWrittenWithABackup) {
    const ImageGroupPtr group = Group(3, ProjectDir(kIdA).string());
    const Outcome out = Report(group.get());
    EXPECT_EQ(kIdA, out.id);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(FileOf(group.get()), out.file);
    EXPECT_EQ(out.file, ReadFile(ProjectDir(kIdA) / "imggroup.inf"));
    EXPECT_EQ((std::vector<std::string>{"imggroup_1"}), Names(Backups()));
    EXPECT_EQ(out.file, ReadFile(Backups() / "imggroup_1"));
}

TEST_F(ImageGroupStore, TheSameReportTwiceIsWrittenOnce) {
    const ImageGroupPtr group = Group(3, ProjectDir(kIdA).string());
    // This first report puts the group on disk; the second is measured against it.
    Report(group.get());
    OutputCapture capture(STDOUT_FILENO);
    const Outcome again = Report(group.get());
    EXPECT_EQ(1u, CountOf(capture.Take(), "Image group info not changed, return"));
    EXPECT_EQ("unset", again.file);
    EXPECT_EQ("unset", again.id);
    EXPECT_EQ((std::vector<std::string>{"imggroup_1"}), Names(Backups()));
}

TEST_F(ImageGroupStore, ANewCloudIdAloneIsWrittenButIsNoChange) {
    const ImageGroupPtr group = Group(3, ProjectDir(kIdA).string());
    Report(group.get());
    group->cloud_id = 10;
    const Outcome out = Report(group.get());
    // The id is set because the file was written, while the flag stays false: the two outputs
    // answer different questions.
    EXPECT_EQ(kIdA, out.id);
    EXPECT_FALSE(out.changed);
    EXPECT_EQ(FileOf(group.get()), ReadFile(ProjectDir(kIdA) / "imggroup.inf"));
    EXPECT_EQ(2u, Names(Backups()).size());
}

TEST_F(ImageGroupStore, ChangesOfTheLastPoseOrTheProjectAreChanges) {
    const ImageGroupPtr group = Group(3, ProjectDir(kIdA).string());
    Report(group.get());
    // Index 2 is the last of the three poses.
    vc::PoseAt(group.get(), 2)->extra[2] += 1;
    EXPECT_TRUE(Report(group.get()).changed);
    vc::PoseAt(group.get(), 0)->extra[2] += 1;
    EXPECT_EQ("unset", Report(group.get()).id) << "only the last pose is compared";

    MakeProject(kIdB);
    const ImageGroupPtr other = Group(3, ProjectDir(kIdB).string());
    // With the poses copied over, the project is the difference that must count as a change.
    std::memcpy(vc::PoseAt(other.get(), 0), vc::PoseAt(group.get(), 0), 3 * sizeof(ImageEntry_t));
    const Outcome out = Report(other.get());
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(kIdB, out.id);
    EXPECT_TRUE(fs::exists(ProjectDir(kIdB) / "imggroup.inf"));
}

TEST_F(ImageGroupStore, EightReportsLeaveTheSixNewestBackups) {
    for (uint16_t n = 1; n <= 8; ++n) {
        // Each report has another pose count, so none is dropped as unchanged. The eight backups
        // are numbered 1 to 8, and 1 and 2 are removed.
        Report(Group(n, ProjectDir(kIdA).string()).get());
    }
    EXPECT_EQ(
        (std::vector<std::string>{"imggroup_3", "imggroup_4", "imggroup_5", "imggroup_6", "imggroup_7", "imggroup_8"}),
        Names(Backups()));
    EXPECT_EQ(FileOf(Group(8, ProjectDir(kIdA).string()).get()), ReadFile(Backups() / "imggroup_8"));
}

TEST_F(ImageGroupStore, TheNextBackupFollowsTheNewestByTime) {
    WriteFile(Backups() / "imggroup_12", "twelve");
    WriteFile(Backups() / "imggroup_30", "thirty");
    // The lower number gets the later time, so the next backup is 13 and not 31.
    SetModified(Backups() / "imggroup_12", 2000000000);
    SetModified(Backups() / "imggroup_30", 1000000000);
    Report(Group(1, ProjectDir(kIdA).string()).get());
    EXPECT_EQ((std::vector<std::string>{"imggroup_12", "imggroup_13", "imggroup_30"}), Names(Backups()));
}

TEST_F(ImageGroupStore, ABackupNameWithoutANumberRestartsAtOne) {
    WriteFile(Backups() / "imggroup", "odd");
    WriteFile(Backups() / "old_imggroup_99", "odd");
    // The time set here puts the name without a number ahead of old_imggroup_99, which keeps the
    // time it was written.
    SetModified(Backups() / "imggroup", 2000000000);
    Report(Group(1, ProjectDir(kIdA).string()).get());
    EXPECT_TRUE(fs::exists(Backups() / "imggroup_1"));
}

TEST_F(ImageGroupStore, ThePathChoosesTheProjectOnlyByItsLastComponent) {
    // A folder outside the project root whose name is the id of a project inside it. The report
    // must land in that project and leave this folder empty.
    const fs::path elsewhere = dir / "elsewhere" / kIdA;
    fs::create_directories(elsewhere);
    Report(Group(1, elsewhere.string()).get());
    EXPECT_TRUE(fs::exists(ProjectDir(kIdA) / "imggroup.inf"));
    EXPECT_TRUE(fs::is_empty(elsewhere));

    // Lies under the project root, but its name is not a project id.
    const fs::path notAProject = projects / "notaproject";
    fs::create_directories(notAProject);
    const fs::path missing = dir / "elsewhere" / kIdB;  // no such project under the root
    fs::create_directories(missing);
    // Both are refused without creating anything: neither a folder that exists nor a well-formed
    // id is enough by itself.
    for (const fs::path& path : {notAProject, missing}) {
        const Outcome out = Report(Group(2, path.string()).get());
        EXPECT_EQ("unset", out.id) << path;
        EXPECT_TRUE(fs::is_empty(path)) << path;
    }
    EXPECT_FALSE(fs::exists(ProjectDir(kIdB)));
}

TEST_F(ImageGroupStore, APathFillingItsFieldIsReadWithinIt) {
    const ImageGroupPtr group = Group(1, "");
    // Fills all 128 bytes and leaves no zero to end the text, so a plain string read would run
    // into the fields behind it.
    std::memset(group->path, 'a', sizeof group->path);
    EXPECT_EQ("unset", Report(group.get()).id);
    std::string id = kIdA;
    std::memset(group->path, '/', sizeof group->path);
    // Puts the id into the last bytes of the field. copy adds no terminator, so the end of the
    // field has to end the id as well.
    id.copy(group->path + sizeof group->path - id.size(), id.size());
    EXPECT_EQ(kIdA, Report(group.get()).id) << "the id ends exactly at the field's end";
}

TEST_F(ImageGroupStore, AShortRecordIsRefused) {
    const ImageGroupPtr group = Group(3, ProjectDir(kIdA).string());
    // All three calls share one outcome, since each of them has to leave it untouched.
    Outcome out{"unset", "unset", false};
    // The size must cover the whole record that the pose count calls for; one byte less is already
    // too little.
    store.UpdateImageGroupInfo(group.get(), vc::ImageGroupRecordSize(3) - 1, out.file, out.id, out.changed);
    store.UpdateImageGroupInfo(group.get(), 100, out.file, out.id, out.changed);
    store.UpdateImageGroupInfo(nullptr, 1000, out.file, out.id, out.changed);
    EXPECT_EQ("unset", out.id);
    EXPECT_FALSE(fs::exists(ProjectDir(kIdA) / "imggroup.inf"));
}

TEST_F(ImageGroupStore, OnlyAFinalReportWritesTheQualityOfTheCurrentProject) {
    // The quality goes to the project that is currently selected, so the selection has to come
    // before the reports.
    ASSERT_EQ(vc::RET_PROJ_OK, store.SelectProject(kIdA, true));
    const ImageGroupPtr group = Group(1, ProjectDir(kIdA).string());
    // A report of type 3 writes the quality to proj.inf at once; one of type 1 leaves the file as
    // it is.
    group->type = 3;
    group->quality = 0.8;
    Report(group.get());
    vc::CProjInfo info;
    ASSERT_TRUE(info.Parse(ReadFile(ProjectDir(kIdA) / "proj.inf").c_str()));
    EXPECT_EQ(0.8, info.quality);

    group->type = 1;
    group->quality = 0.9;
    // A new cloud id makes sure that the report is not dropped as unchanged.
    group->cloud_id = 99;
    Report(group.get());
    ASSERT_TRUE(info.Parse(ReadFile(ProjectDir(kIdA) / "proj.inf").c_str()));
    EXPECT_EQ(0.8, info.quality) << "kept in memory only";
    // This call brings the value held in memory to the file.
    store.UpdateProjInfoWhenStop();
    ASSERT_TRUE(info.Parse(ReadFile(ProjectDir(kIdA) / "proj.inf").c_str()));
    EXPECT_EQ(0.9, info.quality);
}

TEST_F(ImageGroupStore, WithoutBackupsTheFileIsReadWholeFootIncluded) {
    const std::string bytes = FileOf(Group(2, ProjectDir(kIdA).string()).get());
    WriteFile(ProjectDir(kIdA) / "imggroup.inf", bytes);
    aht::unique_buffer buffer;
    // There is no backup directory here, so the foot is not removed: all 1046 bytes come back, 222
    // + 2 x 412.
    ASSERT_EQ(vc::RET_PROJ_OK, store.ReadImageGroupInfo(kIdA, buffer));
    EXPECT_EQ(bytes, std::string(buffer.data(), buffer.length()));
    EXPECT_EQ('\0', buffer.data()[buffer.length()]) << "a zero byte follows";
}

TEST_F(ImageGroupStore, WithBackupsTheFootIsCheckedAndDropped) {
    const std::string bytes = FileOf(Group(2, ProjectDir(kIdA).string()).get());
    WriteFile(ProjectDir(kIdA) / "imggroup.inf", bytes);
    // An empty backup directory is enough to switch to the checked reading, which returns 1042 of
    // the 1046 bytes.
    fs::create_directories(Backups());
    // The buffer starts out far smaller than the file, and reading must still deliver all of it.
    aht::unique_buffer buffer(8);
    ASSERT_EQ(vc::RET_PROJ_OK, store.ReadImageGroupInfo(kIdA, buffer));
    EXPECT_EQ(bytes.substr(0, bytes.size() - 4), std::string(buffer.data(), buffer.length()));
}

TEST_F(ImageGroupStore, ADamagedFileFallsBackToTheNewestGoodBackup) {
    const std::string good = FileOf(Group(2, ProjectDir(kIdA).string()).get());
    const std::string older = FileOf(Group(1, ProjectDir(kIdA).string()).get());
    // Without its last byte the file no longer ends in a whole foot.
    WriteFile(ProjectDir(kIdA) / "imggroup.inf", good.substr(0, good.size() - 1));
    WriteFile(Backups() / "imggroup_3", good.substr(0, 100) + "XXXX");  // newest, bad foot
    WriteFile(Backups() / "imggroup_2", good);
    // This backup is intact too but has one pose, so the result tells which of the two good ones
    // was taken.
    WriteFile(Backups() / "imggroup_1", older);
    SetModified(Backups() / "imggroup_3", 3000);
    SetModified(Backups() / "imggroup_2", 2000);
    SetModified(Backups() / "imggroup_1", 1000);
    aht::unique_buffer buffer;
    OutputCapture capture(STDOUT_FILENO);
    ASSERT_EQ(vc::RET_PROJ_OK, store.ReadImageGroupInfo(kIdA, buffer));
    const std::string log = capture.Take();
    EXPECT_EQ(good.substr(0, good.size() - 4), std::string(buffer.data(), buffer.length()));
    EXPECT_NE(std::string::npos, log.find("get img group info success from " + (Backups() / "imggroup_2").string()));

    // Loading goes through the same fallback, and the two poses show that it used imggroup_2.
    const ImageGroupPtr loaded = store.LoadImageGroupInfo(kIdA);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(2, loaded->num_img);
}

TEST_F(ImageGroupStore, NothingReadableIsAFailure) {
    aht::unique_buffer buffer;
    EXPECT_EQ(vc::RET_PROJ_FAIL, store.ReadImageGroupInfo(kIdA, buffer)) << "no file, no backups";
    fs::create_directories(Backups());
    EXPECT_EQ(vc::RET_PROJ_FAIL, store.ReadImageGroupInfo(kIdA, buffer)) << "empty backup directory";
    // Four bytes that pass as a foot but leave no data once it is dropped; the group file itself
    // is empty.
    WriteFile(Backups() / "imggroup_1", Foot());
    WriteFile(ProjectDir(kIdA) / "imggroup.inf", "");
    EXPECT_EQ(vc::RET_PROJ_FAIL, store.ReadImageGroupInfo(kIdA, buffer)) << "a foot alone";
    EXPECT_TRUE(buffer.empty());
    // A project that does not exist has its own code, distinct from one whose group cannot be
    // read.
    EXPECT_EQ(vc::RET_PROJ_NOT_FOUND, store.ReadImageGroupInfo(kIdB, buffer));
    EXPECT_FALSE(store.LoadImageGroupInfo(kIdA));
}

}  // namespace
