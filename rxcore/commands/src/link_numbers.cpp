/*
 * Turns the numeric fields of a base or rover link line into one LinkNumbers, or into nothing when
 * a given field is malformed. The link decides which fields are read, at offsets from k, the field
 * where its parameters start. FieldNumbers does the reading and remembers a failure, so a reader
 * function can take all its fields and check once at the end. An empty field is no failure: its
 * number is just absent, and the caller decides whether it was required.
 */
#include "link_numbers.h"

#include <limits>
#include <string>
#include <string_view>

#include "controller/self_target.h"
#include "controller/work_mode_rules.h"
#include "iobase/str_parser.h"
#include "link_vocabulary.h"
#include "number_field.h"

using namespace work_mode;

namespace link_words {
namespace {

constexpr int64_t kIntLowest = std::numeric_limits<int>::min();
constexpr int64_t kIntHighest = std::numeric_limits<int>::max();

// The cast loses nothing as long as the value was read within the int limits, which Count and
// Signed both pass as bounds.
std::optional<int> AsInt(std::optional<int64_t> value) {
    return value ? std::optional<int>(static_cast<int>(*value)) : std::nullopt;
}

// The readers of the fields: an unsigned decimal number (a rate, a
// channel), a signed one, a real number, ports and serial baud rates.
std::optional<int> Count(std::string_view text) { return AsInt(number_field::Integer(text, 0, kIntHighest)); }
std::optional<int> Signed(std::string_view text) { return AsInt(number_field::Integer(text, kIntLowest, kIntHighest)); }
std::optional<double> Real(std::string_view text) { return number_field::Real(text); }
std::optional<uint16_t> Port(std::string_view text) { return number_field::Port(text); }
std::optional<uint16_t> PrefixedPort(std::string_view text) { return number_field::PortWithPrefix(text); }
std::optional<int> BaudRate(std::string_view text) { return number_field::BaudRate(text); }

// Reads the fields of a line that are given; one that is given but no
// number spoils the line.
class FieldNumbers {
public:
    explicit FieldNumbers(const CStrParser& line) : line_(line) {}

    template <class T>
    std::optional<T> Take(unsigned field, std::optional<T> (*read)(std::string_view)) {
        const std::string& text = line_.GetField(field);
        if (text.empty()) {
            return std::nullopt;
        }
        std::optional<T> value = read(text);
        // One failure sticks: later good fields cannot set the flag back. An empty field returned
        // earlier and leaves it alone.
        numbers_ = numbers_ && value.has_value();
        return value;
    }

    std::optional<LinkNumbers> Result(const LinkNumbers& numbers) const {
        return numbers_ ? std::optional<LinkNumbers>(numbers) : std::nullopt;
    }

private:
    // Held by reference, so the line must outlive the reader.
    const CStrParser& line_;
    bool numbers_ = true;
};

}  // namespace

bool AimsAtSelf(const CStrParser& line, unsigned addressField, const LinkNumbers& numbers, const CRtkCfg& cfg) {
    // Without a port there is no target to compare, and the answer is false.
    return numbers.port && self_target::IsSelfTarget(line.GetField(addressField), *numbers.port, cfg);
}

std::optional<LinkNumbers> BaseLinkNumbers(const CStrParser& line, int link, unsigned k) {
    FieldNumbers read(line);
    LinkNumbers numbers;
    switch (link) {
        case kLinkRadio:
            numbers.baud = read.Take(k, Count);
            numbers.channel = read.Take(k + 3, Count);
            numbers.mhz = read.Take(k + 4, Real);
            // The interval counts only when the call sign is switched on; otherwise field k + 7 is
            // not read, and text there cannot spoil the line.
            if (CallSignSwitchOf(line.GetField(k + 5)) == CallSignSwitch::kOn) {
                numbers.callSignInterval = read.Take(k + 7, Signed);
            }
            break;
        case kLinkUart:
            numbers.baud = read.Take(k, BaudRate);
            numbers.speedLevel = read.Take(k + 1, Signed);
            break;
        case kLinkKcs:
        case kLinkPdaKcs:
        case kLinkTcp:
        case kLinkCors:
        case kLinkPdaCors:
            numbers.port = read.Take(k + 1, Port);
            break;
        default:
            // A link without numbers gives an empty but present result, so an unknown link is left
            // for the caller to refuse.
            break;
    }
    return read.Result(numbers);
}

std::optional<LinkNumbers> RoverLinkNumbers(const CStrParser& line, int link, unsigned k, RoverCommand command,
                                            bool prefixedPort) {
    FieldNumbers read(line);
    LinkNumbers numbers;
    // Remembers where the VPX number sits for this link. It stays empty for links without one, and
    // the field is then never read.
    std::optional<unsigned> vpxField;
    switch (link) {
        case kLinkRadio:
            numbers.baud = read.Take(k, Count);
            numbers.channel = read.Take(k + 2, Count);
            numbers.mhz = read.Take(k + 3, Real);
            vpxField = k + 4;
            break;
        case kLinkKcs:
        case kLinkPdaKcs:
            numbers.port = read.Take(k + 1, Port);
            vpxField = k + 3;
            break;
        case kLinkTcp:
        case kLinkPdaTcp:
            numbers.port = read.Take(k + 1, Port);
            vpxField = k + 2;
            break;
        case kLinkCmcc:
        case kLinkPdaCmcc:
            numbers.port = read.Take(k, Port);
            vpxField = k + 2;
            break;
        case kLinkCors:
        case kLinkPdaCors:
        case kLinkNetVpx:
        case kLinkPdaVpx: {
            numbers.port = read.Take(k + 1, prefixedPort ? PrefixedPort : Port);
            // Only the roverlink command has the tail of VRS switch, mask and VPX field. For other
            // commands those places are not read as numbers.
            if (command == RoverCommand::kRoverlink) {
                const CasterTail tail = CasterTailOf(line, k);
                if (tail.maskField) {
                    numbers.rtcmMask = read.Take(*tail.maskField, Signed);
                }
                vpxField = tail.vpxField;
            }
            break;
        }
        default:
            break;
    }
    if (command == RoverCommand::kRoverlink && vpxField) {
        numbers.vpx = read.Take(*vpxField, Real);
    }
    return read.Result(numbers);
}

// Finds the places that shift with field k + 5. With k = 2 an empty field 7 means switch off, no
// mask and VPX in field 8. "vrson" or "vrsoff" in 7 puts the mask in 8 and VPX in 9.
CasterTail CasterTailOf(const CStrParser& line, unsigned k) {
    const unsigned vrsField = k + 5;
    const std::string& vrsWord = line.GetField(vrsField);
    if (vrsWord.empty()) {
        return {0, std::nullopt, vrsField + 1};
    }
    if (vrsWord == "vrson" || vrsWord == "VRSON" || vrsWord == "1") {
        return {1, vrsField + 1, vrsField + 2};
    }
    if (vrsWord == "vrsoff" || vrsWord == "VRSOFF") {
        return {0, vrsField + 1, vrsField + 2};
    }
    // Any other word is taken as the mask itself, so "5" in field 7 is the mask, VPX follows in 8
    // and the switch has no value. A mixed-case "VrsOn" also lands here and then fails as a
    // number, which refuses the line.
    return {std::nullopt, vrsField, vrsField + 1};
}

}  // namespace link_words
