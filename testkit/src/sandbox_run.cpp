#include "testkit/sandbox_run.h"

#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

const std::vector<std::string> kUnshare = {"unshare", "--user", "--map-root-user", "--net", "--"};

}  // namespace

bool NamespacesAvailable(std::string& why) {
    TempDir dir;
    const std::filesystem::path output = dir / "unshare.txt";
    std::vector<std::string> probe = kUnshare;
    probe.push_back("true");
    const int status = RunProgram(probe, output);
    if (status == 0) {
        return true;
    }
    why = "unshare --user --map-root-user --net refused (status " + std::to_string(status) + "): " + ReadFile(output);
    return false;
}

std::vector<std::string> SandboxCommand(const std::filesystem::path& launcher, const std::filesystem::path& root,
                                        const std::vector<std::string>& program, bool withNetwork) {
    std::vector<std::string> command = kUnshare;
    command.insert(command.end(), {launcher.string(), "run", root.string()});
    if (withNetwork) {
        command.push_back("--net");
    }
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

}  // namespace testkit
