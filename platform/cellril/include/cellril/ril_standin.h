#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cellril/ql_ril.h"

// Control of the RIL library stand-in: a module that answers every QLRIL_*
// call from values a test sets, allocates its records with malloc as the
// library does, installs no DNS server or route and keeps a journal of the
// calls made. Until a test says otherwise it is a working module with a card,
// registered on LTE, radio on and data context 1 active.
//
// Process-wide; every call may come from any thread.
//
// A program linked with the stand-in is scripted through its environment,
// read at its first QLRIL call: RX_QLRIL_AT_REPLIES names a file of
// QLRIL_SendAT answers (WriteAtReplies), RX_QLRIL_JOURNAL a file every call is
// appended to (ReadJournal).
namespace ril_standin {

inline constexpr const char* kAtRepliesVariable = "RX_QLRIL_AT_REPLIES";
inline constexpr const char* kJournalVariable = "RX_QLRIL_JOURNAL";

// One call as the journal keeps it: the call's name, then its arguments as
// text (an AT command without its CR LF, a null text as "(null)").
using Call = std::vector<std::string>;

// The answer of QLRIL_SetupDataCall; a missing text is returned as null.
struct DataCall {
    int status = 0;
    int suggestedRetryTime = 0;
    int cid = 1;
    int active = 2;
    std::optional<std::string> type = "IPV4V6";
    std::optional<std::string> ifname = "rmnet_data0";
    std::optional<std::string> addresses = "10.64.12.7/30";
    std::optional<std::string> dnses = "10.64.0.1 10.64.0.2";
    std::optional<std::string> gateways = "10.64.12.5";
    std::optional<std::string> pcscf = "";
    int mtu = 1500;
};

// The next `count` QLRIL_Init calls fail (-1, handle left 0).
void FailInits(int count);
void SetExitResult(int result);
void SetVersion(int result, const std::string& version);
// The reply to one AT command (given without its CR LF). Commands without a
// reply get result 0 and "\r\nERROR\r\n".
void SetAtReply(const std::string& command, int result, const std::string& reply);
void SetPinAnswer(int result, int retriesLeft);
// No response: the call returns `result` and leaves the pointer null.
void SetDataCall(int result, std::optional<DataCall> response);
void SetDnsResult(int result);
void SetRouteResult(int result);
void SetImei(int result, const std::string& imei);
void SetCardStatus(int result, std::optional<int> cardState);
// The entries of the answer (a missing one is a null entry); the call
// returns `result` when it is negative, else the number of entries.
void SetRegistration(int result, const std::vector<std::optional<std::string>>& entries);
void SetSlotId(int result, int slotId);
void SetSignal(int result, std::optional<QLRIL_SignalStrength> strength);

// One scripted QLRIL_SendAT answer, as SetAtReply takes it.
struct AtReply {
    std::string command;
    int result = 0;
    std::string reply;
};

// Writes the answers as the file RX_QLRIL_AT_REPLIES names.
void WriteAtReplies(const std::filesystem::path& file, const std::vector<AtReply>& replies);
// The calls of the journal file RX_QLRIL_JOURNAL named, in order; none when
// the file does not exist.
std::vector<Call> ReadJournal(const std::filesystem::path& file);

// Every call of this process so far, in order.
std::vector<Call> Calls();
// The calls with this name.
std::vector<Call> CallsOf(const std::string& name);
// True while a QLRIL_Init succeeded without a QLRIL_Exit after it.
bool HandleOpen();

}  // namespace ril_standin
