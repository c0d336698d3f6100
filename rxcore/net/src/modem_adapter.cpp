/*
 * Drives the cellular modem through the QLRIL library and keeps the last state it reported. Most
 * entry points go through WithHandle, which holds _mutex while it opens the library handle, runs
 * the work and closes the handle again. The Read methods each query one thing and store it in a
 * member, and RefreshAll runs them in order. The getters return those stored values without asking
 * the modem. The two texts, IMEI and system mode, have their own _textMutex, so reading them
 * doesn't wait for a running modem session.
 */
#include "net/modem_adapter.h"

#include <array>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "logging/logger_helper.h"

namespace {

constexpr int kInitTries = 5;
constexpr int kVersionSize = 512;
constexpr int kAtReplySize = 1024;
constexpr int kImeiSize = 40;
// The same number as the index of "LTE" in kRadioTechnologies.
constexpr int kLteTechnology = 14;
constexpr int kDefaultProfile = 0;
constexpr const char* kProtocol = "IPV4V6";
constexpr int kWrongPin = -7;
// Used when the network names no DNS server: two IPv4, two IPv6 resolvers.
constexpr const char* kFallbackDns = "8.8.8.8 1.1.1.1 2001:4860:4860::8888 2606:4700:4700::1111";
constexpr int kNoStrength = 99;
constexpr int kUnavailable = 0x7FFFFFFF;

// Names of the radio technologies of a data registration answer, by number.
constexpr std::array<const char*, 20> kRadioTechnologies = {
    "UNKNOWN", "GPRS", "EDGE",   "UMTS",  "IS95A", "IS95B", "1xRTT", "EVDO_0", "EVDO_A", "HSDPA",
    "HSUPA",   "HSPA", "EVDO_B", "EHRPD", "LTE",   "HSPAP", "GSM",   "SCDMA",  "IWLAN",  "LTE_CA"};

// One AT command's outcome: callers take a negative result as a failed exchange and look at the
// reply only otherwise.
struct AtExchange {
    int result;
    std::string reply;
};

AtExchange SendAt(const char* command) {
    char reply[kAtReplySize] = {};
    const int result = QLRIL_SendAT(command, reply, kAtReplySize);
    // An unterminated answer is cut at 1023 characters, so building the string below can't run
    // past the buffer.
    reply[kAtReplySize - 1] = '\0';
    return {result, reply};
}

// The text between `key` and the CR LF behind it, in a reply that holds
// "OK"; nothing (logged) when one of the three is missing.
std::optional<std::string_view> ReplyValue(std::string_view reply, const std::string& key) {
    if (reply.find("OK") == std::string_view::npos) {
        RTK_LOGE("cant find [OK]");
        return std::nullopt;
    }
    const size_t start = reply.find(key);
    if (start == std::string_view::npos) {
        RTK_LOGE("cant find [%s]", key.c_str());
        return std::nullopt;
    }
    // For "\r\n+CFUN: 1\r\n\r\nOK\r\n" and the key "+CFUN: " start is 2, valueStart 9 and end 10,
    // which leaves "1".
    const size_t valueStart = start + key.size();
    const size_t end = reply.find("\r\n", valueStart);
    if (end == std::string_view::npos) {
        RTK_LOGE("cant find [\r\n]");
        return std::nullopt;
    }
    // The view points into the caller's reply, so that text has to outlive it.
    return reply.substr(valueStart, end - valueStart);
}

// The decimal number that begins the text (blanks before it skipped).
std::optional<int> LeadingNumber(std::string_view text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    const char* end = text.data() + text.size();
    // Digits are read up to the first other character: "14,x" gives 14. Text without a number in
    // front, or a number beyond the range of int, gives nothing. The end is passed explicitly
    // because a view need not be terminated.
    if (std::from_chars(text.data() + first, end, value).ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// Passing a null pointer for %s is undefined, and the texts of a data call answer may be null.
const char* Shown(const char* text) { return text != nullptr ? text : "(null)"; }
// The log still tells an unset secret (empty) from one that is set, without showing it.
const char* Masked(const std::string& secret) { return secret.empty() ? "" : "***"; }

void AppendFormat(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each call adds at most 255 characters; vsnprintf cuts whatever is longer.
void AppendFormat(std::string& text, const char* format, ...) {
    char part[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(part, sizeof part, format, args);
    va_end(args);
    text += part;
}

// Frees a data call answer: its texts, then the record.
struct DataCallDeleter {
    // The texts go first because their pointers lie in the record. free accepts null, so texts
    // that were not set need no test.
    void operator()(QLRIL_DataCallResponse* response) const {
        for (char* text : {response->type, response->ifname, response->addresses, response->dnses, response->gateways,
                           response->pcscf}) {
            std::free(text);
        }
        std::free(response);
    }
};

// For C records allocated as one block, with nothing inside that this deleter would have to free.
struct FreeDeleter {
    void operator()(void* record) const { std::free(record); }
};

template <class T>
using Freed = std::unique_ptr<T, FreeDeleter>;

}  // namespace

CModemAdapter::CModemAdapter(const ModemPauses& pauses) : _pauses(pauses) {}

// Runs the work with an open handle, under _mutex from opening to closing. `closed` is what the
// caller gets when the handle can't be opened, and it has the work's own return type: -1 for
// SetSIMPin, false for the bool methods. Work must call the inner steps such as SetupCall or
// RefreshAll, not methods that use WithHandle themselves: those would ask for _mutex again and
// close the handle before the outer work is done.
template <class Work>
auto CModemAdapter::WithHandle(Work work, decltype(work()) closed) {
    const std::lock_guard lock(_mutex);
    if (!OpenHandle()) {
        return closed;
    }
    const auto result = work();
    CloseHandle();
    return result;
}

// True means that the handle opened and the sequence ran. The results of the single steps are not
// part of it; they show in the log and in the stored state.
bool CModemAdapter::Switch(const ModemInitData& init) {
    return WithHandle(
        [&] {
            // Brings _cfun up to date first, so that the power command is sent only when the
            // wanted value differs from the current one.
            ReadRadioPower();
            if (init.cfun != _cfun) {
                SetRadioPower(init.cfun != 0);
            }
            if (init.cfun > 0 && init.dataCall) {
                SetupCall(init.apn, init.usr, init.pswd, init.authType);
            }
            // Gives the modem time after the power change and the data call, so that the queries
            // below see the new state.
            std::this_thread::sleep_for(_pauses.beforeStatus);
            RefreshAll();
            return true;
        },
        false);
}

// Judges by the stored _cfun: 2 when it is above 0, otherwise -1. The value is as old as the last
// ReadRadioPower.
int CModemAdapter::GetStat() { return _cfun > 0 ? 2 : -1; }

std::string CModemAdapter::GetIMEI() {
    const std::lock_guard lock(_textMutex);
    return _imei;
}

std::string CModemAdapter::GetSysMode() {
    const std::lock_guard lock(_textMutex);
    return _sysMode;
}

// Returns the library's own result, 0 for an accepted PIN, or -1 when no handle could be opened.
int CModemAdapter::SetSIMPin(std::string& pin) {
    return WithHandle(
        [&] {
            int retries = 0;
            const int result = QLRIL_SupplyIccPin(&_handle, pin.c_str(), &retries);
            if (result == 0) {
                RTK_LOGI("PIN code is correct, SIM card is ready!");
                return result;
            }
            RTK_LOGE("QLRIL_SupplyIccPin failed: %d", result);
            // Only kWrongPin makes the retry count meaningful here: 0 left reports that the PUK is
            // needed, 2 left logs the remaining tries. Other errors get just the line above.
            if (result == kWrongPin && retries <= 0) {
                std::printf("SIM card is locked, PUK code required, retries: %d", retries);
                std::fflush(stdout);
            } else if (result == kWrongPin) {
                RTK_LOGI("PIN code is incrrect, the number of retries remaining:%d", retries);
            }
            return result;
        },
        -1);
}

bool CModemAdapter::SetupDataCall(const std::string& apn, const std::string& usr, const std::string& pswd,
                                  int authType) {
    return WithHandle([&] { return SetupCall(apn, usr, pswd, authType); }, false);
}

bool CModemAdapter::RequestAllStatus() {
    return WithHandle([&] { return RefreshAll(); }, false);
}

bool CModemAdapter::RequestDatalinkStat() {
    return WithHandle([&] { return ReadContextState(); }, false);
}

bool CModemAdapter::SetHotPlug() {
    bool ok = true;
    for (const char* command : {"AT+QCFG=\"Hotswap\",1,1\r\n", "AT+QCFG=\"simInsertLevel\",1,1\r\n"}) {
        // The command stands before `&& ok`, so the second one is sent even when the first failed,
        // and one failure is enough for a false result.
        ok = SendAt(command).result >= 0 && ok;
    }
    return ok;
}

// A handle of 0 means that none is open. One that is still set from an earlier session is used
// again without another QLRIL_Init. The version query afterwards is for the log alone: its failure
// doesn't make the opening fail.
bool CModemAdapter::OpenHandle() {
    if (_handle == 0) {
        for (int attempt = 0; attempt < kInitTries; ++attempt) {
            if (QLRIL_Init(&_handle) == 0) {
                RTK_LOGD("QLRIL_Init success");
                break;
            }
            std::this_thread::sleep_for(_pauses.initRetry);
        }
        // The handle decides after the loop, since the loop ends the same way on success and after
        // the last failed try.
        if (_handle == 0) {
            RTK_LOGE("QLRIL_Init fail");
            return false;
        }
    }
    char version[kVersionSize] = {};
    const int result = QLRIL_GetVersion(version, kVersionSize);
    version[kVersionSize - 1] = '\0';
    if (result != 0) {
        RTK_LOGE("QLRIL_GetVersion failed: %d", result);
    } else {
        RTK_LOGD("QLRIL library current version: %s", version);
    }
    return true;
}

// Having nothing to close counts as success. The library gets the handle's address; if the value
// is not 0 afterwards, the next OpenHandle keeps using it.
bool CModemAdapter::CloseHandle() {
    if (_handle == 0) {
        return true;
    }
    if (QLRIL_Exit(&_handle) != 0) {
        RTK_LOGD("QLRIL_Exit fail");
        return false;
    }
    RTK_LOGD("QLRIL_Exit success");
    return true;
}

// Starts the data call, then sets DNS and routes for the interface it names. True means that the
// network reported the call as active. DNS and route failures are only logged, because the call is
// already up by then. The caller must have opened the handle.
bool CModemAdapter::SetupCall(const std::string& apn, const std::string& usr, const std::string& pswd, int authType) {
    RTK_LOGD("SetupDataCall values: radioTech=%d, profileId=%d, apn=%s, usr=%s, pswd=%s, authType=%d, protocol=%s",
             kLteTechnology, kDefaultProfile, apn.c_str(), Masked(usr), Masked(pswd), authType, kProtocol);
    QLRIL_DataCallResponse* answer = nullptr;
    // An empty APN is passed as null, while an empty user name or password goes through as an
    // empty string.
    const int result =
        QLRIL_SetupDataCall(&_handle, kLteTechnology, kDefaultProfile, apn.empty() ? nullptr : apn.c_str(), usr.c_str(),
                            pswd.c_str(), authType, kProtocol, &answer);
    // Takes the answer over before any test, so that each return below frees it, the failing ones
    // included.
    const std::unique_ptr<QLRIL_DataCallResponse, DataCallDeleter> response(answer);
    if (result <= 0 || !response) {
        RTK_LOGE("QLRIL_SetupDataCall fail: %d", result);
        return false;
    }
    RTK_LOGD(
        "datacall return:  \n   status:%d, retry:%d, callID:%d, active:%s\n   type:%s, ifname:%s, addresses:%s, "
        "dnses:%s\n   gateways:%s, pcscf:%s, mtu:%d\n",
        response->status, response->suggestedRetryTime, response->cid, response->active != 0 ? "up" : "down",
        Shown(response->type), Shown(response->ifname), Shown(response->addresses), Shown(response->dnses),
        Shown(response->gateways), Shown(response->pcscf), response->mtu);
    if (response->active == 0) {
        RTK_LOGE("[r]%s", "Network is not active, may be you can try 'others' mode");
        return false;
    }
    const bool named = response->ifname != nullptr && response->ifname[0] != '\0';
    // Points into the response, so it is valid only as long as that record lives.
    const char* ifname = named ? response->ifname : "";
    const bool networkDns = response->dnses != nullptr && response->dnses[0] != '\0';
    const int dns = QLRIL_SetDNSByInterface(ifname, networkDns ? response->dnses : kFallbackDns);
    if (dns < 0) {
        RTK_LOGE("[r]%s%d", "QLRIL_SetDNSByInterface failure return:", dns);
    } else {
        RTK_LOGI("[g]%s", "QLRIL_SetDNSByInterface success");
    }
    if (!named) {
        RTK_LOGE("[g]%s", "QLRIL_SetupDataCall called failed without interface name");
        return true;
    }
    const int route = QLRIL_SetRouteForIPV4V6(ifname);
    if (route < 0) {
        RTK_LOGE("[r]%s%d", "QLRIL_SetRouteForIPV4V6 failed with return:", route);
    } else {
        RTK_LOGI("[g]%s", "QLRIL_SetRouteForIPV4V6 success");
    }
    return true;
}

// True only when each step succeeded. The IMEI is asked for only until one has been stored; the
// other values are read again on each call.
bool CModemAdapter::RefreshAll() {
    bool ok = true;
    {
        // The lock ends with this block because ReadImei takes the same mutex to store its text.
        const std::lock_guard lock(_textMutex);
        ok = !_imei.empty();
    }
    if (!ok) {
        ok = ReadImei();
    }
    // The slot id first: the context query looks for it.
    static constexpr std::array kSteps = {&CModemAdapter::ReadSlotId,       &CModemAdapter::ReadRadioPower,
                                          &CModemAdapter::ReadCardStatus,   &CModemAdapter::ReadRegistration,
                                          &CModemAdapter::ReadContextState, &CModemAdapter::ReadSignal};
    for (const auto step : kSteps) {
        // The step is called before `&& ok` is looked at, so one failed query doesn't keep the
        // later ones from refreshing their values.
        ok = (this->*step)() && ok;
    }
    return ok;
}

bool CModemAdapter::ReadImei() {
    char imei[kImeiSize] = {};
    const int result = QLRIL_GetIMEI(&_handle, imei, kImeiSize);
    imei[kImeiSize - 1] = '\0';
    if (result < 0) {
        RTK_LOGE("QLRIL_GetIMEI failed: %d", result);
        return false;
    }
    {
        // Locked for the assignment only; the library call before it may take long and would hold
        // up GetIMEI.
        const std::lock_guard lock(_textMutex);
        _imei = imei;
    }
    RTK_LOGD("IMEI code: %s, strength: %d", imei, result);
    return true;
}

bool CModemAdapter::ReadSlotId() {
    // Starts from the known slot, and _slotId changes only on success, so a failed query keeps the
    // last good id.
    int slot = _slotId;
    const int result = QLRIL_GetSimCardSlotId(&_handle, &slot);
    if (result != 0) {
        RTK_LOGE("QLRIL_GetSimCardSlotId failed: %d", result);
        return false;
    }
    _slotId = slot;
    RTK_LOGD("Current SIM card slot ID: %d", slot);
    return true;
}

// Succeeds only when the reply holds "OK". _cfun stays as it was; the next ReadRadioPower brings
// the new value in.
bool CModemAdapter::SetRadioPower(bool on) {
    const char* command = on ? "AT+CFUN=1\r\n" : "AT+CFUN=0\r\n";
    const AtExchange exchange = SendAt(command);
    if (exchange.result < 0) {
        RTK_LOGE("QLRIL_SendAT[%s] failed: %d", command, exchange.result);
        return false;
    }
    RTK_LOGD("[AT+CFUN=%d] response: %s", on ? 1 : 0, exchange.reply.c_str());
    return exchange.reply.find("OK") != std::string::npos;
}

// The two kinds of failure differ: when the command can't be sent, _cfun keeps its old value, but
// when the reply can't be read, it becomes 1.
bool CModemAdapter::ReadRadioPower() {
    const AtExchange exchange = SendAt("AT+CFUN?\r\n");
    if (exchange.result < 0) {
        RTK_LOGE("QLRIL_SendAT failed:%d", exchange.result);
        return false;
    }
    RTK_LOGD("[AT+CFUN?] response: %s", exchange.reply.c_str());
    if (const auto value = ReplyValue(exchange.reply, "+CFUN: ")) {
        RTK_LOGD("strFun = %.*s", static_cast<int>(value->size()), value->data());
        if (const auto cfun = LeadingNumber(*value)) {
            _cfun = *cfun;
            RTK_LOGD("m_cfun = %d", *cfun);
            return true;
        }
    }
    // A reply that cannot be read leaves the radio counted as on.
    _cfun = 1;
    return false;
}

bool CModemAdapter::ReadContextState() {
    const AtExchange exchange = SendAt("AT+CGACT?\r\n");
    if (exchange.result < 0) {
        RTK_LOGE("QLRIL_SendAT failed:");
        return false;
    }
    RTK_LOGD("[AT+CGACT?] response: %s", exchange.reply.c_str());
    // The context whose id is the SIM slot id.
    const std::string key = "+CGACT: " + std::to_string(_slotId) + ",";
    if (const auto value = ReplyValue(exchange.reply, key)) {
        RTK_LOGD("strAct = %.*s", static_cast<int>(value->size()), value->data());
        if (const auto state = LeadingNumber(*value)) {
            _datalinkStat = *state;
            return true;
        }
    }
    // An answer without this context counts as no data link, while a command that could not be
    // sent leaves the old state in place.
    _datalinkStat = 0;
    return false;
}

bool CModemAdapter::ReadCardStatus() {
    QLRIL_CardStatus* answer = nullptr;
    const int result = QLRIL_GetIccCardStatus(&_handle, &answer);
    // Owns the record before the result is tested, so that it is freed on the error paths too.
    const Freed<QLRIL_CardStatus> status(answer);
    if (result < 0) {
        RTK_LOGE("QLRIL_GetIccCardStatus failed: %d", result);
        return false;
    }
    RTK_LOGD("QLRIL_GetIccCardStatus ret = %d", result);
    if (!status) {
        RTK_LOGE("QLRIL_GetIccCardStatus is null");
        return false;
    }
    _simStat = status->card_state;
    RTK_LOGD("card_state: %d", status->card_state);
    return true;
}

// The answer is an array of separately allocated texts. Entry 0 carries the registration state and
// entry 3 the radio technology. An entry that is missing or can't be read leaves its stored value
// unchanged, and the method still returns true.
bool CModemAdapter::ReadRegistration() {
    char** answer = nullptr;
    const int count = QLRIL_GetDataRegistrationState(&_handle, &answer);
    const Freed<char*> array(answer);
    if (count < 0) {
        RTK_LOGE("QLRIL_GetDataRegistrationState failed:");
        return false;
    }
    // A null answer gives an empty span whatever the count says, so the index tests below are
    // enough.
    const std::span<char*> entries(answer, answer != nullptr ? static_cast<size_t>(count) : 0);
    if (!entries.empty() && entries[0] != nullptr) {
        if (const auto state = LeadingNumber(entries[0])) {
            _regStat = *state;
        } else {
            RTK_LOGE("exception: %s", "registration state is not a number");
        }
    }
    if (entries.size() > 3 && entries[3] != nullptr) {
        const auto technology = LeadingNumber(entries[3]);
        // "14" selects "LTE" and "19" the last name, "LTE_CA"; "20" or a negative number is
        // refused before it can index past the table.
        if (technology && *technology >= 0 && static_cast<size_t>(*technology) < kRadioTechnologies.size()) {
            const std::lock_guard lock(_textMutex);
            _sysMode = kRadioTechnologies[static_cast<size_t>(*technology)];
        } else {
            RTK_LOGE("can find RadioTechnology: %d", technology.value_or(-1));
        }
    }
    // Frees the texts after their last use; the array that holds them is freed by its owner on
    // return.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i] != nullptr) {
            RTK_LOGD("registration response[%zu]: %s", i, entries[i]);
            std::free(entries[i]);
        }
    }
    return true;
}

// Reduces the strength record to the single value _signal. The parts are tested in a fixed order,
// so with a GW strength of 20 and an LTE strength of 25 the result is 25. When no part applies,
// _signal keeps its earlier value. Changing the order of the blocks changes which radio wins.
bool CModemAdapter::ReadSignal() {
    QLRIL_SignalStrength* answer = nullptr;
    const int result = QLRIL_GetSignalStrength(&_handle, &answer);
    const Freed<QLRIL_SignalStrength> strength(answer);
    if (result < 0 || !strength) {
        RTK_LOGE("QLRIL_GetSignalStrength failed: %d", result);
        return false;
    }
    // Each part that applies sets the signal value: the last one decides.
    const QLRIL_SignalStrength& s = *strength;
    std::string description;
    if (s.gwSignalStrength != kNoStrength) {
        AppendFormat(description, "GW: signalStrength[%d] bitErrorRate[%d]\n", s.gwSignalStrength, s.gwBitErrorRate);
        _signal = s.gwSignalStrength;
    }
    if (s.cdmaDbm > 0 || s.cdmaEcio > 0) {
        AppendFormat(description, "CDMA: dbm[%d] ecio[%d]\n", s.cdmaDbm, s.cdmaEcio);
        _signal = s.cdmaDbm;
    }
    if (s.evdoDbm > 0 || s.evdoEcio > 0 || s.evdoSignalNoiseRatio > 0) {
        AppendFormat(description, "EVDO: dbm[%d] ecio[%d] signalNoiseRatio[%d]\n", s.evdoDbm, s.evdoEcio,
                     s.evdoSignalNoiseRatio);
        _signal = s.evdoDbm;
    }
    if (s.lteSignalStrength != kNoStrength || s.lteRsrp != kUnavailable) {
        AppendFormat(description, "LTE: signalStrength[%d] rsrp[%d] rsrq[%d] rssnr[%d]\n", s.lteSignalStrength,
                     s.lteRsrp, s.lteRsrq, s.lteRssnr);
        if (s.lteCqi != kUnavailable) {
            AppendFormat(description, "LTE: cqi[%d]\n", s.lteCqi);
        }
        _signal = s.lteSignalStrength;
    }
    // The upper bound keeps out kUnavailable, which would otherwise pass as a positive reading.
    if (s.tdscdmaRscp > 0 && s.tdscdmaRscp < kUnavailable) {
        AppendFormat(description, "TDSCDMA: rscp[%d]\n", s.tdscdmaRscp);
        _signal = s.tdscdmaRscp;
    }
    if (!description.empty()) {
        RTK_LOGD("%s", description.c_str());
    }
    return true;
}
