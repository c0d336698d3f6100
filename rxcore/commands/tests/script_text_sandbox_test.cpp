// A field book's lines that carry text of another script (a name, an SSID, a
// note its user typed), written to rxcore in the sandbox over the Wi-Fi port
// and over the cable: each line ends at its own line feed whatever bytes it
// holds and is answered, one the printable test refuses changes nothing,
// and the line behind it is served at once. A damaged correction frame
// between lines runs nothing, nor does the line that holds its bytes. A
// word the receiver does not know, and a control byte in a save, are
// answered as the text protocol answers them, on a link that carried frames
// or never did.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fieldbook_sandbox.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_run.h"
#include "testkit/temp_dir.h"
#include "testkit/test_data.h"
#include "testkit/wait_until.h"

using namespace std::chrono_literals;

namespace {

using commands_test::BookLink;
using commands_test::FieldBookSandbox;
using commands_test::Framed;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

constexpr const char* kRefused = " NG Unprintable text.";
const std::string kSaveRefused = std::string("<debugcmd-config") + kRefused;

// Text in other scripts as a field book's user types it, in the encodings
// field books send. Bytes 0xAA, 0xD3 and 0x02 begin frames between lines;
// inside a line they are text.
struct Script {
    const char* name;
    const char* bytes;
};

constexpr Script kScripts[] = {
    {"Latin-1 Tete", "T\xEAte"},
    {"Latin-1 O acute", "\xD3"},
    {"UTF-8 Tete", "T\xC3\xAAte"},
    {"UTF-8 e circumflex", "\xC3\xAA"},
    {"UTF-8 ge (E4 B8 AA)", "\xE4\xB8\xAA"},
    {"UTF-8 ordinal a", "\xC2\xAA"},
    {"UTF-8 A diaeresis (D3 92)", "\xD3\x92"},
    {"UTF-8 Kazakh o (D3 A9)", "\xD3\xA9"},
    {"GBK you (D3 D0)", "\xD3\xD0"},
    {"GBK yong (D3 C3)", "\xD3\xC3"},
    {"UTF-8 cafe", "caf\xC3\xA9"},
    {"UTF-8 zhong", "\xE4\xB8\xAD"},
    {"GBK you yong", "\xD3\xD0\xD3\xC3"},
};

// What the field book writes in one write, and the acknowledgements it
// must get, in order.
struct Row {
    std::string name;
    std::string bytes;
    std::vector<std::string> answers;
};

// More bytes than a link holds of a line that has not ended.
constexpr size_t kBufferLimit = 8192;

bool IsAck(const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; }

// Setting names that a refused line would have stored.
std::string TextKey(const std::string& phase, size_t script) { return "FB_TEXT_" + phase + std::to_string(script); }

// A note holding a script's text between plain words, as a setting's value.
std::string Note(const char* script) { return std::string("Note-") + script + "-nord"; }

// A save whose value holds each script's text, refused whole, and a plain
// save beside them, stored.
std::vector<Row> ScriptRows(const std::string& phase) {
    std::vector<Row> rows{{phase + "plain text",
                           Framed("debugcmd config FB_PLAIN_" + phase + "=" + Note("Tete")),
                           {"<debugcmd-config OK"}}};
    for (size_t i = 0; i < std::size(kScripts); ++i) {
        rows.push_back({phase + kScripts[i].name,
                        Framed("debugcmd config " + TextKey(phase, i) + "=" + Note(kScripts[i].bytes)),
                        {kSaveRefused}});
    }
    // A line whose keyword field holds the text: no word of it runs.
    rows.push_back({phase + "note", Framed("note T\xC3\xAAte nord"), {std::string("<note-T\xC3\xAAte") + kRefused}});
    return rows;
}

// Lines an app newer than the receiver, or a user on the cable, may write,
// and the answers the text protocol gives them under their own first word:
// words the receiver does not know, some holding a command word inside
// (`mode`, `start`), and a word of another script (UTF-8 and Latin-1).
struct UnknownWord {
    const char* line;
    const char* answer;
};

constexpr UnknownWord kUnknownWords[] = {
    {"Devinf", "<Devinf NG Unsupported."},
    {"x", "<x NG Unsupported."},
    {"abc1", "<abc1 NG Unsupported."},
    {"1234", "<1234 NG Unsupported."},
    {"gpsmode 1", "<gpsmode-1 NG Unsupported."},
    {"restart now", "<restart-now NG Unsupported."},
    {"T\xC3\xAAte", "<T\xC3\xAAte NG Unprintable text."},
    {"T\xEAte", "<T\xEAte NG Unprintable text."},
};

std::vector<Row> UnknownWordRows() {
    std::vector<Row> rows;
    for (const UnknownWord& word : kUnknownWords) {
        rows.push_back({word.line, Framed(word.line), {word.answer}});
    }
    return rows;
}

// The control bytes a save's value may hold by mistake.
constexpr char kControlBytes[] = {'\x01', '\x07', '\x1B', '\x7F'};

// Setting names that a save holding a control byte would have stored.
std::string ControlKey(const std::string& phase, size_t byte) { return "FB_CTRL_" + phase + std::to_string(byte); }

// A save whose value holds a control byte: refused whole.
std::vector<Row> ControlByteRows(const std::string& phase) {
    std::vector<Row> rows;
    for (size_t i = 0; i < std::size(kControlBytes); ++i) {
        rows.push_back({phase + "control byte " + std::to_string(static_cast<int>(kControlBytes[i])),
                        Framed("debugcmd config " + ControlKey(phase, i) + "=a" + kControlBytes[i] + "b"),
                        {kSaveRefused}});
    }
    return rows;
}

// An RTCM 3 frame whose payload has one byte changed: its CRC fails.
std::string Damaged(char byte) {
    std::string frame = testkit::Rtcm3MsmFrame(1074, 100.0, 60);
    frame[20] = byte;
    return frame;
}

// A damaged frame between lines, after a line ended LF CR and after text
// with no line end, and a line behind it: nothing of the frame runs or is
// answered. The line written right behind it begins where the frame's
// length says the frame ends (the damage was in its payload), and is
// served; so is the line as the field book writes it, behind its own line
// end. The frame's changed byte is a line feed or a blank.
std::vector<Row> DamagedFrameRows() {
    std::vector<Row> rows;
    for (const char byte : {'\n', ' '}) {
        const std::string damaged = Damaged(byte);
        const std::string which = byte == '\n' ? " (a line feed in it)" : " (a blank in it)";
        rows.push_back({"damaged frame after LF CR" + which,
                        "zzz lfcr\n\r" + damaged + "devinfo\r\n",
                        {"<zzz-lfcr NG Unsupported.", "<devinfo OK"}});
        rows.push_back(
            {"damaged frame after unterminated text" + which, "  " + damaged + "devinfo\r\n", {"<devinfo OK"}});
        rows.push_back({"damaged frame, a line behind its own line end" + which,
                        "zzz lfcr\n\r" + damaged + Framed("devinfo"),
                        {"<zzz-lfcr NG Unsupported.", "<devinfo OK"}});
    }
    return rows;
}

// One whole RTCM 2 message of the recording, with the CR LF the recorder
// wrote behind it.
std::string Rtcm2Message() {
    constexpr size_t kMessageAt = 2838;
    constexpr size_t kMessageBytes = 105;  // 21 words
    return testkit::ReadDataFile("testglo.rtcm2").substr(kMessageAt, kMessageBytes + 2);
}

class ScriptText : public FieldBookSandbox, public testing::WithParamInterface<BookLink> {
protected:
    // Writes each row in one write with a numbered line behind it, and
    // checks its answers: those up to the numbered line's.
    // Each answer within `each` of the one before (of the write, the first).
    void Serve(FieldBookClient& book, const std::vector<Row>& rows, std::chrono::milliseconds each = 20s) {
        for (const Row& row : rows) {
            const std::string mark = std::to_string(++marks);
            const std::string last = "<zzz-" + mark + " NG Unsupported.";
            ASSERT_TRUE(book.Send(row.bytes + Framed("zzz " + mark))) << row.name;
            std::vector<std::string> answers;
            while (answers.empty() || answers.back() != last) {
                const auto ack = book.NextWhere(IsAck, each);
                if (!ack) {
                    break;
                }
                answers.push_back(ack->Line());
            }
            if (answers.empty() || answers.back() != last) {
                EndWhatTheLinkHolds(book, answers);
            }
            std::vector<std::string> expected = row.answers;
            expected.push_back(last);
            EXPECT_EQ(expected, answers) << row.name;
        }
    }

    // When a row's answers do not all come, what it left in the link would
    // run with the next row: a blank line longer than the link holds ends
    // it, and what is answered then is the row's too, so that each row shows
    // its own answers.
    static void EndWhatTheLinkHolds(FieldBookClient& book, std::vector<std::string>& answers) {
        answers.emplace_back("(nothing in time; after a blank line:)");
        ASSERT_TRUE(book.Send(std::string(kBufferLimit, ' ') + "\n"));
        while (const auto ack = book.NextWhere(IsAck, 2s)) {
            answers.push_back(ack->Line());
        }
    }

    size_t marks = 0;
};

// The app's page: its login, save A, save B holding text of another script,
// save C, in one write.
struct Page {
    std::string bytes;
    std::vector<std::string> answers;
    std::vector<std::string> logged;  // the answers as rxcore logs them, the login code masked
    std::vector<std::string> stored;  // "NAME=value"
    std::string refused;              // the name of B
};

Page AppPage(const std::string& code, size_t round, const char* script) {
    const std::string r = std::to_string(round);
    Page page{Framed("version " + code), {"<version-" + code + " OK"}, {"<version-****** OK"}, {}, "FB_APP_B" + r};
    for (const std::string& setting :
         {"FB_APP_A" + r + "=a" + r, page.refused + "=" + Note(script), "FB_APP_C" + r + "=c" + r}) {
        page.bytes += Framed("debugcmd config " + setting);
        const bool plain = setting.find(script) == std::string::npos;
        page.answers.push_back(plain ? "<debugcmd-config OK" : kSaveRefused);
        page.logged.push_back(page.answers.back());
        if (plain) {
            page.stored.push_back(setting);
        }
    }
    return page;
}

// Whether rtk.conf's text has a setting line that begins with the text.
bool HasSetting(const std::string& conf, const std::string& begin) {
    return conf.find("\n" + begin) != std::string::npos;
}

// The acknowledgements rxcore logged from the first of a login at or after
// a point of its log on: a line's answer is logged once it went out, so the
// last answer before the point may be logged after it.
std::vector<std::string> LoggedAcksFromLogin(const std::string& log, size_t from) {
    constexpr std::string_view kAck = "[ACK]: ";
    std::vector<std::string> acks;
    for (size_t at = log.find(std::string(kAck) + "<version-", from); at != std::string::npos;
         at = log.find(kAck, at + 1)) {
        const size_t begin = at + kAck.size();
        acks.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    return acks;
}

// One start of rxcore a link. A line holding each script's text, with a
// plain line behind it in the same write: the first refused as
// unprintable and nothing stored, the next answered at once; `note Tête
// nord` runs no `nord`. Then, once a whole RTCM 2 message has come over the
// link, a line of letters that may begin an RTCM 2 message (`abc fYz`) and
// `devinfo` behind it are both answered, `devinfo` as itself, and the
// scripts' lines again. Then damaged RTCM 3 frames between lines. Last the
// app's page, three rounds: every line answered in order, A and C stored,
// B refused with its reason. Over Wi-Fi the page comes on a connection of
// its own that ends its sending at once (FIN), as an app does when its user
// leaves it: its answers find it gone, and rxcore's log tells them.
TEST_P(ScriptText, EveryLineIsAnsweredAndTheNextServedAtOnce) {
    const auto book = LoggedInOver(GetParam());
    ASSERT_TRUE(book);
    Serve(*book, ScriptRows("N"));

    ASSERT_TRUE(book->Send(Rtcm2Message()));
    EXPECT_TRUE(WaitForLog("[RTCM2]<dev-12>")) << "the RTCM 2 message was seen";
    Serve(*book, {{"abc fYz after RTCM 2", "abc fYz\ndevinfo\r\n", {"<abc-fYz NG Unsupported.", "<devinfo OK"}}});
    Serve(*book, ScriptRows("R"));
    Serve(*book, DamagedFrameRows());

    const testkit::SandboxIdentity unit;
    const std::string code =
        GetParam() == BookLink::kWifi ? testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix) : "1";
    std::vector<Page> pages;
    for (const char* script : {"\xD3", "\xD3\xD0\xD3\xC3", "T\xC3\xAAte"}) {
        const Page& page = pages.emplace_back(AppPage(code, pages.size(), script));
        const size_t logFrom = RxcoreLog().size();
        if (GetParam() == BookLink::kWifi) {
            const auto app = Connect();
            ASSERT_TRUE(app && app->Send(page.bytes));
            app->EndSending();
            EXPECT_TRUE(app->WaitClosed(30s));
        } else {
            ASSERT_TRUE(book->Send(page.bytes));
            std::vector<std::string> answers = NextAcks(*book, page.answers.size(), 20s);
            if (answers.size() < page.answers.size()) {
                EndWhatTheLinkHolds(*book, answers);
            }
            EXPECT_EQ(page.answers, answers) << "page " << pages.size();
        }
        std::vector<std::string> logged;
        testkit::WaitUntil(
            [&] {
                logged = LoggedAcksFromLogin(RxcoreLog(), logFrom);
                return logged.size() >= page.logged.size();
            },
            20s);
        EXPECT_EQ(page.logged, logged) << "page " << pages.size();
    }

    const std::string stored = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const char* phase : {"N", "R"}) {
        EXPECT_TRUE(HasSetting(stored, std::string("FB_PLAIN_") + phase + "=" + Note("Tete")));
        for (size_t i = 0; i < std::size(kScripts); ++i) {
            EXPECT_FALSE(HasSetting(stored, TextKey(phase, i) + "="))
                << kScripts[i].name << ": a refused line stored nothing";
        }
    }
    for (const Page& page : pages) {
        for (const std::string& setting : page.stored) {
            EXPECT_TRUE(HasSetting(stored, setting)) << setting;
        }
        EXPECT_FALSE(HasSetting(stored, page.refused + "=")) << page.refused;
    }
}

// Words the receiver does not know and saves whose value holds a control
// byte, on a link fresh from its login, then behind a whole RTCM 3 frame,
// then behind a whole RTCM 2 message: each answered under its own first word
// as the text protocol answers it, the line behind it served at once, and
// nothing stored.
TEST_P(ScriptText, WordsItDoesNotKnowAndControlBytesAreAnsweredUnderTheirOwnWord) {
    const auto book = LoggedInOver(GetParam());
    ASSERT_TRUE(book);
    // A line is answered within a second by a sanitized rxcore on busy
    // cores; on a link that holds no frame still short, no line waits.
    constexpr auto kAnswerWait = 5s;
    const std::pair<std::string, std::string> links[] = {
        {"F", ""}, {"M", testkit::Rtcm3MsmFrame(1074, 100.0, 60)}, {"R", Rtcm2Message()}};
    for (const auto& [phase, frame] : links) {
        ASSERT_TRUE(frame.empty() || book->Send(frame));
        Serve(*book, UnknownWordRows(), kAnswerWait);
        Serve(*book, ControlByteRows(phase), kAnswerWait);
    }
    const std::string stored = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
    for (const auto& link : links) {
        for (size_t i = 0; i < std::size(kControlBytes); ++i) {
            EXPECT_FALSE(HasSetting(stored, ControlKey(link.first, i) + "=")) << "a save holding a control byte";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sandbox, ScriptText, testing::Values(BookLink::kWifi, BookLink::kSerial),
                         commands_test::BookLinkName);

}  // namespace
