#pragma once

// The numbers of a mode, baselink or roverlink line, read before the line
// stores anything: a field that must be a number and is none (or is not
// finite, or lies beyond what its setting holds) refuses the whole line,
// so that a refused number changes no setting, not even in memory.

#include <cstdint>
#include <optional>

class CRtkCfg;
class CStrParser;

namespace link_words {

// The numbers of one link row; a member is empty when its field is.
struct LinkNumbers {
    std::optional<int> baud;  // the radio's air rate, or the serial output's baud rate
    std::optional<int> channel;
    std::optional<double> mhz;
    std::optional<int> callSignInterval;
    std::optional<int> speedLevel;  // of the serial output
    std::optional<uint16_t> port;
    std::optional<int> rtcmMask;
    std::optional<double> vpx;
};

// A base link row whose parameters start at field k (mode base, baselink).
std::optional<LinkNumbers> BaseLinkNumbers(const CStrParser& line, int link, unsigned k);

// Whether a network row whose address stands in the given field aims its
// link at the receiver itself (self_target.h): the row is then refused.
bool AimsAtSelf(const CStrParser& line, unsigned addressField, const LinkNumbers& numbers, const CRtkCfg& cfg);

// Which command a rover row belongs to: roverlink rows end in the VPX field
// and its caster rows carry the RTCM use mask.
enum class RoverCommand { kMode, kRoverlink };
// A rover link row whose parameters start at field k; `prefixedPort` for a
// caster port read with the C prefixes (mode rover's PDACORS_ rows).
std::optional<LinkNumbers> RoverLinkNumbers(const CStrParser& line, int link, unsigned k, RoverCommand command,
                                            bool prefixedPort = false);

// The end of a roverlink caster row whose parameters start at field k, as
// its field k+5 lays it out: the VRS switch that field sets (none:
// unchanged), and where the RTCM use mask (none: no mask) and the VPX field
// stand.
struct CasterTail {
    std::optional<int> vrs;
    std::optional<unsigned> maskField;
    unsigned vpxField;
};
CasterTail CasterTailOf(const CStrParser& line, unsigned k);

}  // namespace link_words
