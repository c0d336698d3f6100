// korvan.db as rxcore finds it at its start. A database with a second name
// keeps its credentials and stores new ones; something else at its path is
// left as it is, logged, and a command that stores credentials is answered
// NG.

#include <filesystem>
#include <string>

#include "e2e_sandbox.h"
#include "scenario_lines.h"
#include "testkit/run_program.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

constexpr char kRow[] = "ntrip|caster.example:2101|base|rover|rpw\n";
// A caster named, never reached: the link is only stored.
constexpr char kRoverLink[] = "roverlink cors other.example 2101 M u cHcx";

class E2eCredentialDatabase : public E2eSandbox {
protected:
    fs::path Database() const { return root.at("/data/misc/korvan/korvan.db"); }

    // What the sqlite3 shell prints for the statements on a database.
    std::string Sql(const fs::path& database, const std::string& statements) const {
        const fs::path printed = output / "sql.txt";
        EXPECT_EQ(0, testkit::RunProgram({"sqlite3", "-batch", database.string(), statements}, printed))
            << statements << ": " << testkit::ReadFile(printed);
        return testkit::ReadFile(printed);
    }
    // A database of one credential row at the path.
    void MakeDatabase(const fs::path& database) const {
        Sql(database,
            "CREATE TABLE NTRIPCFG (TYPE, ADDR, BPWD, RUSER, RPWD);"
            "INSERT INTO NTRIPCFG VALUES ('ntrip', 'caster.example:2101', 'base', 'rover', 'rpw');");
    }

    // Starts rxcore and sends the rover link of a caster as a logged-in
    // field book: the acknowledgement.
    std::string RoverLinkAck() {
        if (Start() <= 0) {
            return "(no start) " + testkit::ReadFile(output / "rxcore.txt");
        }
        const auto client = LoggedIn();
        if (!client) {
            return "(no login)";
        }
        client->SendCommand(kRoverLink);
        return NextAck(*client);
    }
};

TEST_F(E2eCredentialDatabase, ADatabaseWithASecondNameKeepsItsCredentials) {
    MakeDatabase(Database());
    fs::create_hard_link(Database(), output / "backup.db");
    const std::string backup = testkit::ReadFile(output / "backup.db");

    EXPECT_EQ("<roverlink-cors OK", RoverLinkAck()) << RxcoreLog();
    ASSERT_TRUE(Stopped());

    EXPECT_EQ(kRow + std::string("ntrip|other.example:2101||u|pw1\n"), Sql(Database(), "SELECT * FROM NTRIPCFG"));
    EXPECT_EQ(backup, testkit::ReadFile(output / "backup.db")) << "the other name's file is never written";
}

TEST_F(E2eCredentialDatabase, ALinkAtTheDatabaseIsLeftInPlaceAndCredentialsAreRefused) {
    MakeDatabase(output / "moved.db");
    fs::create_symlink(output / "moved.db", Database());

    EXPECT_EQ("<roverlink-cors NG Not saved", RoverLinkAck()) << RxcoreLog();
    const std::string log = RxcoreLog();
    ASSERT_TRUE(Stopped());

    EXPECT_NE(std::string::npos,
              log.find(Database().string() + " left as it is, no database opened there: not a regular file"))
        << log;
    EXPECT_NE(std::string::npos, log.find("SQLite Open failed.")) << log;
    EXPECT_EQ(kRow, Sql(output / "moved.db", "SELECT * FROM NTRIPCFG"));
    ASSERT_TRUE(fs::is_symlink(Database())) << "the link is left in place";
    EXPECT_EQ(output / "moved.db", fs::read_symlink(Database()));
}

}  // namespace
}  // namespace e2e
