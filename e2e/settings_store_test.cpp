// A command whose settings rtk.conf cannot take: the disk under it full, a
// directory where its temporary file goes. The command is answered NG,
// rtk.conf stays as it was and nothing switches: the base keeps the mode
// and position it had. (An rtk.conf filled up to the size the start reads
// no longer refuses a command: what is no known setting past its share
// goes when the store is written.)

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e_sandbox.h"
#include "scenario_lines.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

const std::string kModeBase = "mode base 31.5 121.5 10 rtcm3.2 tcp";
const std::string kBaseAtPosition = "#devinfo,base,31.5000000000,121.5000000000,10.0000000000,";

class E2eSettingsStore : public E2eSandbox {
protected:
    fs::path Folder() const { return root.at("/data/misc/korvan"); }
    std::string Conf() const { return testkit::ReadFile(Folder() / "rtk.conf"); }

    // The folder of rtk.conf on a tmpfs of its own, holding what the root
    // builder put there; false, with the refusal, where mounting is refused.
    bool MountFolder() {
        const fs::path built = output / "korvan-built";
        fs::copy(Folder(), built, fs::copy_options::recursive);
        if (::mount("tmpfs", Folder().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") != 0) {
            refusal = std::string("mount(tmpfs, ") + Folder().string() + ") refused: " + std::strerror(errno);
            return false;
        }
        fs::copy(built, Folder(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        return true;
    }
    void TearDown() override {
        if (mounted) {
            ::umount2(Folder().c_str(), MNT_DETACH);
        }
        E2eSandbox::TearDown();
    }

    // The disk under rtk.conf full: a file takes what is left of it.
    void FillDisk() {
        std::ofstream filler(Folder() / "filler", std::ios::binary);
        const std::string block(64 * 1024, 'z');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

    // The lines up to the acknowledgement of `devinfo`: whether one is the
    // device information of a base.
    static bool ReportsABase(testkit::FieldBookClient& client) {
        client.SendCommand("devinfo");
        bool base = false;
        for (std::string line = NextLine(client); line != "(nothing)" && !line.starts_with("<devinfo");
             line = NextLine(client)) {
            base = base || line.starts_with("#devinfo,base,");
        }
        return base;
    }

    // The command is refused as not saved; rtk.conf and the mode stay.
    void ExpectRefused(testkit::FieldBookClient& client, const std::string& line, const std::string& ack) {
        const std::string conf = Conf();
        client.SendCommand(line);
        EXPECT_EQ(ack + " NG Not saved", NextAck(client)) << line;
        EXPECT_FALSE(ReportsABase(client)) << line << ": no switch to base";
        EXPECT_TRUE(conf == Conf()) << line << ": rtk.conf changed";
    }

    bool mounted = false;
    std::string refusal;
};

TEST_F(E2eSettingsStore, ACommandRtkConfCannotTakeIsRefusedAndNothingSwitches) {
    mounted = MountFolder();
    if (!mounted) {
        return testkit::SandboxRefused(refusal);
    }
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client) << RxcoreLog();

    // The disk full.
    FillDisk();
    ExpectRefused(*client, kModeBase, "<mode-base");
    ExpectRefused(*client, "datacast tcpcast on 9000", "<datacast-tcpcast");
    fs::remove(Folder() / "filler");

    // A directory where the temporary file of rtk.conf goes.
    fs::create_directory(Folder() / "rtk.conf.tmp");
    ExpectRefused(*client, kModeBase, "<mode-base");
    fs::remove(Folder() / "rtk.conf.tmp");

    // With room and a disk to write on, the base takes the position given.
    client->SendCommand(kModeBase);
    EXPECT_EQ("<mode-base OK", NextAck(*client));
    EXPECT_EQ(0U, NextReport(*client, "#devinfo,").rfind(kBaseAtPosition, 0));
    EXPECT_NE(std::string::npos, Conf().find("\nREF_LAT=31.5000000000 "));
    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
