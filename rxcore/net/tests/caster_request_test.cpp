// Collecting requests from a client's reads, reading their mount point and
// credentials, and masking them for the log.
#include "net/caster_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using rx::net::MaskCredentials;
using rx::net::NtripRequestCollector;
using rx::net::ReadNtripRequest;

// Every request the collector gives out for these reads, in order.
std::vector<std::string> Requests(NtripRequestCollector& collector, const std::vector<std::string>& reads) {
    std::vector<std::string> requests;
    for (const std::string& read : reads) {
        collector.Add(read);
        // One read may complete several requests, so the collector is emptied before the next read
        // is added.
        while (std::optional<std::string> request = collector.Next()) {
            requests.push_back(std::move(*request));
        }
    }
    return requests;
}

TEST(NtripRequestCollector, ARequestEndsAtItsBlankLineWhateverTheReads) {
    const std::string request = "GET /MNT HTTP/1.0\r\nAuthorization: Basic YTpi\r\n\r\n";
    // Both ends are included: cut 0 makes the first read empty, and the last cut puts the whole
    // request into it. The three bytes pending afterwards are "GGA".
    for (size_t cut = 0; cut <= request.size(); ++cut) {
        NtripRequestCollector collector;
        EXPECT_EQ(std::vector<std::string>{request},
                  Requests(collector, {request.substr(0, cut), request.substr(cut) + "GGA"}))
            << "cut at " << cut;
        EXPECT_EQ(3u, collector.Pending()) << "what follows waits for its blank line";
    }
}

// Each request is taken in turn, however the reads cut them; line ends
// between requests belong to none.
TEST(NtripRequestCollector, EveryRequestIsTakenInTurn) {
    // The first read completes A and B, and the line ends after B are skipped. The other reads
    // join to "C\nD\r\n\r\n" with one more line end, which is skipped as well, so nothing stays
    // pending.
    NtripRequestCollector collector;
    EXPECT_EQ((std::vector<std::string>{"A\n\n", "B\r\n\r\n", "C\nD\r\n\r\n"}),
              Requests(collector, {"A\n\nB\r\n\r\n\n\r\nC", "\nD\r", "\n\r", "\n\r\n"}));
    EXPECT_EQ(0u, collector.Pending());
    EXPECT_EQ((std::vector<std::string>{"E\n\n"}), Requests(collector, {"\r\n", "E\n", "\n"}));
    // F has no blank line yet when Clear discards it, so it must not turn up in front of G.
    collector.Add("F\n");
    collector.Clear();
    EXPECT_EQ((std::vector<std::string>{"G\n\n"}), Requests(collector, {"G\n\n"}));
}

// Without a blank line in its first 4096 bytes a request is those bytes;
// the rest of it is dropped up to its blank line, and the next request is
// taken as any.
TEST(NtripRequestCollector, AnOverlongRequestIsCutAt4096BytesAndItsRestDropped) {
    // The "y" is byte 4096 and completes the cut request. The "z\n" and the next read's "\n" are
    // the dropped rest with its blank line, and GET starts a request of its own.
    NtripRequestCollector collector;
    EXPECT_EQ((std::vector<std::string>{std::string(4095, 'x') + "y", "GET /MNT\r\n\r\n"}),
              Requests(collector, {std::string(4095, 'x'), "yz\n", "\nGET /MNT\r\n\r\n"}));

    // 12293 and then 70000 bytes without a blank line still give a single request, not one for
    // each 4096 bytes.
    NtripRequestCollector flood;
    EXPECT_EQ((std::vector<std::string>{std::string(4096, 'q')}),
              Requests(flood, {std::string(3 * 4096 + 5, 'q'), std::string(70000, 'q')}));
    EXPECT_LE(flood.Pending(), 2u) << "nothing of the dropped rest is kept";

    // The blank line that ends it may begin in its first 4096 bytes.
    NtripRequestCollector straddling;
    // The first "\n" is byte 4096 and belongs to the cut request; the second completes the blank
    // line. If the search began afresh after the cut, it would first find the blank line behind B,
    // and B would be lost.
    EXPECT_EQ((std::vector<std::string>{std::string(4095, 'x') + "\n", "B\n\n"}),
              Requests(straddling, {std::string(4095, 'x') + "\n\nB\n\n"}));
}

// One request text with the mount point and credentials expected from it; an empty string means
// none was found.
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

// Keywords match in either case, while the values keep theirs. The mount point ends at a blank or
// a line feed, so in "GET /MNT\r\n" the CR stays part of it. Of several GET lines the last with a
// mount point counts, and an empty one does not erase an earlier one. Credentials are taken from
// the Basic scheme, not from Digest.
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

// For Basic the scheme word stays and the rest becomes "***", with the blanks evened out:
// "authorization:basic YTpi" gives "authorization: basic ***". With another scheme everything
// after the colon is hidden, the scheme's name included. Leading blanks do not keep a line from
// being masked, and other lines pass unchanged.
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
