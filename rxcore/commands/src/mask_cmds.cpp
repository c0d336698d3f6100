// Satellite-system mask and elevation cut-off commands.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "commands/report_frame.h"
#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"
#include "controller/gnss_mask.h"
#include "controller/korvan_rtk.h"
#include "elevation_fold.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "iobase/cmd_msg.h"
#include "iobase/str_parser.h"
#include "logging/logger_helper.h"
#include "number_field.h"

namespace {

// Signals and systems both count as naming something; a signal merely adds no bits. On and off set
// the direction for the whole line.
enum class MaskWordKind { kSystems, kSignal, kOn, kOff };

// A word of the mask command, compared case-sensitively.
struct MaskWord {
    std::string_view word;
    MaskWordKind kind;
    uint32_t systems = 0;  // the systems it names
};

// Because "all" lacks the SBAS bit, masking or unmasking with it leaves SBAS as it was; that takes
// the word "sbas".
constexpr uint32_t kAllButSbas = kMaskGps | kMaskBds | kMaskGlo | kMaskGal | kMaskQzss;

// Each accepted spelling has its own row, so "gps" and "GPS" match but "Gps" makes the line
// invalid.
constexpr MaskWord kMaskWords[] = {
    {"gps", MaskWordKind::kSystems, kMaskGps},
    {"GPS", MaskWordKind::kSystems, kMaskGps},
    {"bds", MaskWordKind::kSystems, kMaskBds},
    {"BDS", MaskWordKind::kSystems, kMaskBds},
    {"glo", MaskWordKind::kSystems, kMaskGlo},
    {"GLO", MaskWordKind::kSystems, kMaskGlo},
    {"gal", MaskWordKind::kSystems, kMaskGal},
    {"GAL", MaskWordKind::kSystems, kMaskGal},
    {"qzss", MaskWordKind::kSystems, kMaskQzss},
    {"QZSS", MaskWordKind::kSystems, kMaskQzss},
    {"sbas", MaskWordKind::kSystems, kMaskSbas},
    {"SBAS", MaskWordKind::kSystems, kMaskSbas},
    // "all" names the five systems and every signal, not SBAS.
    {"all", MaskWordKind::kSystems, kAllButSbas},
    {"ALL", MaskWordKind::kSystems, kAllButSbas},
    // Signals are accepted and named, but have no bit of their own.
    {"l1", MaskWordKind::kSignal},
    {"L1", MaskWordKind::kSignal},
    {"l2", MaskWordKind::kSignal},
    {"L2", MaskWordKind::kSignal},
    {"l5", MaskWordKind::kSignal},
    {"L5", MaskWordKind::kSignal},
    {"b1", MaskWordKind::kSignal},
    {"B1", MaskWordKind::kSignal},
    {"b2", MaskWordKind::kSignal},
    {"B2", MaskWordKind::kSignal},
    {"b3", MaskWordKind::kSignal},
    {"B3", MaskWordKind::kSignal},
    {"g1", MaskWordKind::kSignal},
    {"G1", MaskWordKind::kSignal},
    {"g2", MaskWordKind::kSignal},
    {"G2", MaskWordKind::kSignal},
    {"e1", MaskWordKind::kSignal},
    {"E1", MaskWordKind::kSignal},
    {"s1", MaskWordKind::kSignal},
    {"S1", MaskWordKind::kSignal},
    {"e5a", MaskWordKind::kSignal},
    {"E5a", MaskWordKind::kSignal},
    {"E5A", MaskWordKind::kSignal},
    {"e5b", MaskWordKind::kSignal},
    {"E5b", MaskWordKind::kSignal},
    {"E5B", MaskWordKind::kSignal},
    {"on", MaskWordKind::kOn},
    {"ON", MaskWordKind::kOn},
    {"off", MaskWordKind::kOff},
    {"OFF", MaskWordKind::kOff},
};

// What the words of a mask command ask for.
struct MaskRequest {
    bool valid = true;
    bool named = false;  // a system or signal word was given
    // May be 0 although something was named, as after "mask l1".
    uint32_t systems = 0;
    bool mask = true;  // on (masked) unless the last on/off word was off
};

// Words are gathered in one pass and the direction is applied afterwards, so their order does not
// matter: "mask off gps" equals "mask gps off". There is one direction per line, so "mask gps on
// bds off" unmasks both. An unknown word anywhere discards everything read before it.
MaskRequest ParseMaskWords(const CStrParser& line) {
    MaskRequest request;
    for (unsigned i = 1; i < line.MaxField(); ++i) {
        const auto word = std::ranges::find(kMaskWords, std::string_view(line.GetField(i)), &MaskWord::word);
        if (word == std::end(kMaskWords)) {
            return {.valid = false};
        }
        switch (word->kind) {
            case MaskWordKind::kSystems:
            case MaskWordKind::kSignal:
                request.named = true;
                request.systems |= word->systems;
                break;
            case MaskWordKind::kOn:
                request.mask = true;
                break;
            case MaskWordKind::kOff:
                request.mask = false;
                break;
        }
    }
    return request;
}

// Each system's key holding whether the mask leaves it out.
void StoreGnssMask(CfgChanges& changes, uint32_t mask) {
    // Writes the key of each system in the table, not just those named, so the stored keys
    // together always describe the whole mask.
    for (const GnssMaskSystem& system : kGnssMaskSystems) {
        changes.PutCfg(system.key, (mask & system.bit) != 0 ? 1 : 0);
    }
}

}  // namespace

// Commits the new mask before touching m_gnssMask, so a failed commit leaves the running mask in
// step with the stored one. After that come the acknowledgement, the report and the command that
// applies the mask.
int CKorvanRTK::procMaskReq(CStrParser& line, int client) {
    const MaskRequest request = ParseMaskWords(line);
    if (!request.valid) {
        procTextCmdAck(line, false, client, "Invalid Param");
        return -1;
    }
    // A line naming nothing is a query, even "mask off" alone. Its report goes to HB_CONNID_AUTHED
    // instead of the asking client.
    if (!request.named) {
        procTextCmdAck(line, true, client, nullptr);
        procMaskStat(HB_CONNID_AUTHED);
        return 0;
    }
    // The named bits are added or removed and the others kept: with GPS and BDS masked, "mask gps
    // off" leaves BDS. A signal word alone gives the same mask, which is still stored and applied.
    const uint32_t mask = request.mask ? m_gnssMask | request.systems : m_gnssMask & ~request.systems;
    CfgChanges changes;
    StoreGnssMask(changes, mask);
    if (!commitSettings(changes, line, client)) {
        return -1;
    }
    m_gnssMask = mask;
    procTextCmdAck(line, true, client, nullptr);
    procMaskStat(client);
    // The command carries no mask value, so m_gnssMask has to be set before it is sent.
    Cmd_t apply{CMD_SYS, SYS_CMD_GNSS_MASK, 0, 0, nullptr};
    SendCmdNB(&apply);
    return 0;
}

int CKorvanRTK::procMaskStat(int client) {
    // The manager is loaded once so that the check and the sending below use the same one.
    const auto hbManager = m_hbManager.load();
    if (!rxreport::Connected(hbManager)) {
        return 0;
    }
    // One copy serves the loop and the "none" test, so both describe the same mask.
    const uint32_t mask = m_gnssMask;
    std::string report = "#mask";
    for (const GnssMaskSystem& system : kGnssMaskSystems) {
        if ((mask & system.bit) != 0) {
            report += ",";
            report += system.word;
        }
    }
    // An empty mask is reported as "#mask,none", not as a bare "#mask".
    if (mask == 0) {
        report += ",none";
    }
    rxreport::SendReport(hbManager, report, "MASK", client);
    return 0;
}

// Sets the cut-off when field 1 is given, and reports it either way. Without a connected manager
// or a configuration it returns 0 at once, with no change and no acknowledgement.
int CKorvanRTK::procEcutoffReq(CStrParser& line, int client) {
    const auto hbManager = m_hbManager.load();
    CRtkCfg* const cfg = m_rtkCfg;
    if (!rxreport::Connected(hbManager) || cfg == nullptr) {
        return 0;
    }
    if (const std::string& value = line.GetField(1); !value.empty()) {
        // Limiting the number to 32 bits here lets the cast to int below keep its value.
        const std::optional<int64_t> given =
            number_field::Integer(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
        if (!given) {
            procTextCmdAck(line, false, client, "Invalid Param");
            return -1;
        }
        // The folded angle is what gets stored and handed to the receiver, not the number as sent.
        const int degrees = FoldCutoff(static_cast<int>(*given));
        CfgChanges changes;
        changes.PutCfg("MASK_ELEV", degrees, &CRtkCfg::MASK_ELEV);
        if (!commitSettings(changes, line, client)) {
            return -1;
        }
        // Reached only after the commit, so a refused setting never gets to the receiver. With no
        // receiver object the value is still stored.
        if (const auto gnss = m_gnss.load()) {
            gnss->SetMaskElev(degrees);
        }
    }
    // Read back from the configuration, so a query and a change share this path. Folding again
    // covers a stored value that was not folded when written.
    const std::string report = "#ecutoff," + std::to_string(FoldCutoff(cfg->MASK_ELEV));
    // A line without fields gets the report but no acknowledgement.
    if (line.MaxField() > 0) {
        procTextCmdAck(line, true, client, nullptr);
    }
    rxreport::SendReport(hbManager, report, "ECUTOFF", client);
    return 0;
}
