/*
 * Exports projects from temporary directories and checks what arrives: the pictures, the parameter
 * file and imgpose.txt, which holds one line per pose that has a picture. A test lays out a
 * project directory, saves an image group where poses matter, calls Export and then inspects the
 * directory that Exported finds. Geodetic positions are compared with those of the external
 * program CartConvert, which must be installed for that test. The picture lookup, the pose file
 * writer and the coordinate conversion are also called directly, and the last test repeats an
 * export under the device's own paths.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "project_fixture.h"
#include "testkit/child_process.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::WriteFile;
using vc::CProjectManager;
using vc::ImageGroupPtr;

// Empty fields between separators are kept, but one after a trailing separator is not: "a,,b"
// gives three fields and "a,b," two. A caller that checks the count would therefore miss a
// trailing comma.
std::vector<std::string> Fields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) {
        fields.push_back(field);
    }
    return fields;
}

// The format must take exactly one double. Text beyond 63 characters would be cut off.
std::string Fixed(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// GeographicLib's CartConvert turning the east, north, up offsets from the
// origin (degrees, metres) into latitude, longitude and height, printed to
// 9 and 4 decimals.
std::vector<std::array<double, 3>> CartConvert(const double* origin, const std::vector<std::array<double, 3>>& enu) {
    // -l sets the local origin and -r reverses the conversion, from local offsets to geodetic
    // positions.
    testkit::ChildProcess program({"CartConvert", "-r", "-p", "4", "-l", Fixed("%.12f", origin[0]),
                                   Fixed("%.12f", origin[1]), Fixed("%.6f", origin[2])});
    EXPECT_TRUE(program.started());
    for (const auto& offset : enu) {
        // One line goes in per offset and one comes out, so the positions return in the order of
        // the offsets.
        program.Write(Fixed("%.9f ", offset[0]) + Fixed("%.9f ", offset[1]) + Fixed("%.9f\n", offset[2]));
    }
    // The program reads until its input ends, so Wait would not see it exit if the input were
    // still open.
    program.CloseInput();
    EXPECT_EQ(0, program.Wait().value_or(-1)) << program.errors();
    std::vector<std::array<double, 3>> positions;
    for (const std::string& line : testkit::SplitLines(program.output())) {
        std::array<double, 3> position{};
        std::istringstream(line) >> position[0] >> position[1] >> position[2];
        positions.push_back(position);
    }
    return positions;
}

class ProjectExport : public ProjectTest {
protected:
    // The one export directory, once there is one.
    fs::path Exported() const {
        // More than one entry fails the check, so a test that exports repeatedly has to clear the
        // export root in between. With none, the empty path is returned after the failure instead
        // of reading front() of an empty vector.
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(record / "export")) {
            found.push_back(entry.path());
        }
        EXPECT_EQ(1u, found.size());
        return found.empty() ? fs::path() : found.front();
    }
    void SaveGroup(const std::string& id, const ImageGroupInfo_t* group) const {
        WriteFile(ProjectDir(id) / "imggroup.inf", FileOf(group));
    }
    // Checks the status and hands back the path the store filled in. It starts out empty, so a
    // failed export is expected to return "".
    std::string Export(const std::string& id, int expected = vc::RET_PROJ_OK) {
        std::string path;
        EXPECT_EQ(expected, store.ExportProject(id, path)) << id;
        return path;
    }
};

// The poses are deliberately out of step with the pictures. Pose 3000 has no file and must be
// skipped, pose 2000 must find 2000_3.jpg, and 1000.bin must stay behind although its number
// matches a pose. The pose file then has three lines, from poses 0, 2 and 3 of the group.
TEST_F(ProjectExport, CopiesPicturesAndParametersAndWritesGeodeticPoses) {
    MakeProject(kIdA, R"({"alias": "site"})");
    for (const char* name : {"1000.jpg", "2000_3.jpg", "4000.jpg", "1000.bin"}) {
        WriteFile(ProjectDir(kIdA) / name, std::string("picture ") + name);
    }
    // The parameter file lies beside the project directories, not inside one, and is copied into
    // the export.
    WriteFile(projects / "phg_param.yaml", "width: 1920\n");
    const std::vector<std::array<double, 3>> offsets = {
        {10.0, 20.0, 5.0}, {0.5, 0.5, 0.5}, {-1500.5, 2500.25, -30.0}, {12000.0, -8000.0, 300.0}};
    const ImageGroupPtr group = Group(4, ProjectDir(kIdA).string());
    const uint32_t tows[] = {1000, 3000, 2000, 4000};  // 3000 has no picture
    for (size_t i = 0; i < 4; ++i) {
        ImageEntry_t* pose = vc::PoseAt(group.get(), i);
        pose->gpstow = tows[i];
        std::copy(offsets[i].begin(), offsets[i].end(), pose->position);
    }
    SaveGroup(kIdA, group.get());

    const std::string path = Export(kIdA);
    const fs::path out = Exported();
    EXPECT_EQ(out.string(), path) << "a record root outside the device's partition is handed back whole";
    EXPECT_EQ(0u, out.filename().string().find("site-"));
    EXPECT_EQ(std::string("picture 2000_3.jpg"), ReadFile(out / "2000_3.jpg"));
    EXPECT_TRUE(fs::exists(out / "1000.jpg"));
    EXPECT_TRUE(fs::exists(out / "4000.jpg"));
    EXPECT_FALSE(fs::exists(out / "1000.bin"));
    EXPECT_EQ("width: 1920\n", ReadFile(out / "phg_param.yaml"));

    const std::vector<std::string> lines = testkit::SplitLines(ReadFile(out / "imgpose.txt"));
    ASSERT_EQ(3u, lines.size());
    // Offset 1 is left out because it belongs to pose 3000, so expected[i] lines up with line i of
    // the file.
    const std::vector<std::array<double, 3>> expected =
        CartConvert(group->coordinate_zero, {offsets[0], offsets[2], offsets[3]});
    ASSERT_EQ(3u, expected.size());
    const char* names[] = {"1000.jpg", "2000_3.jpg", "4000.jpg"};
    const size_t poses[] = {0, 2, 3};
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> fields = Fields(lines[i], ',');
        ASSERT_EQ(7u, fields.size()) << lines[i];
        EXPECT_EQ(names[i], fields[0]);
        // Counts the decimals: "30.123456789" has 12 characters and its point at index 2, and 12 -
        // 2 - 1 is 9.
        EXPECT_EQ(9u, fields[1].size() - fields[1].find('.') - 1) << lines[i];
        EXPECT_EQ(4u, fields[3].size() - fields[3].find('.') - 1) << lines[i];
        // Both sides are rounded to 9 decimals, each by up to half a unit, so equal positions can
        // differ by one unit in the last place. The extra 0.01 absorbs the error of the
        // subtraction; the height below works the same way with 4 decimals.
        EXPECT_NEAR(expected[i][0], std::stod(fields[1]), 1.01e-9) << lines[i];
        EXPECT_NEAR(expected[i][1], std::stod(fields[2]), 1.01e-9) << lines[i];
        EXPECT_NEAR(expected[i][2], std::stod(fields[3]), 1.01e-4) << lines[i];
        const ImageEntry_t* pose = vc::PoseAt(group.get(), poses[i]);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Fixed("%.9f", pose->attitude[k]), fields[4 + k]) << lines[i];
        }
    }
}

// The origin has no more decimals than the file prints, so a zero offset must reproduce its digits
// exactly and the whole line can be compared as text.
TEST_F(ProjectExport, AZeroOffsetGivesTheOriginExactly) {
    MakeProject(kIdA, R"({"alias": "zero"})");
    WriteFile(ProjectDir(kIdA) / "1000.jpg", "j");
    const ImageGroupPtr group = Group(1, ProjectDir(kIdA).string());
    group->coordinate_zero[0] = -33.856784123;
    group->coordinate_zero[1] = 151.215297456;
    group->coordinate_zero[2] = 58.1234;
    std::fill(std::begin(vc::PoseAt(group.get(), 0)->position), std::end(vc::PoseAt(group.get(), 0)->position), 0.0);
    std::fill(std::begin(vc::PoseAt(group.get(), 0)->attitude), std::end(vc::PoseAt(group.get(), 0)->attitude), 0.0);
    SaveGroup(kIdA, group.get());
    Export(kIdA);
    EXPECT_EQ("1000.jpg,-33.856784123,151.215297456,58.1234,0.000000000,0.000000000,0.000000000\n",
              ReadFile(Exported() / "imgpose.txt"));

    const double origin[3] = {0.7, -2.1, 1234.5};
    const double none[3] = {0.0, 0.0, 0.0};
    double position[3];
    // Called directly, the conversion is held to much finer limits than the printed file could
    // show.
    CProjectManager::CalcImageBlh(origin, none, position);
    EXPECT_NEAR(origin[0], position[0], 1e-14);
    EXPECT_NEAR(origin[1], position[1], 1e-14);
    EXPECT_NEAR(origin[2], position[2], 1e-6);
}

// A name is taken if it is the time of week, optionally an underscore with digits, and then ".jpg"
// in lower case. 12345.jpg stays in the folder throughout, so each rejected case also shows that a
// longer number is not taken for 1234.
TEST_F(ProjectExport, PicturesAreFoundByTheirWholeTimeOfWeek) {
    const fs::path folder = dir / "pictures";
    WriteFile(folder / "12345.jpg", "j");
    EXPECT_EQ("", CProjectManager::FindImageFile(1234, folder.string())) << "1234 no longer takes 12345.jpg";
    const struct {
        const char* name;
        bool taken;
    } cases[] = {
        {"1234.jpg.bak", false}, {"1234_.jpg", false},  {"1234_x.jpg", false}, {"01234.jpg", false},
        {"1234.JPG", false},     {"1234_17.jpg", true}, {"1234.jpg", true},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / c.name;
        WriteFile(file, "j");
        EXPECT_EQ(c.taken ? c.name : "", CProjectManager::FindImageFile(1234, folder.string())) << c.name;
        // Without this, 1234_17.jpg would still be there when 1234.jpg is tried, and either could
        // be returned.
        fs::remove(file);
    }
    EXPECT_EQ("12345.jpg", CProjectManager::FindImageFile(12345, folder.string()));
    // A folder that does not exist gives an empty name, like one without a match.
    EXPECT_EQ("", CProjectManager::FindImageFile(1, (dir / "none").string()));
}

// Slashes and control characters become underscores, and so does each leading dot: "../../etc"
// turns into "___.._etc". Inner dots and spaces stay, and an empty alias falls back to the project
// id. The JSON escapes in the tab case reach the exporter as a real tab and newline.
TEST_F(ProjectExport, TheAliasBecomesOneDirectoryInsideTheExportRoot) {
    const struct {
        const char* alias;  // as proj.inf holds it
        std::string base;
    } cases[] = {
        {"a/../b", "a_.._b"},           {"../../etc", "___.._etc"},   {"..hidden", "__hidden"},
        {"tab\\there\\n", "tab_here_"}, {"ok name.v2", "ok name.v2"}, {"", kIdA},
    };
    MakeProject(kIdA);
    WriteFile(ProjectDir(kIdA) / "1.jpg", "j");
    for (const auto& c : cases) {
        WriteFile(ProjectDir(kIdA) / "proj.inf", std::string(R"({"alias": ")") + c.alias + "\"}");
        // Exported accepts a single entry, so the previous case's directory has to go first.
        fs::remove_all(record / "export");
        const std::string path = Export(kIdA);
        const fs::path out = Exported();
        EXPECT_EQ(record / "export", out.parent_path()) << c.alias;
        EXPECT_EQ(0u, out.filename().string().find(c.base + "-")) << c.alias << " -> " << out;
        EXPECT_EQ(out.string(), path);
        EXPECT_TRUE(fs::exists(out / "1.jpg")) << c.alias;
    }
    vc::CProjInfo stored;
    ASSERT_TRUE(stored.Parse(ReadFile(ProjectDir(kIdA) / "proj.inf").c_str()));
    EXPECT_EQ("", stored.alias) << "the stored alias stays as it was";
}

TEST_F(ProjectExport, AnUnreadableRecordNamesTheExportByTheId) {
    MakeProject(kIdA, "not json");
    WriteFile(ProjectDir(kIdA) / "1.jpg", "j");
    Export(kIdA);
    EXPECT_EQ(0u, Exported().filename().string().find(std::string(kIdA) + "-"));
    EXPECT_FALSE(fs::exists(Exported() / "imgpose.txt")) << "no image group, no pose file";
    EXPECT_FALSE(fs::exists(Exported() / "phg_param.yaml")) << "no parameter file to copy";
}

TEST_F(ProjectExport, TheCurrentProjectsAliasComesFromMemory) {
    MakeProject(kIdA, R"({"alias": "old"})");
    WriteFile(ProjectDir(kIdA) / "1.jpg", "j");
    ASSERT_EQ(vc::RET_PROJ_OK, store.SelectProject(kIdA, true));
    ASSERT_EQ(vc::RET_PROJ_OK, store.SetAlias(kIdA, "new"));
    // With the file gone, "new" can only come from the selected project in memory. The removal has
    // to follow SetAlias, or a record saved by that call could supply the name.
    fs::remove(ProjectDir(kIdA) / "proj.inf");
    Export(kIdA);
    EXPECT_EQ(0u, Exported().filename().string().find("new-"));
}

// The export directory is created before the lack of pictures is noticed, so it remains, without
// even a pose file. kIdB was never made, which gives a status of its own.
TEST_F(ProjectExport, AProjectWithoutPicturesLeavesAnEmptyDirectory) {
    MakeProject(kIdA, R"({"alias": "empty"})");
    SaveGroup(kIdA, Group(2, ProjectDir(kIdA).string()).get());
    EXPECT_EQ("", Export(kIdA, vc::RET_PROJ_FAIL));
    EXPECT_TRUE(fs::is_empty(Exported()));
    EXPECT_EQ("", Export(kIdB, vc::RET_PROJ_NOT_FOUND));
}

// The result is 0 when nothing is written and 1 for the single pose with a picture. A missing
// group must not even create the output file. The second call fails because the target's directory
// does not exist, and the third shows that the same project works with a usable path.
TEST_F(ProjectExport, PosesWithoutAGroupOrAFileWriteNothing) {
    MakeProject(kIdA);
    EXPECT_EQ(0, store.TransImagePose(kIdA, (dir / "none.txt").string()));
    EXPECT_FALSE(fs::exists(dir / "none.txt"));
    SaveGroup(kIdA, Group(1, ProjectDir(kIdA).string()).get());
    WriteFile(ProjectDir(kIdA) / "1000.jpg", "j");
    EXPECT_EQ(0, store.TransImagePose(kIdA, (dir / "missing" / "poses.txt").string()));
    EXPECT_EQ(1, store.TransImagePose(kIdA, (dir / "poses.txt").string()));
}

// On the device the record root lies on the media partition, which the
// field book names without its mount point.
TEST(ProjectExportOnTheDevice, ThePathHandedBackDropsTheMediaMount) {
    // root.at places device paths under a test root, so the store can use its built-in locations.
    testkit::SysRoot root;
    setenv("TZ", "UTC", 1);
    tzset();
    const fs::path projects = root.at("/run/media/mmcblk2p4/record/keyframe_n");
    fs::create_directories(projects / kIdA);
    WriteFile(projects / kIdA / "proj.inf", R"({"alias": "dev"})");
    WriteFile(projects / kIdA / "1.jpg", "j");
    vc::CProjectManager store;
    std::string path;
    ASSERT_EQ(vc::RET_PROJ_OK, store.ExportProject(kIdA, path));
    // The doubled slash is part of the path handed back, so the comparison includes it. Below,
    // putting the mount point in front again must lead to the exported picture.
    EXPECT_EQ(0u, path.find("/record//export/dev-")) << path;
    EXPECT_TRUE(fs::exists(root.at("/run/media/mmcblk2p4" + path) / "1.jpg"));
}

}  // namespace
