// The HTTP client against python3's http.server, scripted answers and
// openssl s_server for TLS; the MD5 check against md5sum.
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "net/md5_check.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/http_file_server.h"
#include "testkit/peer_runner.h"
#include "testkit/recording_router.h"
#include "testkit/run_program.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testkit::ReadFile;
using testkit::RecordingRouter;
using testkit::WriteFile;

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes in every
// run. Each number is cut to its low eight bits, and the text can hold zero bytes and line feeds
// like any binary file.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared. Names of subdirectories are listed too.
    std::sort(names.begin(), names.end());
    return names;
}

// A web root with a small and a large file behind a local server, and a separate directory for
// what the client saves, so that any file left over there is the client's doing.
class HttpDownload : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(_www / "a");
        fs::create_directories(_saved);
        WriteFile(_www / "a" / "b.bin", kSmall);
        WriteFile(_www / "b.bin", kSmall);
        WriteFile(_www / "a" / "large.bin", kLarge);
        // Checked last, when the files are in place. A fatal failure here skips the test body, and
        // the server's log tells why it did not come up.
        ASSERT_TRUE(_server.Ready()) << _server.Log();
    }

    std::string Saved(const std::string& name) const { return ReadFile(_saved / name); }

    // The small body is 10000 bytes, more than most buffers below, so that cut copies can be told
    // from whole ones. The large one is 1 MiB, long enough to watch its progress.
    const std::string kSmall = RandomBytes(10000, 1);
    const std::string kLarge = RandomBytes(1 << 20, 2);
    // The order of these members matters: the paths and the server are built from the root, and on
    // destruction the server goes before the directory it serves.
    testkit::SysRoot _root;
    fs::path _www = _root / "www";
    fs::path _saved = _root / "saved";
    testkit::HttpFileServer _server{_www, _root / "server.log"};
    CHttpClient _client;
};

// A URL form and the file it is saved as.
struct UrlCase {
    const char* name;
    std::string path;  // behind the server's address
    bool scheme;
    std::string request;
    std::string file;
};

void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

// The fixture already is a test class, so the parameter comes in through the interface;
// TestWithParam would bring a second Test base.
class HttpUrls : public HttpDownload, public ::testing::WithParamInterface<UrlCase> {};

TEST_P(HttpUrls, SaveUnderTheirFileName) {
    const UrlCase& c = GetParam();
    std::string url = _server.Url(c.path);
    if (!c.scheme) {
        // Cuts the seven characters of the scheme, so that the URL begins with the host and its
        // port.
        url = url.substr(std::string("http://").size());
    }
    // With 65536 bytes the buffer holds any of the bodies served here in full, so the copy and the
    // saved file can be compared as wholes.
    std::vector<char> body(1 << 16, '\0');
    const int copied = _client.Request(url.c_str(), _saved.c_str(), body.data(), static_cast<int>(body.size()));
    ASSERT_GT(copied, 0);
    EXPECT_EQ(std::vector<std::string>{c.file}, FilesIn(_saved));
    EXPECT_TRUE(std::string(body.data(), static_cast<size_t>(copied)) == Saved(c.file));
    EXPECT_NE(std::string::npos, _server.Log().find("\"GET " + c.request + " HTTP/1.1\" 200")) << _server.Log();
}

// The last segment names the file only when a directory stands before it: /a/b.bin is saved as
// b.bin, but /b.bin as index.html, the same as an address without a path or with a trailing slash.
// An empty path is requested as "/". The last case shows that the colon of the port is not taken
// for the end of a scheme.
INSTANTIATE_TEST_SUITE_P(Forms, HttpUrls,
                         ::testing::Values(UrlCase{"SchemeAndHostOnly", "", true, "/", "index.html"},
                                           UrlCase{"TwoSegments", "/a/b.bin", true, "/a/b.bin", "b.bin"},
                                           UrlCase{"OneSegment", "/b.bin", true, "/b.bin", "index.html"},
                                           UrlCase{"TrailingSlash", "/a/", true, "/a/", "index.html"},
                                           UrlCase{"NoSchemeWithPort", "/a/b.bin", false, "/a/b.bin", "b.bin"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpDownload, SavesTheWholeBodyAndCopiesWhatTheBufferHolds) {
    char buffer[128] = {};
    // The return value counts the bytes copied to the buffer, 128 of 10000, and says nothing about
    // the size of the file, which is saved whole.
    EXPECT_EQ(128, _client.Request(_server.Url("/a/b.bin").c_str(), _saved.c_str(), buffer, sizeof buffer));
    EXPECT_EQ(kSmall.substr(0, 128), std::string(buffer, sizeof buffer));
    EXPECT_TRUE(kSmall == Saved("b.bin"));
    EXPECT_EQ(std::vector<std::string>{"b.bin"}, FilesIn(_saved)) << "no part file left";
}

TEST_F(HttpDownload, DirectoryWithTrailingSlashAndNoBuffer) {
    const std::string dir = _saved.string() + "/";
    // Without a buffer a successful download returns 0, as nothing is copied. Failure is -1, so 0
    // must not be read as an error.
    EXPECT_EQ(0, _client.Request(_server.Url("/a/large.bin").c_str(), dir.c_str(), nullptr, 0));
    EXPECT_TRUE(kLarge == Saved("large.bin"));
}

TEST_F(HttpDownload, BufferOnly) {
    char buffer[16] = {};
    // A null directory means that no file is wanted; the buffer is filled all the same.
    EXPECT_EQ(16, _client.Request(_server.Url("/b.bin").c_str(), nullptr, buffer, sizeof buffer));
    EXPECT_EQ(kSmall.substr(0, 16), std::string(buffer, sizeof buffer));
    EXPECT_TRUE(FilesIn(_saved).empty());
}

TEST_F(HttpDownload, MissingFileFailsWithoutAFile) {
    char buffer[128] = {};
    EXPECT_EQ(-1, _client.Request(_server.Url("/nothing.bin").c_str(), _saved.c_str(), buffer, sizeof buffer));
    // The error page the server sends with its 404 must not get into the buffer: a caller would
    // take it for content.
    EXPECT_EQ(std::string(128, '\0'), std::string(buffer, sizeof buffer));
    EXPECT_TRUE(FilesIn(_saved).empty());
}

// A body that cannot be saved is no download, whatever lies under its name.
TEST_F(HttpDownload, AFileThatCannotBeCreatedFailsTheRequest) {
    // The body is first written under the name with .part added. A directory of that name blocks
    // it, while the other case in the loop is a target directory that does not exist. In both the
    // buffer stays untouched, although the body itself could be fetched.
    fs::create_directory(_saved / "b.bin.part");
    for (const fs::path& dir : {_saved / "missing", _saved}) {
        char buffer[8] = {};
        EXPECT_EQ(-1, _client.Request(_server.Url("/a/b.bin").c_str(), dir.c_str(), buffer, sizeof buffer)) << dir;
        EXPECT_EQ(std::string(8, '\0'), std::string(buffer, sizeof buffer)) << dir;
    }
    // What stood in the way is still there, no b.bin was saved, and the missing directory was not
    // created either.
    EXPECT_EQ(std::vector<std::string>{"b.bin.part"}, FilesIn(_saved));
}

int Percentage(const std::shared_ptr<CMsg>& msg) {
    auto& cmd = dynamic_cast<CCmdMsg&>(*msg);
    EXPECT_EQ(CMD_SYS, cmd.CmdId());
    EXPECT_EQ(SYS_CMD_UPGRADE_PROGRESS, cmd.SubId());
    EXPECT_EQ(DEVT_COMM, cmd.MsgDst());
    EXPECT_EQ(CONNID_HTTP, cmd.MsgSrc());
    EXPECT_EQ(4, cmd.Size());
    int percent = 0;
    // The payload is raw bytes, so the number is copied out instead of being read through a cast
    // pointer, which could be misaligned.
    std::memcpy(&percent, cmd.GetCmd()->payload, sizeof percent);
    return percent;
}

TEST_F(HttpDownload, PostsEachPercentageOnce) {
    RecordingRouter router;
    _client.SetRouter(&router);
    ASSERT_EQ(0, _client.Request(_server.Url("/a/large.bin").c_str(), _saved.c_str(), nullptr, 0));
    std::vector<int> percentages;
    for (const auto& arrival : router.Messages()) {
        percentages.push_back(Percentage(arrival.msg));
    }
    // The expected list is 1 to 100 in order. A 0 at the start, a repeated value or a skipped one
    // makes the lists differ.
    std::vector<int> expected(100);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(expected, percentages);
}

TEST_F(HttpDownload, TestSpeedMeasuresTheFirstPercentOfTheBody) {
    // The three results to tell apart are a positive speed, -1 for a file the server does not
    // have, and 0 for an empty body, where there is nothing to measure. None of them leaves a
    // file.
    EXPECT_GT(_client.TestSpeed(_server.Url("/a/large.bin").c_str()), 0);
    EXPECT_NE(std::string::npos, _server.Log().find("\"GET /a/large.bin HTTP/1.1\" 200")) << _server.Log();
    EXPECT_EQ(-1, _client.TestSpeed(_server.Url("/nothing.bin").c_str()));
    WriteFile(_www / "empty.bin", "");
    EXPECT_EQ(0, _client.TestSpeed(_server.Url("/empty.bin").c_str())) << "no length";
    EXPECT_TRUE(FilesIn(_saved).empty());
}

TEST_F(HttpDownload, ConnectionModeTalksToTheServerOfItsUrl) {
    CHttpClient client(_server.Url("/a/b.bin"));
    // The second round shows that a client can connect again after Disconnect.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(0, client.Connect());
        // A second Connect is refused while the channel is open, and the refusal leaves that
        // channel usable for the request below.
        EXPECT_EQ(-1, client.Connect()) << "already open";
        // In this mode the client adds nothing: the caller writes the whole request, including the
        // blank line that ends it, and reads the raw answer with its status line.
        const std::string request = "GET /a/b.bin HTTP/1.0\r\n\r\n";
        EXPECT_EQ(static_cast<int>(request.size()),
                  client.TimedWrite(request.data(), static_cast<int>(request.size()), 5000000));
        char head[16] = {};
        // One byte less than the buffer is asked for, so the zero at its end stays and the text
        // can be read as a C string.
        ASSERT_GT(client.TimedRead(head, sizeof head - 1, 5000000), 0);
        EXPECT_TRUE(std::string(head).starts_with("HTTP/1.0 200")) << head;
        EXPECT_EQ(0, client.Disconnect());
        EXPECT_EQ(-1, client.TimedRead(head, sizeof head, 0)) << "closed";
    }
}

TEST(HttpClient, AFailedConnectionMayBeTriedAgain) {
    CHttpClient client("http://127.0.0.1:" + std::to_string(testkit::FreeTcpPort()) + "/");
    // Connect succeeds although nobody listens on the port. The failure shows with the first
    // write, which also closes the channel. If it stayed marked as open, the second Connect would
    // return -1.
    EXPECT_EQ(0, client.Connect());
    EXPECT_EQ(-1, client.TimedWrite("x", 1, 0)) << "no server: the channel closed again";
    EXPECT_EQ(0, client.Connect()) << "not refused as open";
}

TEST(HttpClient, ConnectionModeRefusesWithoutAPlainUrl) {
    CHttpClient client;
    char buffer[4] = {};
    EXPECT_EQ(-1, client.Connect()) << "no URL";
    EXPECT_EQ(-1, client.TimedRead(buffer, sizeof buffer, 0)) << "no channel";
    EXPECT_EQ(-1, client.TimedWrite("x", 1, 0));
    // Disconnecting with nothing open is no error.
    EXPECT_EQ(0, client.Disconnect());
    // A TLS address, a port above 65535 and a host with a blank in it: each is refused by Connect
    // itself, before there is a channel.
    for (const char* url : {"https://127.0.0.1/x", "http://127.0.0.1:99999/x", "http://a b/x"}) {
        client.SetHttpUrl(url);
        EXPECT_EQ(-1, client.Connect()) << url;
    }
}

// A router that tries a second download on the first progress message.
class ReenteringRouter : public CRouter {
public:
    explicit ReenteringRouter(CHttpClient& client, std::string url) : _client(client), _url(std::move(url)) {}
    // The client calls this from inside its running Request. The list is filled only after the
    // inner calls return, so if the client did accept them, their own progress messages would
    // arrive here with the list still empty and start further downloads.
    int SendMsg(std::shared_ptr<CMsg>) override {
        if (results.empty()) {
            char buffer[4];
            results.push_back(_client.Request(_url.c_str(), nullptr, buffer, sizeof buffer));
            results.push_back(_client.Request2(_url.c_str(), nullptr, buffer, sizeof buffer));
        }
        return 0;
    }
    // The answers of the inner Request and Request2, in that order. Being filled also marks that
    // the attempt was made, so later progress messages do nothing.
    std::vector<int> results;

private:
    CHttpClient& _client;
    std::string _url;
};

TEST_F(HttpDownload, RefusesASecondTransferWhileOneRuns) {
    ReenteringRouter router(_client, _server.Url("/b.bin"));
    _client.SetRouter(&router);
    EXPECT_EQ(0, _client.Request(_server.Url("/a/large.bin").c_str(), _saved.c_str(), nullptr, 0));
    // Both ways to start a transfer are refused with -1 while one runs, and the outer download
    // still ends with a complete file.
    EXPECT_EQ((std::vector<int>{-1, -1}), router.results);
    EXPECT_TRUE(kLarge == Saved("large.bin"));
    char buffer[4] = {};
    // The mark of a running transfer has to be cleared at its end, or the client would refuse
    // everything from then on.
    EXPECT_EQ(4, _client.Request(_server.Url("/b.bin").c_str(), nullptr, buffer, sizeof buffer)) << "idle again";
}

TEST(HttpClient, RefusesNoUrl) {
    CHttpClient client;
    char buffer[4] = {};
    EXPECT_EQ(-1, client.Request(nullptr, nullptr, buffer, sizeof buffer));
    EXPECT_EQ(-1, client.Request2(nullptr, nullptr, buffer, sizeof buffer));
}

// A scripted server, a client and a directory for its files.
class HttpAnswer : public ::testing::Test {
protected:
    std::string Url(const testkit::ScriptedCaster& server, const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    testkit::SysRoot _root;
    // The client saves straight into the sandbox root, so an empty listing shows that neither a
    // finished nor a part file was left.
    fs::path _saved = _root.path();
    CHttpClient _client;
};

TEST_F(HttpAnswer, ABodyWithoutLengthReturnsZeroAndWritesNoFile) {
    // The answer gives no Content-Length. Request treats that as nothing to fetch and returns 0,
    // not -1, although body bytes do follow; no file is made, not even an empty one.
    testkit::ScriptedCaster server({.reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n",
                                    .behind = "some body without length",
                                    .closeAfterReply = true});
    char buffer[64] = {};
    EXPECT_EQ(0, _client.Request(Url(server, "/v.txt").c_str(), _saved.c_str(), buffer, sizeof buffer));
    EXPECT_TRUE(FilesIn(_saved).empty());
    EXPECT_EQ(0, _client.Request(Url(server, "/v.txt").c_str(), _saved.c_str(), buffer, sizeof buffer))
        << "zero length";
}

TEST_F(HttpAnswer, ATruncatedBodyFailsAndLeavesNoFile) {
    // 100 bytes are announced and 60 sent before the connection closes. The missing 40 must turn
    // the transfer into a failure and take the part file with them, or a cut package would look
    // complete.
    testkit::ScriptedCaster server({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
                                    .behind = std::string(60, 'x'),
                                    .closeAfterReply = true});
    char buffer[64] = {};
    EXPECT_EQ(-1, _client.Request(Url(server, "/pkg/p.tar").c_str(), _saved.c_str(), buffer, sizeof buffer));
    EXPECT_TRUE(FilesIn(_saved).empty());
}

TEST_F(HttpAnswer, RefusedUrlsSendNothing) {
    testkit::ScriptedCaster server({.reply = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabcd"});
    const std::string base = Url(server, "");
    char buffer[64] = {};
    // Refused are a blank, a tab and a control character in the path, a last segment ".." that
    // would name a directory instead of a file, an empty host and a port above 65535. The last URL
    // is built by cutting the base at its final colon, the one before the port.
    for (const std::string& url : {base + "/a b.bin", base + "/a\tb.bin", base + "/a\x01.bin", base + "/a/..",
                                   std::string("http://:80/x"), base.substr(0, base.rfind(':')) + ":99999/x"}) {
        EXPECT_EQ(-1, _client.Request(url.c_str(), _saved.c_str(), buffer, sizeof buffer)) << url;
        EXPECT_EQ(-1, _client.Request2(url.c_str(), nullptr, buffer, sizeof buffer)) << url;
    }
    // Counting connections shows that the URLs are checked before the client connects at all; a
    // late refusal would have been accepted by the server first.
    EXPECT_EQ(0, server.Accepted());
    EXPECT_TRUE(FilesIn(_saved).empty());
    // Trimming comes before the check for blanks, so the space and the line end around this URL do
    // no harm, while a blank inside one does. The 4 is the length of the body "abcd".
    EXPECT_EQ(4, _client.Request((" \"" + base + "/a.bin\"\r\n").c_str(), _saved.c_str(), buffer, 64))
        << "quotes and blanks around the URL are trimmed";
}

TEST_F(HttpAnswer, NoServerFails) {
    const std::string url = "http://127.0.0.1:" + std::to_string(testkit::FreeTcpPort()) + "/x.bin";
    char buffer[64] = {};
    EXPECT_EQ(-1, _client.Request(url.c_str(), _saved.c_str(), buffer, sizeof buffer));
    // Request2 returns 0 even when nobody answers, where Request returns -1. Its caller learns of
    // the failure only from the buffer, which stays as it was and so has to be cleared beforehand.
    EXPECT_EQ(0, _client.Request2(url.c_str(), nullptr, buffer, sizeof buffer));
    EXPECT_EQ(std::string(64, '\0'), std::string(buffer, sizeof buffer));
}

// An answer to Request2 and the line it leaves in the output buffer.
struct LineCase {
    const char* name;
    std::string reply;
    std::string line;
};

void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }

// Runs Request2 against one scripted answer for each case and compares the line it leaves.
class AccountLine : public HttpAnswer, public ::testing::WithParamInterface<LineCase> {};

TEST_P(AccountLine, IsTheFirstLongLine) {
    testkit::ScriptedCaster server({.reply = GetParam().reply, .closeAfterReply = true});
    std::vector<char> out(1024, '\0');
    EXPECT_EQ(
        0, _client.Request2(Url(server, "/acct/KVN123").c_str(), "/ignored", out.data(), static_cast<int>(out.size())));
    EXPECT_EQ(GetParam().line, std::string(out.data()));
    // Compared byte for byte: the path goes out with two slashes in front and the Host line
    // carries no port. A client that tidied up either would fail here.
    EXPECT_EQ("GET //acct/KVN123 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", server.Received());
}

// The length is computed from the body, so these answers are always complete.
std::string Ok(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A line counts from eleven characters on and only once its line feed has come. "ab" and the ten
// digits are passed over, while "01234567890" is taken with the line feed and not without it. A
// carriage return before the line feed is not part of the result, and the first line that fits
// wins. Unlike Request, this call also uses a body without a length. The 404 answer has a line
// long enough, but the status rules it out.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AccountLine,
    ::testing::Values(
        LineCase{"SecondLineOfEleven", Ok("ab\n01234567890\n"), "01234567890"},
        LineCase{"WithoutFinalLineFeed", Ok("ab\n01234567890"), ""},
        LineCase{"TenCharactersAreTooShort", Ok("0123456789\r\n\r\nZm9vQGJhcjEyMw==\r\n"), "Zm9vQGJhcjEyMw=="},
        LineCase{"OnlyTheFirstLongLine", Ok("first long line\nsecond long line\n"), "first long line"},
        LineCase{"WithoutLength", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nZm9vQGJhcjEyMw==\n", "Zm9vQGJhcjEyMw=="},
        LineCase{"NotFoundLeavesTheBuffer", "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\n\r\nno such account!!\n",
                 ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpAnswer, AccountLineIsCutToTheBuffer) {
    testkit::ScriptedCaster server({.reply = Ok("0123456789abcdef\n"), .closeAfterReply = true});
    // Eight bytes hold seven characters and the terminating zero, so the line of sixteen is cut
    // after the 6.
    char out[8] = {};
    EXPECT_EQ(0, _client.Request2(Url(server, "/a").c_str(), nullptr, out, sizeof out));
    EXPECT_EQ("0123456", std::string(out));
}

// A certificate made for the test, a second one nobody signed with, and
// openssl s_server answering with files that hold whole HTTP responses.
class HttpsDownload : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(_www);
        // The certificates have to exist before the server starts, since it loads its own from the
        // file given on the command line.
        ASSERT_TRUE(MakeCertificate("server"));
        ASSERT_TRUE(MakeCertificate("stranger"));
        WriteFile(_www / "v.txt", Ok(kVersion));
        // This answer has no Content-Length line, for the case where the length is unknown over
        // TLS as well.
        WriteFile(_www / "plain.txt", "HTTP/1.0 200 ok\r\nContent-type: text/plain\r\n\r\nno length");
        // The server program looks for the requested files in its working directory, so env first
        // changes to the web root. The key and certificate are given as full paths and are not
        // affected by that.
        _server = std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"env", "-C", _www.string(), "openssl", "s_server", "-HTTP", "-quiet", "-accept",
                                     "127.0.0.1:" + std::to_string(_port), "-cert", Pem("server.crt"), "-key",
                                     Pem("server.key")},
            _root / "s_server.log");
        // Without this wait the first request could come before the port is open and fail for a
        // reason that has nothing to do with certificates.
        ASSERT_TRUE(_server->WaitUntilListening(_port, std::chrono::seconds(20)));
    }

    bool MakeCertificate(const std::string& name) {
        // Each certificate is signed with its own key, so the file itself can serve as the trust
        // file. The name matches the host in the URLs, and -nodes leaves the key unencrypted so
        // that the server can start without asking for a pass phrase.
        return testkit::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                    "-keyout", Pem(name + ".key"), "-out", Pem(name + ".crt")}) == 0;
    }
    std::string Pem(const std::string& name) const { return (_root / name).string(); }
    std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(_port) + path; }

    const std::string kVersion = "rxsuite-2.4.1.tar\n";
    testkit::SysRoot _root;
    fs::path _www = _root / "www";
    fs::path _saved = _root.path();
    int _port = testkit::FreeTcpPort();
    // Held by pointer because it can only be started in SetUp, after the certificates and the
    // served files are written.
    std::unique_ptr<testkit::PeerProgram> _server;
    CHttpClient _client;
};

TEST_F(HttpsDownload, TrustsTheServerItsTrustFileSigned) {
    _client.SetTrustFile(Pem("server.crt"));
    // The trust file is set once and has to serve both transfers. The second also saves over the
    // file of the first.
    for (int transfer = 0; transfer < 2; ++transfer) {
        char buffer[128] = {};
        EXPECT_EQ(static_cast<int>(kVersion.size()),
                  _client.Request(Url("/v.txt").c_str(), _saved.c_str(), buffer, sizeof buffer));
        // Reading the buffer as a C string works because the text has 18 characters and the rest
        // of the 128 bytes is zero.
        EXPECT_EQ(kVersion, std::string(buffer));
        EXPECT_EQ(kVersion, ReadFile(_saved / "index.html"));
    }
    char buffer[128] = {};
    EXPECT_EQ(0, _client.Request(Url("/plain.txt").c_str(), nullptr, buffer, sizeof buffer)) << "no length";
}

TEST_F(HttpsDownload, TheDefaultTrustFileIsASystemFile) {
    fs::create_directories(_root.at("/data/misc/korvan"));
    // No trust file is set on the client; the certificate is put at the default path inside the
    // sandbox, and the client has to find it there.
    fs::copy_file(Pem("server.crt"), _root.at("/data/misc/korvan/update_ca.pem"));
    char buffer[128] = {};
    EXPECT_EQ(static_cast<int>(kVersion.size()), _client.Request(Url("/v.txt").c_str(), nullptr, buffer, 128));
}

TEST_F(HttpsDownload, RefusesAServerItCannotTrust) {
    // A directory of its own, since the root already holds the keys, certificates and web root and
    // would never be listed as empty.
    const std::string saved = (_saved / "dl").string();
    fs::create_directories(saved);
    char buffer[128] = {};
    EXPECT_EQ(-1, _client.Request(Url("/v.txt").c_str(), saved.c_str(), buffer, sizeof buffer)) << "no trust file";
    _client.SetTrustFile(Pem("stranger.crt"));
    EXPECT_EQ(-1, _client.Request(Url("/v.txt").c_str(), saved.c_str(), buffer, sizeof buffer));
    // As with a missing server, Request2 reports 0 for a server it does not trust, and the
    // untouched buffer is the only sign.
    EXPECT_EQ(0, _client.Request2(Url("/v.txt").c_str(), nullptr, buffer, sizeof buffer));
    EXPECT_EQ(std::string(128, '\0'), std::string(buffer, sizeof buffer));
    EXPECT_TRUE(FilesIn(saved).empty());
    // The same client and server work once the right file is set, so the refusals above came from
    // the trust file and from nothing else.
    _client.SetTrustFile(Pem("server.crt"));
    EXPECT_EQ(static_cast<int>(kVersion.size()), _client.Request(Url("/v.txt").c_str(), saved.c_str(), buffer, 128));
}

TEST(HttpClient, HttpsWithoutTrustFileSendsNothing) {
    // A fresh root in which no default trust file was put.
    testkit::SysRoot root;
    testkit::ScriptedCaster server({.reply = Ok("abcd")});
    CHttpClient client;
    char buffer[8] = {};
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/v.txt";
    EXPECT_EQ(-1, client.Request(url.c_str(), root.path().c_str(), buffer, sizeof buffer));
    // Here Request2 returns -1, unlike with an untrusted server, because the request is refused
    // before any connection is made; the server's count of 0 confirms it.
    EXPECT_EQ(-1, client.Request2(url.c_str(), nullptr, buffer, sizeof buffer));
    EXPECT_EQ(0, server.Accepted());
}

class Md5Check : public ::testing::Test {
protected:
    void SetUp() override {
        WriteFile(_package, RandomBytes(300000, 3));
        // The program's output goes into the checksum file: 32 hexadecimal digits, then blanks and
        // the file name.
        ASSERT_EQ(0, testkit::RunProgram({"md5sum", _package.string()}, _md5));
    }

    testkit::TempDir _dir;
    fs::path _package = _dir / "rxsuite-2.4.1.tar";
    fs::path _md5 = _dir / "rxsuite-2.4.1.md5";
};

TEST_F(Md5Check, AcceptsThePackageMd5sumDescribes) {
    EXPECT_TRUE(VerifyMd5(_package, _md5));
    std::string upper = ReadFile(_md5);
    // Only the 32 digits are changed. The next line then writes them alone, so the check may rely
    // neither on lower case nor on a file name or line end after them.
    std::transform(upper.begin(), upper.begin() + 32, upper.begin(), ::toupper);
    WriteFile(_md5, upper.substr(0, 32));
    EXPECT_TRUE(VerifyMd5(_package, _md5)) << "upper case, checksum alone";
}

TEST_F(Md5Check, RefusesAChangedPackage) {
    std::string bytes = ReadFile(_package);
    // Flipping one bit is sure to change the byte, which writing a fixed value would not be. The
    // size stays at 300000, so the checksum alone can give the change away.
    bytes[123456] ^= 0x01;
    WriteFile(_package, bytes);
    EXPECT_FALSE(VerifyMd5(_package, _md5));
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(Md5Check, RefusesWhatItCannotRead) {
    EXPECT_FALSE(VerifyMd5(_dir / "missing.tar", _md5));
    EXPECT_FALSE(VerifyMd5(_package, _dir / "missing.md5"));
    const std::string sum = ReadFile(_md5);
    // One digit too few, a letter that is no hexadecimal digit at the right length, one digit too
    // many, and an empty file. The third case starts with the correct 32 digits, so a reader that
    // stops after them without looking further would wrongly accept it.
    for (const std::string& bad : {sum.substr(0, 31), "g" + sum.substr(1), sum.substr(0, 32) + "0  x", std::string()}) {
        WriteFile(_md5, bad);
        EXPECT_FALSE(VerifyMd5(_package, _md5)) << bad;
    }
}
RX_GCC12_STRING_WARNINGS_ON

}  // namespace
