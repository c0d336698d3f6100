// zlib and RTKLIB share the process and export crc32, satsys, timeadd ...
// as C functions: this library must export none of those plain names.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs nm on the library's dynamic symbol table, which is what other code in the process can link
// against, and collects the last column of its output. If nm fails, the set comes back empty
// rather than stopping the test.
std::set<std::string> DefinedSymbols(const std::string& library) {
    const std::string command = "nm -D --defined-only " + library;
    // pclose is the deleter, so the child is reaped on return; unique_ptr skips it when popen gave
    // null.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    EXPECT_NE(nullptr, pipe);
    std::set<std::string> names;
    char line[1024];
    // The EXPECT above does not end the function, so a null pipe has to be checked again here.
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::istringstream fields(line);
        std::string address, kind, name;
        // A line such as "0000000000001a30 T crc32" splits at the blanks into address, kind and
        // name, leaving "crc32".
        fields >> address >> kind >> name;
        names.insert(name);
    }
    return names;
}

TEST(SymbolHygiene, NoPlainCHelperNamesAreExported) {
    const std::set<std::string> defined = DefinedSymbols(DEVUTIL_LIB_PATH);
    // Proves that the listing worked before anything is concluded from absent names: with an empty
    // set, all the checks below would pass. The string is the mangled form of gnss::crc32(const
    // unsigned char*, int).
    ASSERT_TRUE(defined.contains("_ZN4gnss5crc32EPKhi")) << "nm did not list gnss::crc32";
    for (const char* name : {"crc32",
                             "crc24q",
                             "satsys",
                             "satno",
                             "satwavelen",
                             "getbitu",
                             "getbits",
                             "getbitg",
                             "setbitu",
                             "pos2ecef",
                             "ecef2pos",
                             "enu2ecef",
                             "adjweek",
                             "timeadd",
                             "timediff",
                             "gpst2utc",
                             "utc2gpst",
                             "gpst2glot",
                             "glot2gpst",
                             "bdt2gpst",
                             "gpst2bdt",
                             "g_curleap",
                             "GetCommonTime",
                             "GetGpsTime",
                             "glot2ws",
                             "Initial_raw",
                             "input_korvan",
                             "input_korvanb",
                             "input_korvanf",
                             "decode_korvan",
                             "satnov_OEM7",
                             "Initial_Rnx",
                             "WriteRinexObsHeader",
                             "WriteRinexObsRec",
                             "WriteRinexObsLastEpoch",
                             "WriteRinexObsApppos",
                             "WriteStopAndGoInfo",
                             "WriteBestxyzFile",
                             "cmpobs",
                             "WriteRinexGpsEphHeader",
                             "WriteRinexGpsEphRec",
                             "WriteRinexBDsEphRec",
                             "WriteRinexGpsEphIonPara",
                             "WriteRinexGloEphCurleap",
                             "WriteRinexALLEphHeader"}) {
        // The set compares whole names, so the mangled gnss::crc32 does not count as "crc32".
        // EXPECT lets one run report every offending name.
        EXPECT_FALSE(defined.contains(name)) << name << " is exported without a namespace";
    }
    // Catches plain names the list above lacks. Mangled C++ names start with "_Z", and tool chain
    // symbols such as _init also start with an underscore, so a new unmangled helper fails here
    // without being listed.
    for (const std::string& name : defined) {
        EXPECT_TRUE(name.starts_with("_")) << name << ": only C++ names and the tool chain's own go unmangled";
    }
}

}  // namespace
