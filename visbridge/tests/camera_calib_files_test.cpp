/*
 * Tests how the file manager finds calibration recordings and mark files, names the camera
 * parameter files, formats and stores parameters, and reads and writes small text files. The tests
 * build real files below the fixture's folders, call the static functions, and compare result
 * codes, output strings and file contents. Error messages are checked by capturing standard
 * output, since several failures share one result code and only the log tells them apart. Output
 * strings start with a marker such as "untouched", to show whether a failed call left them alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "file_manager_fixture.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"

namespace {

namespace fs = std::filesystem;
using testkit::OutputCapture;
using testkit::WriteFile;
using vc::CCameraFileManager;

// kNotSingle comes up only for an empty mark name; an unknown camera and a name that leads out of
// the folder give kMissing, like an absent file.
constexpr int kFound = CCameraFileManager::kCalibPathFound;
constexpr int kNotSingle = CCameraFileManager::kCalibMarkNotSingle;
constexpr int kMissing = CCameraFileManager::kCalibPathMissing;

CameraParameters Parameters(uint8_t type) {
    // Zeroes the fields that are not set below, so the text depends only on the values chosen
    // here.
    CameraParameters p{};
    p.width = 1920;
    p.height = 1200;
    p.type = type;
    // The values are picked for their printed form: long fractions that must be rounded, whole
    // numbers that must lose their decimals, and very small or large ones that need an exponent.
    const double intrinsics[4] = {1234.56789012345, 0.5, 960.25, 600};
    const double distortion[5] = {-0.123456789, 1e-10, 0, 3.14159265358979, 12345678901.0};
    const double extrinsics[16] = {1.0, 0.1, 1e-25, 1e21, 123456789.125, -2.5,  0,   1.0 / 3,
                                   0,   0,   1,     0,    0.25,          -0.75, 1.5, 1};
    std::copy(std::begin(intrinsics), std::end(intrinsics), p.intrinsics);
    std::copy(std::begin(distortion), std::end(distortion), p.distortion);
    std::copy(std::begin(extrinsics), std::end(extrinsics), p.extrinsics);
    return p;
}

constexpr const char* kType0Text =
    "width: 1920\n"
    "height: 1200\n"
    "type: 0\n"
    "intrinsics: [1234.56789, 0.5, 960.25, 600]\n"
    "distortion: [-0.12345679, 1e-10, 0, 3.1415927, 1.2345679e+10]\n"
    "extrinsics: [1, 0.10000000000000000555, 1.0000000000000000385e-25, 1e+21,\n"
    "123456789.125, -2.5, 0, 0.33333333333333331483,\n"
    "0, 0, 1, 0,\n"
    "0.25, -0.75, 1.5, 1]\n";

// Only names the two folders and creates neither, since some tests check what happens without
// them. The initialisers read record and app, so the base must have set both by the time it is
// constructed.
class CalibFiles : public FileManagerTest {
protected:
    const fs::path raw = record / "raw";
    const fs::path calib = app / "calib";
};

TEST_F(CalibFiles, Prefixes) {
    std::string prefix = "old";
    CCameraFileManager::GetCalibFilePrefix(1, prefix);
    EXPECT_EQ("calib_f_", prefix);
    CCameraFileManager::GetCalibFilePrefix(2, prefix);
    EXPECT_EQ("calib_b_", prefix);
    OutputCapture out(STDOUT_FILENO);
    CCameraFileManager::GetCalibFilePrefix(3, prefix);
    // The string still held "calib_b_" from the call before, so the empty result shows that an
    // unknown camera clears it.
    EXPECT_EQ("", prefix);
    EXPECT_NE(std::string::npos, out.Take().find("[E] [camera_calib_files.cpp:"));
}

TEST_F(CalibFiles, TheNewestCalibrationRecordingByModificationTime) {
    fs::create_directories(raw);
    // The later name is the older file: the time decides, not the name.
    WriteFile(raw / "calib_b_20250101_080000.bag", "a");
    WriteFile(raw / "calib_b_20250102_090000.bag", "b");
    WriteFile(raw / "calib_f_20250103_100000.bag", "front");
    WriteFile(raw / "calib_b_20250104_110000.txt", "not a recording");
    // For camera 2 the nine-hour file must win over the eight-hour one. The front recording at ten
    // hours and the text file at eleven are newer still, so a search that ignored the prefix or
    // the extension would pick the wrong file.
    SetModified(raw / "calib_b_20250101_080000.bag", 1735718400 + 9 * 3600);
    SetModified(raw / "calib_b_20250102_090000.bag", 1735718400 + 8 * 3600);
    SetModified(raw / "calib_f_20250103_100000.bag", 1735718400 + 10 * 3600);
    SetModified(raw / "calib_b_20250104_110000.txt", 1735718400 + 11 * 3600);

    std::string path;
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(kFound, CCameraFileManager::GetCalibRawPath(2, "", path));
    EXPECT_EQ((raw / "calib_b_20250101_080000.bag").string(), path);
    EXPECT_NE(std::string::npos, out.Take().find("] raw path: " + path + "\n"));
    EXPECT_EQ(kFound, CCameraFileManager::GetCalibRawPath(1, "", path));
    EXPECT_EQ((raw / "calib_f_20250103_100000.bag").string(), path);
}

TEST_F(CalibFiles, NoCalibrationRecordingLogsTheSearchResult) {
    WriteFile(raw / "calib_f_1.bag", "front only");
    std::string path = "untouched";
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(kMissing, CCameraFileManager::GetCalibRawPath(2, "", path));
    // An unknown camera returns the same code as an empty search, so the log lines below are what
    // separates the two cases.
    EXPECT_EQ(kMissing, CCameraFileManager::GetCalibRawPath(3, "", path));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("[E] [camera_calib_files.cpp:")) << log;
    // This 3 is glob's own result for no match and has nothing to do with the camera id 3 in the
    // next check.
    EXPECT_NE(std::string::npos, log.find("] search calib bag, glob err: 3\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] camera id invalid: 3\n")) << log;
    EXPECT_EQ("untouched", path);
}

TEST_F(CalibFiles, ARecordingFolderWithPatternCharactersIsTakenLiterally) {
    // Read as a pattern, "[1]" matches the single character 1, so "rec[1]*" would match "rec1" but
    // not the folder of that very name; the recording is found only if the folder part is escaped.
    const fs::path odd = dir / "rec[1]*";
    CCameraFileManager::SetRecordDirPath(odd.string());
    WriteFile(odd / "raw" / "calib_f_x.bag", "x");
    std::string path;
    EXPECT_EQ(kFound, CCameraFileManager::GetCalibRawPath(1, "", path));
    EXPECT_EQ((odd / "raw" / "calib_f_x.bag").string(), path);
}

TEST_F(CalibFiles, NamedRecordingsArePlainNamesInTheRawFolder) {
    WriteFile(raw / "x.bag", "x");
    WriteFile(raw / "a" / "b", "nested");
    // This file does exist, so "../y.bag" is refused for leaving the raw folder and not for being
    // absent; "a/b" makes the same point for a nested file.
    WriteFile(record / "y.bag", "outside raw");
    struct Case {
        int camera;
        const char* name;
        int result;
    };
    // Camera 3 with "x.bag" is found: once a name is given, the camera id plays no part in the
    // result.
    const Case cases[] = {
        {1, "x.bag", kFound}, {3, "x.bag", kFound}, {1, "missing.bag", kMissing}, {1, "../y.bag", kMissing},
        {1, "a/b", kMissing}, {1, "..", kMissing},  {1, "/etc/passwd", kMissing},
    };
    for (const Case& c : cases) {
        std::string path = "untouched";
        EXPECT_EQ(c.result, CCameraFileManager::GetCalibRawPath(c.camera, c.name, path)) << c.name;
        // The path is written only on success; after a refusal it still holds its old text.
        EXPECT_EQ(c.result == kFound ? (raw / c.name).string() : "untouched", path) << c.name;
    }
}

TEST_F(CalibFiles, CheckCalibRawFileNameFindsThePrefixAnywhere) {
    EXPECT_TRUE(CCameraFileManager::CheckCalibRawFileName(1, "old_calib_f_1.bag"));
    EXPECT_TRUE(CCameraFileManager::CheckCalibRawFileName(2, "calib_b_20250101.bag"));
    EXPECT_FALSE(CCameraFileManager::CheckCalibRawFileName(2, "calib_f_20250101.bag"));
    OutputCapture out(STDOUT_FILENO);
    // The name contains both prefixes, so the refusal can only come from the camera id.
    EXPECT_FALSE(CCameraFileManager::CheckCalibRawFileName(3, "calib_f_calib_b_.bag"));
    EXPECT_EQ(2u, testkit::CountOf(out.Take(), "] camera id invalid: 3\n")) << "prefix, then check";
}

TEST_F(CalibFiles, MarkFilesByName) {
    WriteFile(calib / "board.yaml", "mark");
    // Lies one level above the mark folder, where "../outside" would lead once the extension is
    // added.
    WriteFile(app / "outside.yaml", "outside");
    struct Case {
        const char* name;
        int result;
    };
    // "board" and "board.yaml" must give the same path: the extension is added only where it is
    // lacking.
    for (const Case c :
         {Case{"board", kFound}, Case{"board.yaml", kFound}, Case{"other", kMissing}, Case{"../outside", kMissing},
          Case{"../outside.yaml", kMissing}, Case{"a/b", kMissing}, Case{"..", kMissing}}) {
        std::string path = "untouched";
        EXPECT_EQ(c.result, CCameraFileManager::GetCalibMarkPath(c.name, path)) << c.name;
        EXPECT_EQ(c.result == kFound ? (calib / "board.yaml").string() : "untouched", path) << c.name;
    }
}

TEST_F(CalibFiles, AnEmptyMarkNameNeedsExactlyOneFile) {
    std::string path;
    EXPECT_EQ(kNotSingle, CCameraFileManager::GetCalibMarkPath("", path)) << "no folder";
    fs::create_directories(calib);
    EXPECT_EQ(kNotSingle, CCameraFileManager::GetCalibMarkPath("", path)) << "empty folder";
    WriteFile(calib / "board.yaml", "mark");
    EXPECT_EQ(kFound, CCameraFileManager::GetCalibMarkPath("", path));
    EXPECT_EQ((calib / "board.yaml").string(), path);
    // The initial parameter file lives in the same folder and counts as an entry too, so an empty
    // mark name stops working as soon as it is there.
    WriteFile(calib / "phg_init_f.yaml", "init");
    EXPECT_EQ(kNotSingle, CCameraFileManager::GetCalibMarkPath("", path)) << "two entries";
    fs::remove(calib / "board.yaml");
    fs::remove(calib / "phg_init_f.yaml");
    // The sub-folder is now the only entry, which shows that the single entry must also be a file.
    fs::create_directory(calib / "sub");
    EXPECT_EQ(kNotSingle, CCameraFileManager::GetCalibMarkPath("", path)) << "a sub-folder";
}

TEST_F(CalibFiles, AllMarkFiles) {
    std::string names = "old";
    // Without a mark folder the call fails and still clears the old names.
    EXPECT_FALSE(CCameraFileManager::GetAllMarkFiles(names));
    EXPECT_EQ("", names);
    WriteFile(calib / "a.yaml", "a");
    WriteFile(calib / "b.yaml", "b");
    fs::create_directory(calib / "sub");
    ASSERT_TRUE(CCameraFileManager::GetAllMarkFiles(names));
    // Names are joined with a colon and the sub-folder is left out. Both orders pass, because
    // directory entries come in no fixed order.
    EXPECT_TRUE(names == "a.yaml:b.yaml" || names == "b.yaml:a.yaml") << names;
}

TEST_F(CalibFiles, ParameterPathsPerCamera) {
    EXPECT_EQ((calib / "phg_init_f.yaml").string(), CCameraFileManager::GetPhgInitParamPath(1));
    EXPECT_EQ((calib / "phg_init_b.yaml").string(), CCameraFileManager::GetPhgInitParamPath(2));
    // Asking for the initial parameter path leaves the disk alone, whereas asking for the log path
    // below creates the keyframe folder, so the later store can open its file there.
    EXPECT_FALSE(fs::exists(calib)) << "nothing created";
    EXPECT_EQ((record / "keyframe_n" / "phg_param.yaml").string(), CCameraFileManager::GetPhgParamLogPath(1));
    EXPECT_EQ((record / "keyframe_n" / "phg_param_b.yaml").string(), CCameraFileManager::GetPhgParamLogPath(2));
    EXPECT_TRUE(fs::is_directory(record / "keyframe_n"));
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ("", CCameraFileManager::GetPhgInitParamPath(0));
    EXPECT_EQ("", CCameraFileManager::GetPhgParamLogPath(3));
    EXPECT_EQ(2u, testkit::CountOf(out.Take(), "] camera id invalid: "));
}

TEST_F(CalibFiles, ParameterTextForBothTypes) {
    std::stringstream type0;
    CCameraFileManager::FormatCameraParam(Parameters(0), "", type0);
    EXPECT_EQ(kType0Text, type0.str());
    // Formatting raises the stream's precision; a third printed with the default six digits shows
    // that it was put back, as it would otherwise come out longer.
    type0 << 1.0 / 3;
    EXPECT_TRUE(type0.str().ends_with("]\n0.333333")) << "the stream's own precision is given back";

    std::stringstream type1;
    // A non-empty title gets a line of its own, while the empty one above added none. Type 1 stops
    // after the type line and leaves out the three arrays.
    CCameraFileManager::FormatCameraParam(Parameters(1), " ", type1);
    EXPECT_EQ(" \nwidth: 1920\nheight: 1200\ntype: 1\n", type1.str()) << "a title line, then three lines";
}

TEST_F(CalibFiles, StorePhgParamWritesTheCameraFile) {
    OutputCapture out(STDOUT_FILENO);
    CCameraFileManager::StorePhgParam(2, Parameters(0));
    EXPECT_EQ(kType0Text, testkit::ReadFile(record / "keyframe_n" / "phg_param_b.yaml"));
    CCameraFileManager::StorePhgParam(1, Parameters(1));
    EXPECT_EQ("width: 1920\nheight: 1200\ntype: 1\n", testkit::ReadFile(record / "keyframe_n" / "phg_param.yaml"));
    // Camera 3 has no parameter path, so the store tries to open an empty name; that is why
    // nothing follows the colon in the expected message.
    CCameraFileManager::StorePhgParam(3, Parameters(0));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("] store new phg param:\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] open file fail: \n")) << log;
}

TEST_F(CalibFiles, RenamePhgParamFileReplacesTheBackup) {
    // Without a parameter file the call does nothing, and in particular makes no backup.
    CCameraFileManager::RenamePhgParamFile();
    EXPECT_FALSE(fs::exists(app / "phg.bak"));
    WriteFile(app / "phg.yaml", "new");
    WriteFile(app / "phg.bak", "old");
    OutputCapture out(STDOUT_FILENO);
    // Both files exist now: the new one must take the place of the old backup and vanish under its
    // former name.
    CCameraFileManager::RenamePhgParamFile();
    EXPECT_FALSE(fs::exists(app / "phg.yaml"));
    EXPECT_EQ("new", testkit::ReadFile(app / "phg.bak"));
    EXPECT_NE(std::string::npos,
              out.Take().find("] rename " + (app / "phg.yaml").string() + " - " + (app / "phg.bak").string() + "\n"));
}

TEST_F(CalibFiles, StoreFileAndReadFile) {
    const fs::path file = dir / "text.txt";
    EXPECT_TRUE(CCameraFileManager::StoreFile(file.string(), "first, longer text"));
    // The second text is shorter on purpose; if the file were overwritten without being cut, the
    // end of the first text would show up in the read.
    EXPECT_TRUE(CCameraFileManager::StoreFile(file.string(), "second"));
    std::string text;
    EXPECT_TRUE(CCameraFileManager::ReadFile(file.string(), text, 64));
    EXPECT_EQ("second", text);

    // The length is passed explicitly because the literal contains a zero byte. Reading stops
    // there, so of the seven bytes only "abc" comes back.
    WriteFile(file, std::string("abc\0def", 7));
    EXPECT_TRUE(CCameraFileManager::ReadFile(file.string(), text, 64));
    EXPECT_EQ("abc", text);

    OutputCapture out(STDOUT_FILENO);
    // Null and empty data are refused before the file is touched, and each logs the same message,
    // hence the count of two below.
    EXPECT_FALSE(CCameraFileManager::StoreFile(file.string(), nullptr));
    EXPECT_FALSE(CCameraFileManager::StoreFile(file.string(), ""));
    // The folder is absent and StoreFile does not create it, so opening fails.
    EXPECT_FALSE(CCameraFileManager::StoreFile((dir / "missing" / "x").string(), "x"));
    WriteFile(dir / "empty", "");
    // The reads from here on must fail without changing the text, which is checked once after the
    // last of them.
    text = "kept";
    EXPECT_FALSE(CCameraFileManager::ReadFile((dir / "empty").string(), text, 64));
    EXPECT_FALSE(CCameraFileManager::ReadFile((dir / "missing.txt").string(), text, 64));
    // One byte more than the limit of 64: a file that is too long is refused as a whole, not cut
    // to fit.
    WriteFile(dir / "long", std::string(65, 'x'));
    EXPECT_FALSE(CCameraFileManager::ReadFile((dir / "long").string(), text, 64)) << "past its limit";
    for (const testkit::Planted what : testkit::kEveryPlanted) {
        testkit::Plant(dir / "planted", what);
        EXPECT_FALSE(CCameraFileManager::ReadFile((dir / "planted").string(), text, 64)) << testkit::NameOf(what);
    }
    EXPECT_EQ("kept", text);
    const std::string log = out.Take();
    EXPECT_EQ(2u, testkit::CountOf(log, "] store data is null or empty\n")) << log;
    EXPECT_NE(std::string::npos, log.find("/missing/x err: No such file or directory\n")) << log;
    EXPECT_NE(std::string::npos, log.find("/empty is empty\n")) << log;
    EXPECT_NE(std::string::npos, log.find("/missing.txt err.\n")) << log;
}

TEST_F(CalibFiles, AFailedStoreKeepsTheOldFile) {
    const fs::path file = dir / "kept.txt";
    WriteFile(file, "old");
    // A store first writes the new text to the ".tmp" name, so blocking that name makes it fail
    // before the old file is involved.
    fs::create_directory(dir / "kept.txt.tmp");  // the new file cannot be made beside it
    OutputCapture out(STDOUT_FILENO);
    EXPECT_FALSE(CCameraFileManager::StoreFile(file.string(), "new"));
    EXPECT_EQ("old", testkit::ReadFile(file));
    EXPECT_NE(std::string::npos, out.Take().find("kept.txt err: Is a directory")) << "the error shows";
}

// Whatever was left at the camera parameter file, the parameters land in
// the file itself and nothing the trap aims at is created or changed.
TEST_F(CalibFiles, StorePhgParamNeverWritesThroughWhatWasLeftAtTheFile) {
    const fs::path file = record / "keyframe_n" / "phg_param.yaml";
    // The folder has to exist before the first store, because the trap is planted at the file's
    // place in it.
    fs::create_directories(file.parent_path());
    for (const testkit::WriteTrap trap : testkit::kEveryWriteTrap) {
        SCOPED_TRACE(testkit::NameOf(trap));
        // Each round starts without leftovers outside, so a change is blamed on the right trap.
        fs::remove_all(dir / "outside");
        testkit::PlantTrap(file, trap, dir / "outside");
        // Taken after planting, since planting may itself put something outside; only what the
        // store does can then make the snapshots differ.
        const std::string before = testkit::OutsideSnapshot(dir / "outside");
        CCameraFileManager::StorePhgParam(1, Parameters(1));
        EXPECT_EQ(before, testkit::OutsideSnapshot(dir / "outside"));
        // An unchanged outside is not enough: the parameters must also have arrived, so a store
        // that simply gave up would fail here.
        EXPECT_EQ("width: 1920\nheight: 1200\ntype: 1\n", testkit::ReadFile(file));
    }
}

}  // namespace
