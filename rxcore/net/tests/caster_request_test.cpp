// Collecting a request from a client's reads, reading its mount point and
// credentials, and masking them for the log.
#include "net/caster_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using rx::net::MaskCredentials;
using rx::net::NtripRequestCollector;
using rx::net::ReadNtripRequest;

TEST(NtripRequestCollector, ARequestEndsAtItsBlankLineWhateverTheReads) {
    const std::string request = "GET /MNT HTTP/1.0\r\nAuthorization: Basic YTpi\r\n\r\n";
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        NtripRequestCollector collector;
        std::optional<std::string> got = collector.Add(request.substr(0, cut));
        if (!got) {
            got = collector.Add(request.substr(cut) + "GGA");
        }
        EXPECT_EQ(request, got) << "cut at " << cut;
        EXPECT_EQ(0u, collector.Pending()) << "what follows is dropped";
    }
}

// A connection is answered once: after its request nothing more is taken,
// whatever the reads bring.
TEST(NtripRequestCollector, OnlyTheFirstRequestOfAConnectionIsTaken) {
    NtripRequestCollector collector;
    EXPECT_EQ("A\n\n", collector.Add("A\n\nB\r\n\r\n\n\nC"));
    EXPECT_FALSE(collector.Add("D\r\n\r\n").has_value());
    EXPECT_FALSE(collector.Add(std::string(3 * 4096, 'q')).has_value());
    EXPECT_EQ(0u, collector.Pending());

    NtripRequestCollector crLf;
    EXPECT_EQ("B\r\n\r\n", crLf.Add("B\r\n\r\nC"));
}

TEST(NtripRequestCollector, WithoutABlankLineTheFirst4096BytesAreTheRequest) {
    NtripRequestCollector collector;
    EXPECT_FALSE(collector.Add(std::string(4095, 'x')).has_value());
    EXPECT_EQ(std::string(4095, 'x') + "y", collector.Add("yz\n\n"));
    EXPECT_FALSE(collector.Add("GET /MNT\r\n\r\n").has_value());

    NtripRequestCollector flood;
    EXPECT_EQ(std::string(4096, 'q'), flood.Add(std::string(3 * 4096 + 5, 'q')));
    EXPECT_EQ(0u, flood.Pending());
}

struct ReadCase {
    const char* name;
    std::string text;
    std::string mount;
    std::string credentials;
};

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadRequest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadRequest, MountPointAndCredentials) {
    const auto request = ReadNtripRequest(GetParam().text);
    EXPECT_EQ(GetParam().mount, request.mountPoint);
    EXPECT_EQ(GetParam().credentials, request.credentials);
}

INSTANTIATE_TEST_SUITE_P(
    NtripRequest, ReadRequest,
    ::testing::Values(ReadCase{"Plain", "GET /MNT HTTP/1.0\r\nAuthorization: Basic YTpi\r\n\r\n", "MNT", "YTpi"},
                      ReadCase{"LowerCase", "get /Mnt HTTP/1.0\r\nAUTHORIZATION: BASIC YTpi\r\n", "Mnt", "YTpi"},
                      ReadCase{"BlanksAroundCredentials", "GET /M\nAuthorization: Basic   YTpi  \r\n", "M", "YTpi"},
                      ReadCase{"MountToLineEnd", "GET /MNT", "MNT", ""},
                      ReadCase{"MountKeepsCr", "GET /MNT\r\n", "MNT\r", ""},
                      ReadCase{"EmptyMountKeepsEarlier", "GET /A HTTP/1.0\nGET / HTTP/1.0\n", "A", ""},
                      ReadCase{"LaterMountReplaces", "GET /A HTTP/1.0\nGET /B HTTP/1.0\n", "B", ""},
                      ReadCase{"KeywordNotAtLineStart", " GET /A\n x Authorization: Basic YTpi\n", "", ""},
                      ReadCase{"OtherScheme", "GET /A\nAuthorization: Digest YTpi\n", "A", ""},
                      ReadCase{"Nothing", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct MaskCase {
    const char* name;
    std::string text;
    std::string masked;
};

void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class Mask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(Mask, HidesEveryCredential) { EXPECT_EQ(GetParam().masked, MaskCredentials(GetParam().text)); }

INSTANTIATE_TEST_SUITE_P(
    NtripRequest, Mask,
    ::testing::Values(MaskCase{"Basic", "GET /M HTTP/1.0\r\nAuthorization: Basic YTpi\r\n\r\n",
                               "GET /M HTTP/1.0\r\nAuthorization: Basic ***\r\n\r\n"},
                      MaskCase{"LowerCaseNoBlank", "authorization:basic YTpi\n", "authorization: basic ***\n"},
                      MaskCase{"Indented", "  Authorization: Basic  YTpi", "  Authorization: Basic ***"},
                      MaskCase{"OtherScheme", "Authorization: Bearer abc\r\n", "Authorization: ***\r\n"},
                      MaskCase{"OtherLinesKept", "GET /M\nUser-Agent: x\n", "GET /M\nUser-Agent: x\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
