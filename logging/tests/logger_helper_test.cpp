/*
 * Takes logger handles through their whole life with real files: Init, log calls that find the
 * logger by name, rotation, UnInit, shutdown and the end of the process. Init returns 1 or 0 and
 * tells its outcome on the console, so many tests catch standard output as well as read the log.
 * Logger names are shared by the whole process while folders belong to one test; a name can be
 * used again only once its earlier logger is unregistered. Most tests call UnInit before reading a
 * file, so that its lines have been written out.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "log_test_util.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_required.h"
#include "testkit/small_disk.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::TempDir;

namespace {

// Large enough that no test using it reaches a rotation.
constexpr int kMiB = 1 << 20;

// GoogleTest makes a new fixture for each test, so each starts with a folder of its own. A handle
// declared in a test body goes before the fixture does, and so before its folder.
class LoggerHelperTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string LogPath(const char* name = "rxcore.log") const { return (dir / name).string(); }
};

TEST_F(LoggerHelperTest, FileLinesFollowThePatternWithAndWithoutLocation) {
    logger_helper handle("RTK_LOG");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_TRACE));
    logger_helper::log("RTK_LOG", Here(), logger_helper::OUT_INFO, "value %d", 42);
    // An empty location still fills its place in the file's pattern, hence the "[:,]" expected
    // below.
    logger_helper::logBuffer("RTK_LOG", {}, logger_helper::OUT_WARN, "no location");
    handle.UnInit();

    auto lines = Lines(ReadFile(LogPath()));
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLineHead + R"(\[I\] \[source\.cpp:88,Func\] value 42)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kLineHead + R"(\[W\] \[:,\] no location)"))) << lines[1];
}

// Whatever was left at the log path is replaced by the log file itself,
// never written through; rotation opens the path anew and is guarded the
// same way.
TEST_F(LoggerHelperTest, TrapAtTheLogPathIsReplacedNotFollowed) {
    for (const testkit::WriteTrap trap : testkit::kEveryWriteTrap) {
        SCOPED_TRACE(testkit::NameOf(trap));
        const fs::path outside = dir / "outside";
        // What the pass before left outside must go, or the snapshot would mix two traps.
        fs::remove_all(outside);
        testkit::PlantTrap(LogPath(), trap, outside);
        // The first rotation moves the full log to this name, so the second trap lies in the way
        // of rotation as the first lies in the way of Init.
        testkit::PlantTrap(dir / "rxcore.1.log", trap, outside);
        const std::string before = testkit::OutsideSnapshot(outside);

        logger_helper handle("TRAP");
        ASSERT_EQ(1, handle.Init(LogPath().c_str(), 300, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                                 logger_helper::OUT_TRACE));
        for (int i = 0; i < 10; ++i) {
            logger_helper::log("TRAP", Here(), logger_helper::OUT_INFO, "line %d", i);
        }
        handle.UnInit();

        EXPECT_EQ(before, testkit::OutsideSnapshot(outside));
        // symlink_status looks at the entry itself; a link to a regular file would not pass.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(LogPath())));
        EXPECT_NE(std::string::npos, ReadFile(LogPath()).find("line 9"));
    }
}

// A log with a second name (a backup that links files) was removed and a
// new log begun: its lines were gone from the path. They stay, the new
// lines after them, in a file of the log's own; the file of the other name
// is never written.
TEST_F(LoggerHelperTest, ALogWithASecondNameKeepsItsLines) {
    testkit::WriteFile(LogPath(), "earlier line\n");
    fs::create_directory(dir / "backup");
    // Both names now lead to one file, so anything appended through the log path would show up in
    // the backup too.
    fs::create_hard_link(LogPath(), dir / "backup" / "rxcore.log");

    logger_helper handle("KEPT");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_TRACE));
    logger_helper::log("KEPT", Here(), logger_helper::OUT_INFO, "later line");
    handle.UnInit();

    const std::string log = testkit::OwnFileText(LogPath());
    // Position 0 shows that the old line still begins the file, and was not written again after
    // the new one.
    EXPECT_EQ(0u, log.find("earlier line\n")) << log;
    EXPECT_NE(std::string::npos, log.find("later line")) << log;
    EXPECT_EQ("earlier line\n", ReadFile(dir / "backup" / "rxcore.log"));
}

// A log with a second name on a disk too full for its copy was appended to
// through that name, into the other name's file. The log starts anew in a
// file of its own instead, its first line telling why; the other name's
// file keeps its lines and gets none of the new ones.
TEST_F(LoggerHelperTest, ALogWhoseCopyFailsStartsAnewAndLeavesItsOtherNameAlone) {
    const fs::path folder = dir / "disk";
    const testkit::SmallDisk disk(folder, 64 * 1024);
    if (!disk) {
        return testkit::SandboxRefused(disk.Refusal());
    }
    const fs::path log = folder / "rxcore.log";
    const fs::path other = folder / "backup.log";
    const std::string held(32 * 1024, 'h');
    testkit::WriteFile(log, held + "\n");
    fs::create_hard_link(log, other);
    // The copy needs over 32 KiB and only 8 KiB are left, so it fails, while the two short lines
    // of the new log still fit.
    disk.FillLeaving(8 * 1024);

    logger_helper handle("FULL");
    ASSERT_EQ(1, handle.Init(log.c_str(), kMiB, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_TRACE));
    logger_helper::log("FULL", Here(), logger_helper::OUT_INFO, "later line");
    handle.UnInit();

    EXPECT_EQ(held + "\n", ReadFile(other)) << "the other name's file is never written";
    // The link between the names is undone: each now has a file to itself.
    EXPECT_EQ(1u, fs::hard_link_count(other));
    EXPECT_EQ(1u, fs::hard_link_count(log));
    const auto lines = Lines(ReadFile(log));
    // The note on why the log starts anew, then the test's own line; none of the old text.
    ASSERT_EQ(2u, lines.size()) << ReadFile(log);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(kLineHead + R"(\[W\] \[logger_helper\.cpp:\d+,OwnFileGuard\] )" + log.string() +
                             " starts anew: it has other names and could not be copied into a file of its own: "
                             "No space left on device; what it held stays with its other names")))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("later line")) << lines[1];
}

TEST_F(LoggerHelperTest, RotationKeepsTheNumberedNames) {
    logger_helper handle("ROT");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), 300, 2, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_TRACE));
    for (int i = 0; i < 40; ++i) {
        logger_helper::log("ROT", Here(), logger_helper::OUT_INFO, "line %d", i);
    }
    handle.UnInit();

    EXPECT_TRUE(fs::exists(dir / "rxcore.log"));
    EXPECT_TRUE(fs::exists(dir / "rxcore.1.log"));
    EXPECT_TRUE(fs::exists(dir / "rxcore.2.log"));
    EXPECT_FALSE(fs::exists(dir / "rxcore.3.log"));
    EXPECT_NE(std::string::npos, ReadFile(dir / "rxcore.log").find("line 39"));
}

TEST_F(LoggerHelperTest, NameWithoutExtensionGetsTheIndexAtItsEnd) {
    logger_helper handle("ROT");
    // Ten lines are well beyond 200 bytes, so the log rotates, and the one old file it keeps has
    // no extension to put the index before.
    ASSERT_EQ(1, handle.Init(LogPath("plain").c_str(), 200, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_TRACE));
    for (int i = 0; i < 10; ++i) {
        logger_helper::log("ROT", Here(), logger_helper::OUT_INFO, "line %d", i);
    }
    handle.UnInit();
    EXPECT_TRUE(fs::exists(dir / "plain.1"));
}

TEST_F(LoggerHelperTest, DuplicateNameFailsAndTheFirstLoggerKeepsWorking) {
    logger_helper first("DUP");
    logger_helper second("DUP");
    ASSERT_EQ(1, first.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                            logger_helper::OUT_INFO));
    OutputCapture out(STDOUT_FILENO);
    // Caught only after the first Init, so whatever is read here comes from the second.
    OutputCapture err(STDERR_FILENO);
    EXPECT_EQ(0, second.Init(LogPath("other.log").c_str(), kMiB, 1, logger_helper::OUT_SYNC,
                             logger_helper::OUT_FILE, logger_helper::OUT_INFO));
    std::string stderrText = err.Take();
    std::string stdoutText = out.Take();

    // A name already taken is told at info level, while a second Init of the same handle is told
    // as an error.
    EXPECT_NE(std::string::npos,
              stdoutText.find("[I] logger[DUP] initialized failed: logger with name 'DUP' already exists"));
    EXPECT_NE(std::string::npos, stderrText.find("spdlog periodic_flusher has been set\n"));
    // The failed Init must neither remove nor replace the logger registered under this name.
    logger_helper::log("DUP", Here(), logger_helper::OUT_INFO, "still here");
    first.UnInit();
    EXPECT_NE(std::string::npos, ReadFile(LogPath()).find("still here"));
}

TEST_F(LoggerHelperTest, InitReportsItsOutcomeOnTheConsole) {
    logger_helper handle("CONS");
    OutputCapture out(STDOUT_FILENO);
    // With no output chosen no file is opened, so the null path and the zero sizes are accepted.
    EXPECT_EQ(1, handle.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, 0, logger_helper::OUT_INFO));
    // The handle still holds its logger, so the same call now fails.
    EXPECT_EQ(0, handle.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, 0, logger_helper::OUT_INFO));
    auto lines = Lines(out.Take());
    ASSERT_EQ(2u, lines.size());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kLineHead + R"(\[I\] logger\[CONS\] initialized success)")));
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kLineHead + R"(\[E\] logger\[CONS\] already initialized)")));
}

TEST_F(LoggerHelperTest, SinkConstructionErrorsFailInit) {
    struct Case {
        int maxSize;
        int files;
        const char* text;
    };
    // The limit is 200000 files, so 200001 is the first count refused. The count is unsigned in
    // spdlog, which turns -1 into a huge number and gives it the same message.
    const Case cases[] = {
        {0, 1, "rotating sink constructor: max_size arg cannot be zero"},
        {kMiB, 200001, "rotating sink constructor: max_files arg cannot exceed 200000"},
        {kMiB, -1, "rotating sink constructor: max_files arg cannot exceed 200000"},
    };
    for (const auto& c : cases) {
        // Each pass uses the same name again, so a failed Init that left its logger registered
        // would change the next pass's message.
        logger_helper handle("BAD");
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(0, handle.Init(LogPath().c_str(), c.maxSize, c.files, logger_helper::OUT_SYNC,
                                 logger_helper::OUT_FILE, logger_helper::OUT_INFO));
        EXPECT_NE(std::string::npos, out.Take().find(std::string("logger[BAD] initialized failed: ") + c.text));
    }
    // A size of 0 failed above but passes here: without file output no rotating sink is made to
    // check it. The name has to be free still after three failures.
    logger_helper consoleOnly("BAD");
    EXPECT_EQ(1, consoleOnly.Init(nullptr, 0, 1, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE,
                                  logger_helper::OUT_INFO));
}

TEST_F(LoggerHelperTest, UnopenableFileFailsInitAndMissingDirectoriesAreCreated) {
    logger_helper handle("DIRS");
    std::string nested = (dir / "a/b/c.log").string();
    EXPECT_EQ(1, handle.Init(nested.c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_INFO));
    EXPECT_TRUE(fs::exists(nested));

    logger_helper blocked("BLOCKED");
    // c.log is a regular file, so no folder can be made at its place and the open must fail. Init
    // has to answer with 0 and a console line, not with an exception.
    std::string underFile = nested + "/x.log";
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, blocked.Init(underFile.c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                              logger_helper::OUT_INFO));
    EXPECT_NE(std::string::npos, out.Take().find("logger[BLOCKED] initialized failed:"));
}

// Linux lists each thread of the process in this folder, with its name in comm. The kernel keeps
// at most 15 characters of a name, so a longer one would never match.
bool SomeThreadIsNamed(const std::string& wanted) {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == wanted) {
            return true;
        }
    }
    return false;
}

// The worker names itself once it runs, which on a busy machine can be a
// moment after Init returned.
bool WaitForThreadNamed(const std::string& wanted) {
    // 500 tries 10 ms apart give the worker about five seconds.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (SomeThreadIsNamed(wanted)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(LoggerHelperTest, AsyncWorkerCarriesTheLoggerNameAndDrainsOnUnInit) {
    logger_helper handle("RTK_LOG");
    OutputCapture out(STDOUT_FILENO);
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_ASYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_DEBUG));
    for (int i = 0; i < 1000; ++i) {
        logger_helper::log("RTK_LOG", Here(), logger_helper::OUT_INFO, "async %d", i);
    }
    // Has to come before UnInit, after which the worker is gone.
    EXPECT_TRUE(WaitForThreadNamed("RTK_LOG"));
    handle.UnInit();
    std::string console = out.Take();

    // All 1000 lines are there only if UnInit waited for the queue to empty and nothing was
    // dropped. They stay far below kMiB, so none has moved to a rotated file.
    EXPECT_EQ(1000u, Lines(ReadFile(LogPath())).size());
    EXPECT_TRUE(std::regex_search(console, std::regex(R"(\[I\] logger thread\[RTK_LOG\]<\d+> start)")));
    EXPECT_NE(std::string::npos, console.find("[I] logger thread[RTK_LOG] stop"));
    EXPECT_NE(std::string::npos, console.find("[I] logger[RTK_LOG] unInit end"));
}

// Another thread may still hold the logger while UnInit releases its pool;
// its line then goes to the console and the call does not throw (it may run
// in a destructor). Registering the held logger again stands in for that
// thread's reference.
TEST_F(LoggerHelperTest, LineToALoggerWhosePoolIsGoneGoesToTheConsole) {
    logger_helper handle("RTK_LOG");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_ASYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_DEBUG));
    // This reference keeps the logger alive past UnInit. An asynchronous spdlog logger holds its
    // thread pool only weakly, so the pool still goes.
    const std::shared_ptr<spdlog::logger> held = spdlog::get("RTK_LOG");
    handle.UnInit();
    spdlog::register_logger(held);
    OutputCapture out(STDOUT_FILENO);
    EXPECT_NO_THROW(logger_helper::log("RTK_LOG", Here(), logger_helper::OUT_INFO, "after unInit"));
    const std::string console = out.Take();
    EXPECT_NE(std::string::npos, console.find("[I] [source.cpp:88,Func] after unInit")) << console;
    // The handle is done with this logger, so the test takes the name out itself; other tests
    // register RTK_LOG too.
    spdlog::drop("RTK_LOG");
}

TEST_F(LoggerHelperTest, LevelAndFlushSettingsApplyToTheRegisteredLogger) {
    logger_helper handle("LVL");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_INFO));
    // Flushing from trace upwards makes every line that passes the level reach the file at once,
    // which lets the test read it while the logger is still open.
    handle.FlushOn(logger_helper::OUT_TRACE);
    // Debug lies below the info level given to Init. The same call passes once SetLogLevel has
    // lowered the level.
    logger_helper::log("LVL", Here(), logger_helper::OUT_DEBUG, "dropped");
    handle.SetLogLevel(logger_helper::OUT_DEBUG);
    logger_helper::log("LVL", Here(), logger_helper::OUT_DEBUG, "kept");
    // Flushed at once, without UnInit or the periodic flusher.
    std::string text = ReadFile(LogPath());
    EXPECT_EQ(std::string::npos, text.find("dropped"));
    EXPECT_NE(std::string::npos, text.find("[D] [source.cpp:88,Func] kept"));
}

TEST_F(LoggerHelperTest, DestroyingAHandleUnregistersItsLogger) {
    {
        // No UnInit here: leaving the block has to unregister the logger, and the next line under
        // its name falls back to the console.
        logger_helper handle("GONE");
        ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                                 logger_helper::OUT_INFO));
    }
    OutputCapture out(STDOUT_FILENO);
    logger_helper::log("GONE", Here(), logger_helper::OUT_INFO, "to console");
    EXPECT_NE(std::string::npos, out.Take().find("[I] [source.cpp:88,Func] to console"));
}

TEST_F(LoggerHelperTest, ShutdownDropsEveryLogger) {
    logger_helper handle("SHUT");
    ASSERT_EQ(1, handle.Init(LogPath().c_str(), kMiB, 1, logger_helper::OUT_SYNC, logger_helper::OUT_FILE,
                             logger_helper::OUT_INFO));
    OutputCapture out(STDOUT_FILENO);
    // The handle is still alive and is destroyed after its logger was dropped, which must do no
    // harm either.
    logger_helper::shutdown();
    logger_helper::log("SHUT", Here(), logger_helper::OUT_INFO, "after shutdown");
    std::string console = out.Take();
    // Position 0: this message is printed without the usual head of time, thread and level.
    EXPECT_EQ(0u, console.find("logger shutdown\n"));
    EXPECT_NE(std::string::npos, console.find("after shutdown"));
}

// Whether the loggers' registry has gone: the one logger in it has gone
// with it, and its sink.
bool g_registryGone = false;

class NoteItsEnd : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The registry alone holds the logger and the logger alone holds this sink, so this runs as
    // the registry is destroyed. The flag is a plain bool, which needs no destructor and can still
    // be read while static objects go.
    ~NoteItsEnd() override { g_registryGone = true; }

private:
    void sink_it_(const spdlog::details::log_msg& /*msg*/) override {}
    void flush_() override {}
};

// A process-wide object made on first use, before anything logged (the
// event monitor, made by the first channel), logs at its end, after main.
class LogsAtItsEnd {
public:
    ~LogsAtItsEnd() {
        // Standard error, because that is the output of the child process a death test matches.
        // The flag is read before the log call, so the answer is out even if that call fails.
        std::fputs(g_registryGone ? "the registry went first\n" : "the registry is there\n", stderr);
        logger_helper::log("END", Here(), logger_helper::OUT_INFO, "the end of a static object");
    }
};

TEST(LoggerRegistryDeathTest, OutlivesAStaticObjectMadeBeforeTheFirstLogger) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the child starts afresh: no logger yet
    // std::exit destroys static objects in the reverse order of their making. A registry first
    // made by register_logger would be younger than object and go before it; it has to exist
    // already, as g_registryMadeFirst sees to when the library loads. Exit code 0 also shows that
    // the late log call did not crash.
    EXPECT_EXIT(
        {
            static LogsAtItsEnd object;
            spdlog::register_logger(std::make_shared<spdlog::logger>("END", std::make_shared<NoteItsEnd>()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "the registry is there");
}

}  // namespace
