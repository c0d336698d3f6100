/*
 * Exercises the project store on real directories under a temporary record root: projects are
 * created, selected, listed, renamed, counted and removed, and the last one is loaded again.
 * Results are checked from several sides: the return code, proj.inf and projManager.inf read back
 * from disk, and the calls the scripted plug-in recorded. The store keeps a current project in
 * memory beside its files, so several tests delete or alter a file behind its back to show which
 * of the two an answer came from. That makes the order of file writes and store calls part of each
 * case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <set>
#include <thread>

#include "project_fixture.h"

namespace {

namespace fs = std::filesystem;
using testkit::CountOf;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::WriteFile;
using vc::CProjectManager;
using vc::CProjInfo;
using vc::RetProjT;

// The third group of this id and of kIdD starts with 1, the mark of a time-based UUID, so a
// creation time can be read from them as from kIdA and kIdB.
constexpr const char* kIdC = "2b3c4d5e-6f70-11ee-8123-456789abcdef";
constexpr const char* kIdD = "3c4d5e6f-7081-11ee-9234-56789abcdef0";

// Takes the creation time out of a time-based UUID. The store derives the start time and the
// default alias from the same value, so tests can work out both from the id alone. The
// microseconds are dropped, which leaves whole seconds as in proj.inf.
time_t UuidSeconds(const std::string& id) {
    uuid_t raw{};
    EXPECT_EQ(0, uuid_parse(id.c_str(), raw)) << id;
    timeval made{};
    uuid_time(raw, &made);
    return made.tv_sec;
}

// Formats a time as the store's default alias; second 0 gives "19700101_000000". gmtime_r ignores
// TZ, while the fixture sets local time to UTC, so both ways of formatting agree.
std::string UtcText(time_t seconds) {
    tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &utc);
    return text;
}

// The exact bytes the store writes to projManager.inf, tabs and line breaks included, because
// tests compare the file as a whole. An empty id gives the text that is left after the current
// project was removed.
std::string ManagerText(const std::string& id) { return "{\n\t\"uuid\":\t\"" + id + "\"\n}"; }

class ProjectStore : public ProjectTest {
protected:
    // Parses proj.inf straight from disk, past the record the store holds in memory. A failed
    // parse is reported with the id but does not stop the test, so later checks on the fields may
    // fail as well.
    CProjInfo Stored(const std::string& id) const {
        CProjInfo info;
        OutputCapture quiet(STDOUT_FILENO);
        EXPECT_TRUE(info.Parse(ReadFile(ProjectDir(id) / "proj.inf").c_str())) << id;
        return info;
    }
    // Creates a project with zero for the other parameters. By default it becomes the current
    // project, replacing the one before it, which tests use to make a following SelectProject a
    // real switch.
    std::string Create(uint8_t setCurrent = 1) {
        vc::ProjCreateParam_t param{};
        param.setCurrent = setCurrent;
        std::string id, alias;
        EXPECT_EQ(0, store.CreateProject(param, id, alias));
        return id;
    }
    std::string ManagerFile() const { return ReadFile(projects / "projManager.inf"); }
};

// The coordinates and antenna values are sums of powers of two, such as 4650000.25, so they have
// exact binary forms and can be compared with EXPECT_EQ after the trip through the text file.
TEST_F(ProjectStore, CreateWritesTheProjectAndMakesItCurrent) {
    vc::ProjCreateParam_t param{};
    param.baseX = -2850000.5;
    param.baseY = 4650000.25;
    param.baseZ = 3290000.125;
    param.roverlink = 2;
    param.vrson = 1;
    param.baseAntType = 5;
    param.baseAntHeight = 1.25f;
    param.baseAntPco1 = 0.5f;
    param.baseAntPco2 = -0.5f;
    param.baseAntPco3 = 0.25f;
    param.setCurrent = 1;
    param.baseValid = 1;
    // The two clock readings enclose the call, so the time in the id is checked without failing
    // when a second ticks over in between.
    const time_t before = std::time(nullptr);
    std::string id, alias;
    ASSERT_EQ(0, store.CreateProject(param, id, alias));
    const time_t after = std::time(nullptr);

    ASSERT_TRUE(CProjectManager::IsProjectId(id)) << id;
    EXPECT_TRUE(fs::is_directory(ProjectDir(id)));
    const time_t made = UuidSeconds(id);
    EXPECT_GE(made, before);
    EXPECT_LE(made, after);
    EXPECT_EQ(UtcText(made), alias);

    const CProjInfo info = Stored(id);
    // The start time and the alias both come from the time inside the id, so the three agree to
    // the second.
    EXPECT_EQ(static_cast<double>(made), info.starttime);
    EXPECT_EQ(info.starttime, info.lastopentime);
    EXPECT_EQ(0, info.stoptime);
    EXPECT_EQ(alias, info.alias);
    EXPECT_EQ("debug", info.logname) << "the last component of the library's debug root";
    EXPECT_EQ(2, info.roverlink);
    EXPECT_EQ(1, info.vrson);
    EXPECT_EQ(-2850000.5, info.baseX);
    EXPECT_EQ(3290000.125, info.baseZ);
    EXPECT_EQ(5u, info.baseAntType);
    EXPECT_EQ(1.25f, info.baseAntHeight);
    EXPECT_EQ(0.25f, info.baseAntPco3);

    EXPECT_EQ(id, store.GetCurProject());
    EXPECT_EQ(alias, store.GetCurProjAlias());
    EXPECT_EQ(ProjectDir(id).string(), store.GetCurProjectPath());
    EXPECT_TRUE(store.HasProject());
    EXPECT_TRUE(store.IsCurProjBaseValid());
    EXPECT_FALSE(store.IsCurProjectFinish());
    EXPECT_EQ(ManagerText(id), ManagerFile());
    ASSERT_EQ(1, fake.Calls("SetKeyframeFolderPath"));
    EXPECT_EQ(ProjectDir(id).string(), fake.ArgText("SetKeyframeFolderPath", 0, 0));
}

// With no current project the name file is not even created and the plug-in gets no folder.
// IsCurProjectFinish is true in this state too, not just after a recorded stop.
TEST_F(ProjectStore, CreateWithoutSetCurrentLeavesTheCurrentProjectAlone) {
    const std::string id = Create(0);
    EXPECT_TRUE(fs::exists(ProjectDir(id) / "proj.inf"));
    EXPECT_EQ("", store.GetCurProject());
    EXPECT_FALSE(fs::exists(projects / "projManager.inf"));
    EXPECT_EQ(0, fake.Calls("SetKeyframeFolderPath"));
    EXPECT_TRUE(store.IsCurProjectFinish());
}

// Both calls usually fall within one second, so the ids have to differ in more than their whole
// seconds.
TEST_F(ProjectStore, TwoProjectsGetTwoIds) { EXPECT_NE(Create(), Create()); }

TEST_F(ProjectStore, ReselectingTheCurrentProjectTouchesNothing) {
    const std::string id = Create();
    // With both files gone, a write during the reselection would bring them back; their absence
    // afterwards shows that the store returned early.
    fs::remove(ProjectDir(id) / "proj.inf");
    fs::remove(projects / "projManager.inf");
    // Create already handed the plug-in a folder, so the record is emptied before calls are
    // counted.
    fake.ClearCalls();
    EXPECT_EQ(vc::RET_PROJ_OK, store.SelectProject(id, true));
    EXPECT_FALSE(fs::exists(ProjectDir(id) / "proj.inf"));
    EXPECT_FALSE(fs::exists(projects / "projManager.inf"));
    EXPECT_EQ(0, fake.Calls());
}

// The stored times 100 and 1000 lie far in the past: lastopentime has to move to the present while
// starttime stays at 100.
TEST_F(ProjectStore, SelectingAnotherProjectStampsItAndHandsItsGroupToTheLibrary) {
    MakeProject(kIdA, R"({"alias": "A", "starttime": 100, "lastopentime": 1000})");
    const vc::ImageGroupPtr group = Group(2, ProjectDir(kIdA).string());
    WriteFile(ProjectDir(kIdA) / "imggroup.inf", FileOf(group.get()));
    // Makes another project current, so that selecting kIdA is a switch and not a reselection that
    // does nothing.
    Create();
    fake.ClearCalls();
    const time_t before = std::time(nullptr);

    ASSERT_EQ(vc::RET_PROJ_OK, store.SelectProject(kIdA, true));
    EXPECT_EQ(kIdA, store.GetCurProject());
    EXPECT_EQ("A", store.GetCurProjAlias());
    EXPECT_EQ(ManagerText(kIdA), ManagerFile());
    CProjInfo info = Stored(kIdA);
    EXPECT_GE(info.lastopentime, before);
    EXPECT_EQ(100, info.starttime);
    EXPECT_EQ("A", info.alias);

    ASSERT_EQ(1, fake.Calls("OpenOldImageGroup"));
    const std::optional<testkit::PhgFake::Bytes> handed = fake.Arg("OpenOldImageGroup", 0, 0);
    ASSERT_TRUE(handed);
    ASSERT_EQ(vc::ImageGroupRecordSize(2), handed->size());
    EXPECT_EQ(0, std::memcmp(group.get(), handed->data(), handed->size())) << "the saved group, byte for byte";
    EXPECT_EQ(ProjectDir(kIdA).string(), fake.ArgText("SetKeyframeFolderPath", 0, 0));

    // The record in memory took the new time too: later writes keep it.
    ASSERT_TRUE(store.UpdateProjInfoWhenStop());
    info = Stored(kIdA);
    EXPECT_GE(info.lastopentime, before);
    EXPECT_GE(info.stoptime, before);
    EXPECT_TRUE(store.IsCurProjectFinish());
}

// Afterwards kIdA is current in memory while the file still names the created project, so the next
// LoadLastProject would go back to that one.
TEST_F(ProjectStore, SelectingWithoutStoreManagerLeavesProjManagerInf) {
    MakeProject(kIdA, R"({"alias": "A"})");
    const std::string id = Create();
    ASSERT_EQ(vc::RET_PROJ_OK, store.SelectProject(kIdA, false));
    EXPECT_EQ(ManagerText(id), ManagerFile());
}

// The directory is empty, with neither proj.inf nor imggroup.inf. A missing group is just logged
// and the selection succeeds; the missing record is filled from the time in the id and written
// out.
TEST_F(ProjectStore, SelectingAProjectWithoutRecordsWritesDefaults) {
    MakeProject(kIdB);
    OutputCapture capture(STDOUT_FILENO);
    ASSERT_EQ(vc::RET_PROJ_OK, store.SelectProject(kIdB, true));
    EXPECT_NE(std::string::npos, capture.Take().find("not load image group info"));
    const CProjInfo info = Stored(kIdB);
    EXPECT_EQ(UtcText(UuidSeconds(kIdB)), info.alias);
    EXPECT_EQ(static_cast<double>(UuidSeconds(kIdB)), info.starttime);
    EXPECT_EQ(0, fake.Calls("OpenOldImageGroup"));
    // This id is valid text without a directory, which gives NOT_FOUND; INVALID is kept for text
    // that is no project id.
    EXPECT_EQ(vc::RET_PROJ_NOT_FOUND, store.SelectProject(kIdC, true));
}

TEST_F(ProjectStore, LoadLastProjectSelectsTheNamedProjectWithoutRewritingTheName) {
    MakeProject(kIdA, R"({"alias": "A"})");
    // The spacing differs from what the store writes, so a rewrite would show even with the same
    // id.
    const std::string named = "{ \"uuid\" : \"" + std::string(kIdA) + "\" }";
    WriteFile(projects / "projManager.inf", named);
    ASSERT_TRUE(store.LoadLastProject());
    EXPECT_EQ(kIdA, store.GetCurProject());
    EXPECT_EQ(named, ManagerFile());
    EXPECT_EQ(1, fake.Calls("SetKeyframeFolderPath"));
}

TEST_F(ProjectStore, LoadLastProjectFailsWithoutANamedProject) {
    // Each text breaks one condition. The last is valid JSON naming an existing project, but 10 +
    // 36 + 1 + 300 + 1 = 348 bytes long, so its length alone makes it fail.
    const struct {
        const char* name;
        std::string text;  // none: no file
    } cases[] = {
        {"no file", ""},
        {"empty id", R"({"uuid": ""})"},
        {"no id", R"({})"},
        {"outside path", R"({"uuid": "../x"})"},
        {"no directory", std::string(R"({"uuid": ")") + kIdB + "\"}"},
        {"longer than 256 bytes", std::string(R"({"uuid": ")") + kIdA + "\"" + std::string(300, ' ') + "}"},
    };
    // The directory has to exist, or the case of the overlong file would fail for want of a
    // project instead.
    MakeProject(kIdA);
    for (const auto& c : cases) {
        fs::remove(projects / "projManager.inf");
        if (!c.text.empty()) {
            WriteFile(projects / "projManager.inf", c.text);
        }
        OutputCapture capture(STDOUT_FILENO);
        EXPECT_FALSE(store.LoadLastProject()) << c.name;
        EXPECT_EQ(1u, CountOf(capture.Take(), "load last project fail")) << c.name;
        EXPECT_EQ("", store.GetCurProject()) << c.name;
    }
}

// The order follows starttime: B at 100, D at 200, A at 300, then the project created just now.
TEST_F(ProjectStore, ListHoldsProjectsOldestFirstWithTheCurrentOneFromMemory) {
    MakeProject(kIdA, R"({"alias": "A", "starttime": 300, "imgnum": 5})");
    MakeProject(kIdB, R"({"alias": "B", "starttime": 100, "imgnum": 0, "storesize": 0})");
    // A stored image count of 0 makes the store count files. The first two names match and the
    // upper-case one does not, which gives 2; the directory 4.jpg is left out for not being a
    // regular file. The 5000 bytes give the files disk blocks, so storesize rises above 0.
    for (const char* name : {"1.jpg", "2.jpg.bak", "3.JPG"}) {
        WriteFile(ProjectDir(kIdB) / name, std::string(5000, 'j'));
    }
    fs::create_directory(ProjectDir(kIdB) / "4.jpg");
    MakeProject(kIdC);  // no proj.inf: not listed
    const std::string emptyD = R"({"alias": "D", "starttime": 200})";
    MakeProject(kIdD, emptyD);
    // A plain file and a directory whose name is no id must both stay out of the list, the
    // directory even though it holds a readable proj.inf.
    WriteFile(projects / "phg_param.yaml", "width: 1\n");
    fs::create_directories(projects / "notaproject");
    WriteFile(projects / "notaproject" / "proj.inf", R"({"alias": "N"})");
    const std::string current = Create();
    store.SetAlias(current, "Current");
    store.IncreaseImgNumInfo();
    // Without its file the current project can only be listed from memory, with the alias and the
    // image count of 1 set just above.
    fs::remove(ProjectDir(current) / "proj.inf");

    std::vector<std::unique_ptr<CProjInfo>> list;
    store.GetProjectList(list);
    std::vector<std::string> aliases;
    for (const auto& info : list) {
        aliases.push_back(info->alias);
    }
    EXPECT_EQ((std::vector<std::string>{"B", "D", "A", "Current"}), aliases);
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(kIdB, list[0]->uuid);
    EXPECT_EQ(2u, list[0]->imgnum) << "\".jpg\" anywhere in a regular file's name";
    EXPECT_GT(list[0]->storesize, 0u);
    EXPECT_EQ(2u, Stored(kIdB).imgnum) << "counted images are written back";
    EXPECT_EQ(list[0]->storesize, Stored(kIdB).storesize);
    EXPECT_EQ(emptyD, ReadFile(ProjectDir(kIdD) / "proj.inf")) << "no image: proj.inf stays";
    EXPECT_EQ(1u, list[3]->imgnum);
    EXPECT_FALSE(fs::exists(ProjectDir(current) / "proj.inf")) << "the current project is not read";
}

TEST_F(ProjectStore, CountingTakesEveryEntryButNoSubdirectoryContent) {
    MakeProject(kIdA);
    WriteFile(ProjectDir(kIdA) / "1.jpg", std::string(10000, 'j'));
    WriteFile(ProjectDir(kIdA) / "sub" / "2.jpg", std::string(10000, 'j'));
    uint32_t count = 0;
    uint64_t bytes = 0;
    ASSERT_TRUE(store.CountProjImgInfo(kIdA, count, bytes));
    EXPECT_EQ(1u, count);
    struct stat file {
    }, sub{};
    ASSERT_EQ(0, lstat((ProjectDir(kIdA) / "1.jpg").c_str(), &file));
    ASSERT_EQ(0, lstat((ProjectDir(kIdA) / "sub").c_str(), &sub));
    // Size means disk usage: the blocks of 1.jpg and of the directory entry sub, without the file
    // inside it. st_blocks counts units of 512 bytes whatever the block size; on 4096-byte blocks,
    // 10000 bytes typically take 24 units, or 12288 bytes.
    EXPECT_EQ(static_cast<uint64_t>(file.st_blocks + sub.st_blocks) * 512, bytes);
    EXPECT_FALSE(store.CountProjImgInfo(kIdB, count, bytes));
}

TEST_F(ProjectStore, RemovingTheCurrentProjectEmptiesTheNameForTheNextStart) {
    MakeProject(kIdA, R"({"alias": "A"})");
    const std::string id = Create();
    // A file inside makes sure the removal also works on a directory that is not empty.
    WriteFile(ProjectDir(id) / "1.jpg", "j");
    ASSERT_EQ(vc::RET_PROJ_OK, store.RemoveProject(kIdA));
    EXPECT_FALSE(fs::exists(ProjectDir(kIdA)));
    EXPECT_EQ(id, store.GetCurProject()) << "another project's removal keeps the current one";

    ASSERT_EQ(vc::RET_PROJ_OK, store.RemoveProject(id));
    EXPECT_FALSE(fs::exists(ProjectDir(id)));
    EXPECT_EQ("", store.GetCurProject());
    EXPECT_EQ(ManagerText(""), ManagerFile());
    EXPECT_EQ(vc::RET_PROJ_NOT_FOUND, store.RemoveProject(id));

    // A second store has nothing in memory and sees just the files, as after a restart; the empty
    // id left on disk must not load.
    CProjectManager nextStart;
    OutputCapture capture(STDOUT_FILENO);
    EXPECT_FALSE(nextStart.LoadLastProject());
    EXPECT_EQ(1u, CountOf(capture.Take(), "load last project fail"));
}

TEST_F(ProjectStore, SetAliasRenamesStoredAndCurrentProjects) {
    MakeProject(kIdA, R"({"alias": "A", "imgnum": 4})");
    const std::string current = Create();
    const struct {
        std::string id;
        std::string alias;
        RetProjT result;
    } refused[] = {
        {"", "x", vc::RET_PROJ_INVALID},
        {kIdA, "", vc::RET_PROJ_INVALID},
        {kIdB, "x", vc::RET_PROJ_NOT_FOUND},
    };
    // The refusals come before the renames: an empty alias is rejected even for an existing
    // project, and a valid id without a directory is NOT_FOUND.
    for (const auto& c : refused) {
        EXPECT_EQ(c.result, store.SetAlias(c.id, c.alias)) << c.id << " / " << c.alias;
    }
    ASSERT_EQ(vc::RET_PROJ_OK, store.SetAlias(kIdA, "renamed A"));
    EXPECT_EQ("renamed A", Stored(kIdA).alias);
    EXPECT_EQ(4u, Stored(kIdA).imgnum);
    // The current project has its alias in memory and on disk, and a rename has to change both or
    // a later write would bring the old one back.
    ASSERT_EQ(vc::RET_PROJ_OK, store.SetAlias(current, "renamed current"));
    EXPECT_EQ("renamed current", store.GetCurProjAlias());
    EXPECT_EQ("renamed current", Stored(current).alias);
}

TEST_F(ProjectStore, ImageListsFindOnlyPictures) {
    MakeProject(kIdA);
    glob_t found;
    EXPECT_EQ(vc::RET_PROJ_FAIL, store.GetImageList(kIdA, found)) << "no .jpg";
    // Follows a failed call, so GetImageList has to leave found in a state globfree accepts on
    // failure too.
    globfree(&found);
    WriteFile(ProjectDir(kIdA) / "100.jpg", "j");
    WriteFile(ProjectDir(kIdA) / "200_3.jpg", "j");
    WriteFile(ProjectDir(kIdA) / "100.bin", "b");
    ASSERT_EQ(vc::RET_PROJ_OK, store.GetImageList(kIdA, found));
    // The path strings belong to found, so they are copied before globfree releases them.
    std::set<std::string> paths(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    globfree(&found);
    EXPECT_EQ(
        (std::set<std::string>{(ProjectDir(kIdA) / "100.jpg").string(), (ProjectDir(kIdA) / "200_3.jpg").string()}),
        paths);

    // The old entry must be gone after the call. This overload gives bare file names, the glob one
    // full paths; sets are compared because the order is left open.
    std::vector<std::string> names{"stale"};
    ASSERT_EQ(vc::RET_PROJ_OK, store.GetImageList(kIdA, names));
    EXPECT_EQ((std::set<std::string>{"100.jpg", "200_3.jpg"}), std::set<std::string>(names.begin(), names.end()));
    EXPECT_EQ(vc::RET_PROJ_NOT_FOUND, store.GetImageList(kIdB, names));
    EXPECT_TRUE(names.empty());
}

// Two of the ids have the 36 characters of a UUID: one is letters without dashes, the other has
// its dashes in the right places but slashes and ".." in the last group. A check of length or
// dashes alone would let them through to the sentinel directories.
TEST_F(ProjectStore, IdsThatAreNoUuidTextTouchNothing) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzabcdefghij";
    ASSERT_EQ(36u, letters.size());
    WriteFile(record / "x" / "keep", "sentinel");
    WriteFile(projects / letters / "keep", "sentinel");
    WriteFile(projects / letters / "1.jpg", "j");
    const std::string sneaky = "0f1e2d3c-4b5a-11ee-8c90-0242ac/../x/";
    ASSERT_EQ(36u, sneaky.size());
    WriteFile(projects / "projManager.inf", ManagerText(letters));

    for (const std::string& id : {std::string(), std::string("../x"), letters, sneaky, std::string("../x/keep")}) {
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.SelectProject(id, true)) << id;
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.RemoveProject(id)) << id;
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.SetAlias(id, "new")) << id;
        std::string path = "untouched";
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.ExportProject(id, path)) << id;
        EXPECT_EQ("untouched", path);
        aht::unique_buffer buffer;
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.ReadImageGroupInfo(id, buffer)) << id;
        glob_t found;
        EXPECT_EQ(vc::RET_PROJ_INVALID, store.GetImageList(id, found)) << id;
        globfree(&found);
        uint32_t count = 0;
        uint64_t bytes = 0;
        EXPECT_FALSE(store.CountProjImgInfo(id, count, bytes)) << id;
    }
    EXPECT_FALSE(store.LoadLastProject());
    EXPECT_EQ("sentinel", ReadFile(record / "x" / "keep"));
    EXPECT_EQ("sentinel", ReadFile(projects / letters / "keep"));
    EXPECT_FALSE(fs::exists(projects / letters / "proj.inf"));
    EXPECT_FALSE(fs::exists(record / "x" / "proj.inf"));
    EXPECT_FALSE(fs::exists(record / "export"));
    EXPECT_EQ(0, fake.Calls());

    // Listing applies the same rule to directory names, so a valid proj.inf does not turn the
    // folder into a project.
    std::vector<std::unique_ptr<CProjInfo>> list;
    WriteFile(projects / letters / "proj.inf", R"({"alias": "L"})");
    store.GetProjectList(list);
    EXPECT_TRUE(list.empty()) << "a directory not named by a project id is no project";
}

// One thread raises the counters as key frames would while this one lists, renames and reads. A
// lost update would leave the totals below 400 images and 400 * 10 = 4000 bytes.
TEST_F(ProjectStore, KeyFrameAndCommandThreadsShareTheCurrentRecord) {
    const std::string id = Create();
    constexpr int kFrames = 400;
    std::thread keyFrames([&] {
        for (int i = 0; i < kFrames; ++i) {
            store.IncreaseImgNumInfo();
            store.IncreaseStorageSizeInfo(10);
            store.UpdateCurProjBaseInfo(i, i, i, true);
        }
    });
    for (int i = 0; i < 40; ++i) {
        std::vector<std::unique_ptr<CProjInfo>> list;
        store.GetProjectList(list);
        store.SetAlias(id, "alias " + std::to_string(i));
        EXPECT_FALSE(store.GetCurProjAlias().empty());
    }
    // The stop must come after the join, or the stored record could miss the last increments.
    keyFrames.join();
    ASSERT_TRUE(store.UpdateProjInfoWhenStop());
    const CProjInfo info = Stored(id);
    EXPECT_EQ(static_cast<uint32_t>(kFrames), info.imgnum);
    EXPECT_EQ(10u * kFrames, info.storesize);
    EXPECT_EQ("alias 39", info.alias);
}

// With nothing selected there is no record to stamp, so the stop reports failure and the path
// stays empty.
TEST_F(ProjectStore, StopWithoutACurrentProjectFails) {
    EXPECT_FALSE(store.UpdateProjInfoWhenStop());
    EXPECT_FALSE(store.HasProject());
    EXPECT_EQ("", store.GetCurProjectPath());
}

}  // namespace
