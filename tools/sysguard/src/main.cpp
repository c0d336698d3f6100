// sysguard: keeps the main program and the web application running.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "logging/sys_path.h"
#include "watchdog.h"
#include "web/dbglog.h"

int main(int argc, char** argv) {
    std::printf("run in watchdog\n");
    // Must come before daemon(), after which the parent is gone and standard output leads to
    // /dev/null.
    std::fflush(stdout);
    const std::string workDir = rx::SysPath(sysguard::kWorkDir);
    if (chdir(workDir.c_str()) != 0) {
        std::perror(workDir.c_str());
    }
    // Ignored signals stay ignored across fork and exec, so the programs started later would
    // inherit them.
    for (int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE}) {
        ::signal(signal, SIG_DFL);
    }
    // The 1 keeps the working directory set above; the 0 sends the standard streams to /dev/null.
    if (daemon(1, 0) != 0) {
        std::perror("daemon");
        return 1;
    }
    mkdir(rx::SysPath(sysguard::kLogDir).c_str(), 0770);
    dbgOpen(rx::SysPath(sysguard::kLogFile).c_str(), 1);
    sysguard::Watchdog watchdog(sysguard::ProgramsToWatch(std::vector<std::string>(argv + 1, argv + argc)));
    for (;;) {
        watchdog.Step();
    }
}
