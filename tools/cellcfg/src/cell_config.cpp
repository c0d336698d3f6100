#include "cell_config.h"

#include <iniparser.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "cellril/ql_ril.h"

namespace cellcfg {

namespace {

constexpr std::size_t kReplySize = 1024;

// The one process-wide setting ReadConfig fills.
int coreDump = 0;

struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};

}  // namespace

std::string GenSimHotSwapCmd() { return "AT+QCFG=\"Hotswap\",1,1\r\n"; }

std::string GenCoreDumpCmd() { return std::string("AT+QCFG=\"dumpenable\",") + (coreDump != 0 ? "1" : "0") + "\r\n"; }

int SendCmd(const std::string& command) {
    std::array<char, kReplySize> reply{};
    const int result = QLRIL_SendAT(command.c_str(), reply.data(), static_cast<int>(reply.size()));
    if (result < 0) {
        std::fprintf(stderr, "QLRIL_SendAT[%s] failed: %d\n", command.c_str(), result);
        return result;
    }
    // The library terminates its reply; a full buffer without a NUL is
    // still printed only up to its end.
    const std::string_view text(reply.data(), strnlen(reply.data(), reply.size()));
    std::printf("QLRIL_SendAT[%s] response: %.*s\n", command.c_str(), static_cast<int>(text.size()), text.data());
    return 0;
}

bool ReadConfig(const std::string& path) {
    const std::unique_ptr<dictionary, DictionaryFree> settings(iniparser_load(path.c_str()));
    if (!settings) {
        std::fprintf(stderr, "Can't load '%s'\n", path.c_str());
        return false;
    }
    coreDump = iniparser_getint(settings.get(), "common:coredump", 0);
    std::printf("Config loaded from '%s': coredump = %d\n", path.c_str(), coreDump);
    return true;
}

int CoreDumpSetting() { return coreDump; }

int Run(std::span<char* const> commandLine) {
    if (commandLine.size() < 2) {
        std::fprintf(stderr, "please input parameter: config file path\n");
        return kMissingArgument;
    }
    // A caller learns from the status whether the module took the command.
    return SendCmd(GenSimHotSwapCmd()) < 0 ? kCommandFailed : 0;
}

}  // namespace cellcfg
