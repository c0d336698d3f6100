// The RIL library stand-in: the QLRIL_* calls answer from the scripted
// module below.
#include "cellril/ril_standin.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Answers the QLRIL_* calls from one process-wide Module, which holds the scripted results and the
// list of calls made. Each QLRIL_* call goes through Record before it reads the script; Record
// locks the Module, journals the call and hands back the lock, which the call keeps until it
// returns. Setters change the script under the same mutex, so a call sees an answer either wholly
// old or wholly new. The environment is read once, while the Module is built, so later setters
// override what the replies file gave. LineOf and FieldsOf are the two directions of the one line
// format shared by the journal and the replies file.
constexpr QLRIL_HANDLE kOpenHandle = 0x5A17;
// Filled by position: 99 for both GW values, zeros for CDMA and EVDO, then LTE strength 22, RSRP
// 95, RSRQ 9 and RSSNR 120. The last three, CQI, timing advance and RSCP, hold 0x7FFFFFFF.
constexpr QLRIL_SignalStrength kLteOnly = {99, 99, 0, 0, 0, 0, 0, 22, 95, 9, 120, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};

// Result and value are scripted independently, so a test can pair a success code with a missing
// record.
template <class T>
struct Answer {
    int result;
    T value;
};

struct AtAnswer {
    int result;
    std::string reply;
};

// The file format of the journal and of the scripted AT answers: one record
// a line, its fields separated by tabs, with backslash, tab, CR and LF
// written as two-character escapes.
constexpr char kEscape = '\\';
constexpr char kFieldSeparator = '\t';
// Raw character first, its code letter second: LineOf searches by the first, FieldsOf by the
// second. Backslash needs its own entry, or a text holding a backslash and a "t" would read back
// as a tab.
constexpr std::pair<char, char> kEscapes[] = {{'\\', '\\'}, {'\t', 't'}, {'\r', 'r'}, {'\n', 'n'}};

std::string LineOf(const std::vector<std::string>& fields) {
    std::string line;
    for (const std::string& field : fields) {
        // Compares addresses, not contents, so a later field equal to the first one still gets its
        // separator. This works because the loop takes references into the vector.
        if (&field != &fields.front()) {
            line += kFieldSeparator;
        }
        for (const char c : field) {
            const auto* escape = std::ranges::find(kEscapes, c, &std::pair<char, char>::first);
            if (escape != std::end(kEscapes)) {
                line += kEscape;
                line += escape->second;
            } else {
                line += c;
            }
        }
    }
    // The only raw line feed in the record, since those inside fields are escaped; readers can
    // therefore split records with getline.
    return line + '\n';
}

// The fields of a line; nothing for an unknown or cut escape.
std::optional<std::vector<std::string>> FieldsOf(std::string_view line) {
    // Starts with one empty field, so an empty line gives one field, and "a" followed by a tab
    // gives two, "a" and "".
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == kFieldSeparator) {
            fields.emplace_back();
        } else if (line[i] != kEscape) {
            fields.back() += line[i];
        } else {
            // Steps onto the code letter. A backslash at the end of the line yields NUL, which no
            // table entry has as its code, so a cut escape fails like an unknown one.
            const char code = ++i < line.size() ? line[i] : '\0';
            const auto* escape = std::ranges::find(kEscapes, code, &std::pair<char, char>::second);
            if (escape == std::end(kEscapes)) {
                return std::nullopt;
            }
            fields.back() += escape->first;
        }
    }
    return fields;
}

// The whole text must be one int: "-3" gives -3, while "", "12x", "+3" and values out of range
// give nothing.
std::optional<int> NumberOf(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} && end == text.data() + text.size() ? std::optional(value) : std::nullopt;
}

// Reads the scripted AT answers over the built-in ones; a line that is not
// "command, result, reply" is reported and skipped.
void LoadAtReplies(const std::string& file, std::map<std::string, AtAnswer>& at) {
    std::ifstream in(file);
    // An unreadable file is only reported; the built-in answers stay in force.
    if (!in) {
        std::fprintf(stderr, "QLRIL stand-in: cannot read %s\n", file.c_str());
        return;
    }
    std::string line;
    // Counts skipped lines too, so the reported number is the line's place in the file, from 1.
    for (int number = 1; std::getline(in, line); ++number) {
        const auto fields = FieldsOf(line);
        const auto result = fields && fields->size() == 3 ? NumberOf((*fields)[1]) : std::nullopt;
        if (!result) {
            std::fprintf(stderr, "QLRIL stand-in: %s:%d is not an AT answer\n", file.c_str(), number);
            continue;
        }
        // Replaces a built-in answer or an earlier line for the same command; the last line wins.
        at[(*fields)[0]] = {*result, (*fields)[2]};
    }
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The module as scripted; every field under `mutex`.
struct Module {
    // The body runs after all member initialisers, so the file's answers land on top of the
    // built-in ones in `at`. The map is passed along because module() must not be entered again
    // while its static is still being built.
    Module() {
        if (const std::string replies = Environment(ril_standin::kAtRepliesVariable); !replies.empty()) {
            LoadAtReplies(replies, at);
        }
    }

    std::mutex mutex;
    std::vector<ril_standin::Call> calls;
    // Fixed at construction; changing the variable afterwards has no effect on this process.
    const std::string journal = Environment(ril_standin::kJournalVariable);
    // A flag, not a count: set by a successful QLRIL_Init and cleared only by a successful
    // QLRIL_Exit.
    bool open = false;
    int initFailures = 0;
    int exitResult = 0;
    Answer<std::string> version{0, "QLRIL stand-in 1.0"};
    std::map<std::string, AtAnswer> at{
        {"AT+CFUN?", {0, "\r\n+CFUN: 1\r\n\r\nOK\r\n"}},
        {"AT+CFUN=1", {0, "\r\nOK\r\n"}},
        {"AT+CFUN=0", {0, "\r\nOK\r\n"}},
        {"AT+CGACT?", {0, "\r\n+CGACT: 1,1\r\n+CGACT: 2,0\r\n\r\nOK\r\n"}},
    };
    Answer<int> pin{0, 3};
    // Result 1, not 0, because QLRIL_SetupDataCall reports success with a value above 0.
    Answer<std::optional<ril_standin::DataCall>> dataCall{1, ril_standin::DataCall{}};
    int dnsResult = 0;
    int routeResult = 0;
    Answer<std::string> imei{0, "867530091234567"};
    Answer<std::optional<int>> card{0, 1};
    Answer<std::vector<std::optional<std::string>>> registration{0, {"1", "24A1", "0C5E3F01", "14"}};
    Answer<int> slot{0, 1};
    Answer<std::optional<QLRIL_SignalStrength>> signal{0, kLteOnly};
};

// Built on first use, by one thread while others wait. Setters and Calls() come through here too,
// so the environment must be in place before any of them.
Module& module() {
    static Module instance;
    return instance;
}

std::string Text(const char* text) { return text != nullptr ? text : "(null)"; }

// Journals the call and gives the module locked.
std::unique_lock<std::mutex> Record(ril_standin::Call call) {
    // Returned to the caller, who must keep it in a named variable; dropping the result would
    // unlock at once. Recording comes before any argument check, so refused calls are journalled
    // as well.
    std::unique_lock lock(module().mutex);
    if (!module().journal.empty()) {
        // The temporary stream is closed at the end of the statement, so the line is handed to the
        // file before the call goes on.
        std::ofstream(module().journal, std::ios::app) << LineOf(call);
    }
    module().calls.push_back(std::move(call));
    return lock;
}

// Reads `open`, so the caller must hold the lock. A copy of the handle kept after QLRIL_Exit still
// has the right value but is refused by the flag.
bool IsOpen(const QLRIL_HANDLE* handle) { return handle != nullptr && *handle == kOpenHandle && module().open; }

// strdup allocates with malloc, so the receiver can free the text. A missing text becomes null, an
// empty one an allocated "".
char* Duplicate(const std::optional<std::string>& text) { return text ? strdup(text->c_str()) : nullptr; }

// Cuts the text to size - 1 characters and terminates it: "OK\r\n" into 4 bytes leaves "OK\r".
void CopyText(const std::string& text, char* buffer, int size) {
    if (buffer != nullptr && size > 0) {
        std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
    }
}

// A byte copy, fit only for plain C records. Pointers inside are copied as they are, so texts made
// by Duplicate pass to the caller with the record.
template <class T>
T* Allocate(const T& value) {
    auto* record = static_cast<T*>(std::malloc(sizeof(T)));
    std::memcpy(record, &value, sizeof(T));
    return record;
}

}  // namespace

namespace ril_standin {

namespace {

// Takes the mutex itself, so it must not be called with the lock already held: std::mutex is not
// recursive.
template <class T, class V>
void Store(T Module::*field, V value) {
    const std::lock_guard lock(module().mutex);
    module().*field = std::move(value);
}

}  // namespace

// Sets the number of failures still to come; it does not add to those left over.
void FailInits(int count) { Store(&Module::initFailures, count); }
void SetExitResult(int result) { Store(&Module::exitResult, result); }
void SetVersion(int result, const std::string& version) {
    Store(&Module::version, Answer<std::string>{result, version});
}

// Changes one map entry under its own lock, leaving the answers to other commands as they are.
void SetAtReply(const std::string& command, int result, const std::string& reply) {
    const std::lock_guard lock(module().mutex);
    module().at[command] = {result, reply};
}

void SetPinAnswer(int result, int retriesLeft) { Store(&Module::pin, Answer<int>{result, retriesLeft}); }
void SetDataCall(int result, std::optional<DataCall> response) {
    Store(&Module::dataCall, Answer<std::optional<DataCall>>{result, std::move(response)});
}
void SetDnsResult(int result) { Store(&Module::dnsResult, result); }
void SetRouteResult(int result) { Store(&Module::routeResult, result); }
void SetImei(int result, const std::string& imei) { Store(&Module::imei, Answer<std::string>{result, imei}); }
void SetCardStatus(int result, std::optional<int> cardState) {
    Store(&Module::card, Answer<std::optional<int>>{result, cardState});
}
void SetRegistration(int result, const std::vector<std::optional<std::string>>& entries) {
    Store(&Module::registration, Answer<std::vector<std::optional<std::string>>>{result, entries});
}
void SetSlotId(int result, int slotId) { Store(&Module::slot, Answer<int>{result, slotId}); }
void SetSignal(int result, std::optional<QLRIL_SignalStrength> strength) {
    Store(&Module::signal, Answer<std::optional<QLRIL_SignalStrength>>{result, strength});
}

void WriteAtReplies(const std::filesystem::path& file, const std::vector<AtReply>& replies) {
    std::ofstream out(file, std::ios::trunc);
    for (const AtReply& answer : replies) {
        out << LineOf({answer.command, std::to_string(answer.result), answer.reply});
    }
}

std::vector<Call> ReadJournal(const std::filesystem::path& file) {
    std::vector<Call> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // A line with a bad escape is kept raw as a one-field call, so it shows up in a comparison
        // instead of vanishing.
        calls.push_back(FieldsOf(line).value_or(Call{line}));
    }
    return calls;
}

std::vector<Call> Calls() {
    const std::lock_guard lock(module().mutex);
    return module().calls;
}

std::vector<Call> CallsOf(const std::string& name) {
    std::vector<Call> calls;
    // Calls() returns a copy, so moving entries out of it leaves the Module's list intact.
    for (Call& call : Calls()) {
        if (call.front() == name) {
            calls.push_back(std::move(call));
        }
    }
    return calls;
}

bool HandleOpen() {
    const std::lock_guard lock(module().mutex);
    return module().open;
}

}  // namespace ril_standin

extern "C" {

int QLRIL_Init(QLRIL_HANDLE* handle) {
    const auto lock = Record({"QLRIL_Init"});
    Module& m = module();
    if (handle == nullptr) {
        return -1;
    }
    // Checked after the null handle, which therefore uses up no scripted failure. With
    // FailInits(2), two calls return -1 and the third opens.
    if (m.initFailures > 0) {
        --m.initFailures;
        return -1;
    }
    m.open = true;
    *handle = kOpenHandle;
    return 0;
}

int QLRIL_Exit(QLRIL_HANDLE* handle) {
    const auto lock = Record({"QLRIL_Exit"});
    Module& m = module();
    if (!IsOpen(handle)) {
        return -1;
    }
    // A scripted failure leaves the handle and the flag as they were, so HandleOpen stays true and
    // the exit can be tried again.
    if (m.exitResult != 0) {
        return m.exitResult;
    }
    m.open = false;
    *handle = 0;
    return 0;
}

int QLRIL_GetVersion(char* version, int size) {
    const auto lock = Record({"QLRIL_GetVersion"});
    CopyText(module().version.value, version, size);
    return module().version.result;
}

int QLRIL_SendAT(const char* command, char* reply, int size) {
    std::string text = Text(command);
    // Removes one CR LF so that the text matches the keys of `at`, which are stored without it.
    if (text.ends_with("\r\n")) {
        text.resize(text.size() - 2);
    }
    const auto lock = Record({"QLRIL_SendAT", text});
    const auto found = module().at.find(text);
    const AtAnswer answer = found != module().at.end() ? found->second : AtAnswer{0, "\r\nERROR\r\n"};
    // A negative result leaves the caller's buffer untouched.
    if (answer.result >= 0) {
        CopyText(answer.reply, reply, size);
    }
    return answer.result;
}

int QLRIL_SupplyIccPin(QLRIL_HANDLE* handle, const char* pin, int* retries) {
    const auto lock = Record({"QLRIL_SupplyIccPin", Text(pin)});
    if (!IsOpen(handle)) {
        return -1;
    }
    // The tries left are written whatever the result, for an accepted PIN as well.
    if (retries != nullptr) {
        *retries = module().pin.value;
    }
    return module().pin.result;
}

int QLRIL_SetupDataCall(QLRIL_HANDLE* handle, int radioTech, int profileId, const char* apn, const char* user,
                        const char* password, int authType, const char* protocol, QLRIL_DataCallResponse** response) {
    const auto lock = Record({"QLRIL_SetupDataCall", std::to_string(radioTech), std::to_string(profileId), Text(apn),
                              Text(user), Text(password), std::to_string(authType), Text(protocol)});
    if (!IsOpen(handle) || response == nullptr) {
        return -1;
    }
    const auto& scripted = module().dataCall;
    // Without a scripted record *response is not written; the scripted result is returned either
    // way.
    if (scripted.value) {
        const ril_standin::DataCall& call = *scripted.value;
        *response = Allocate(QLRIL_DataCallResponse{call.status, call.suggestedRetryTime, call.cid, call.active,
                                                    Duplicate(call.type), Duplicate(call.ifname),
                                                    Duplicate(call.addresses), Duplicate(call.dnses),
                                                    Duplicate(call.gateways), Duplicate(call.pcscf), call.mtu});
    }
    return scripted.result;
}

int QLRIL_SetDNSByInterface(const char* ifname, const char* dnses) {
    const auto lock = Record({"QLRIL_SetDNSByInterface", Text(ifname), Text(dnses)});
    return module().dnsResult;
}

int QLRIL_SetRouteForIPV4V6(const char* ifname) {
    const auto lock = Record({"QLRIL_SetRouteForIPV4V6", Text(ifname)});
    return module().routeResult;
}

int QLRIL_GetIMEI(QLRIL_HANDLE* handle, char* imei, int size) {
    const auto lock = Record({"QLRIL_GetIMEI"});
    if (!IsOpen(handle)) {
        return -1;
    }
    if (module().imei.result >= 0) {
        CopyText(module().imei.value, imei, size);
    }
    return module().imei.result;
}

int QLRIL_GetIccCardStatus(QLRIL_HANDLE* handle, QLRIL_CardStatus** status) {
    const auto lock = Record({"QLRIL_GetIccCardStatus"});
    if (!IsOpen(handle) || status == nullptr) {
        return -1;
    }
    if (module().card.value) {
        *status = Allocate(QLRIL_CardStatus{*module().card.value});
    }
    return module().card.result;
}

int QLRIL_GetDataRegistrationState(QLRIL_HANDLE* handle, char*** entries) {
    const auto lock = Record({"QLRIL_GetDataRegistrationState"});
    if (!IsOpen(handle) || entries == nullptr) {
        return -1;
    }
    const auto& scripted = module().registration;
    if (scripted.result < 0) {
        return scripted.result;
    }
    // At least one slot is allocated even for an empty list, so malloc is not asked for zero bytes
    // and the caller still has an array to free with the count 0.
    const size_t count = scripted.value.size();
    *entries = static_cast<char**>(std::malloc(std::max<size_t>(count, 1) * sizeof(char*)));
    for (size_t i = 0; i < count; ++i) {
        (*entries)[i] = Duplicate(scripted.value[i]);
    }
    return static_cast<int>(count);
}

int QLRIL_GetSimCardSlotId(QLRIL_HANDLE* handle, int* slotId) {
    const auto lock = Record({"QLRIL_GetSimCardSlotId"});
    if (!IsOpen(handle) || slotId == nullptr) {
        return -1;
    }
    // Written only for exactly 0, whereas the IMEI is copied for any result of 0 or more.
    if (module().slot.result == 0) {
        *slotId = module().slot.value;
    }
    return module().slot.result;
}

int QLRIL_GetSignalStrength(QLRIL_HANDLE* handle, QLRIL_SignalStrength** strength) {
    const auto lock = Record({"QLRIL_GetSignalStrength"});
    if (!IsOpen(handle) || strength == nullptr) {
        return -1;
    }
    // Depends on the record alone, so a scripted negative result can still come with a record that
    // the caller has to free.
    if (module().signal.value) {
        *strength = Allocate(*module().signal.value);
    }
    return module().signal.result;
}

}  // extern "C"
