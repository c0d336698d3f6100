/*
 * Checks what CKorvanUtil reads from files under a temporary system root: two version texts and
 * the CPU temperature. A test plants a file, or none, and compares the answer with the file's
 * first line, a built-in default or a scaled number.
 */
#include "config/korvan_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "testkit/temp_dir.h"

namespace {

constexpr const char* kBuiltInVersion = "v1.0.8-alpha.912e1c.20251021";
constexpr const char* kBuiltInPackage = "KorvanMx77UpdPack_20251021_v1.0.8-alpha.912e1c.bin";

TEST(Versions, ComeFromTheVersionFilesOrTheBuiltInDefaults) {
    struct Case {
        std::optional<std::string> file;  // both files; none: missing
        std::string swVersion;            // from version_sys.txt
        std::string sysSwVersion;         // from version.txt
    };
    // The missing case has to stay first: the root is shared by the whole loop, and files written
    // for a later case remain there. GetSysSwVersion keeps the first line's newline, GetSwVersion
    // drops it, and both cut at 127 characters.
    const Case cases[] = {
        {std::nullopt, kBuiltInVersion, kBuiltInPackage},
        {"", kBuiltInVersion, kBuiltInPackage},
        {"2.0.1\nsecond line\n", "2.0.1", "2.0.1\n"},
        {"\n2.0.1\n", "", "\n"},
        {std::string(200, 'v'), std::string(127, 'v'), std::string(127, 'v')},
    };
    testkit::SysRoot root;
    for (const Case& c : cases) {
        if (c.file) {
            testkit::WriteFile(root.at("/data/misc/korvan/version_sys.txt"), *c.file);
            testkit::WriteFile(root.at("/data/misc/korvan/version.txt"), *c.file);
        }
        EXPECT_EQ(c.swVersion, CKorvanUtil::GetSwVersion()) << c.file.value_or("missing");
        EXPECT_EQ(c.sysSwVersion, CKorvanUtil::GetSysSwVersion(nullptr, 0)) << c.file.value_or("missing");
    }
}

TEST(SysSwVersion, IsCopiedIntoTheCallersBufferUpToItsSize) {
    testkit::SysRoot root;
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(kBuiltInPackage, CKorvanUtil::GetSysSwVersion(buffer, sizeof buffer));
    EXPECT_STREQ(kBuiltInPackage, buffer);
    EXPECT_EQ('\0', buffer[127]);

    std::memset(buffer, '#', sizeof buffer);
    CKorvanUtil::GetSysSwVersion(buffer, 4);
    // Four bytes are filled with no terminator after them, so the text is read by length; the
    // fifth byte is still '#'.
    EXPECT_EQ("Korv#", std::string(buffer, 5));
}

TEST(CpuTemperature, IsReadInDegreesFromThermalZone0) {
    testkit::SysRoot root;
    EXPECT_EQ(0.0f, CKorvanUtil::GetCPUTemp());
    testkit::WriteFile(root.at("/sys/class/thermal/thermal_zone0/temp"), "45678\n");
    // The file counts thousandths of a degree: 45678 gives 45.678.
    EXPECT_FLOAT_EQ(45.678f, CKorvanUtil::GetCPUTemp());
}

}  // namespace
