#pragma once

#include <span>
#include <string>

// The steps of cellcfg, the tool that configures the cellular module with
// AT commands sent through the module's RIL library.
namespace cellcfg {

// Exit status when the configuration file's path is missing (EINVAL).
inline constexpr int kMissingArgument = 22;
// Exit status when the module refused a command (as snwriter's failures).
inline constexpr int kCommandFailed = -1;

// "AT+QCFG=\"Hotswap\",1,1\r\n": the module reports SIM insertion and removal.
std::string GenSimHotSwapCmd();
// "AT+QCFG=\"dumpenable\",<0|1>\r\n" from the core-dump setting.
std::string GenCoreDumpCmd();

// Sends one AT command and prints its reply; the library's negative result
// on failure (printed as well), else 0.
int SendCmd(const std::string& command);

// Reads "common:coredump" (default 0) from the ini file into the core-dump
// setting; false, with the setting unchanged, when the file cannot be loaded.
bool ReadConfig(const std::string& path);
// The core-dump setting: 0 until ReadConfig read another.
int CoreDumpSetting();

// The tool's main path over its command line (program name first): with a
// configuration file's path, switches on SIM hot-swap detection and returns
// 0, or kCommandFailed when the library's result was negative; without one
// returns kMissingArgument and sends nothing. The file itself is not read.
int Run(std::span<char* const> commandLine);

}  // namespace cellcfg
