#pragma once

#include <cstdarg>
#include <string>

#include "gnss/gnss_cmd.h"

// Turns a command or log id, a board port, a retry count and printf-style
// arguments into one command record in the text of a board family. The
// texts never exceed kMaxText characters: arguments that do not fit are cut
// so that the closing CR LF still does. Stateless.
class CGnssCmdPacker {
public:
    static constexpr size_t kMaxText = 511;  // one 512-byte print buffer
    static constexpr int kMaxRetry = 10;

    virtual ~CGnssCmdPacker() = default;

    // The command `id` with the arguments printed by `format`; empty text
    // when the id has no keyword on this family.
    CGnssCmd PackCommand(int id, int port, int retry, const char* format, ...);
    virtual CGnssCmd PackCommandV(int id, int port, int retry, const char* format, va_list args) = 0;
    // Switches log `id` on `port`: period 0 stops it, n > 0 every n seconds,
    // -n n times a second, 65535 on change, 65534 once; `hold` keeps it
    // through the board's log resets.
    virtual CGnssCmd PackOutput(int id, int period, int port, int retry, bool hold) = 0;
    // The keyword of an id on this family; null when it has none. The base
    // answers from the common table.
    virtual const char* GetDataFmtTag(int id);

    // The port's tag ("COM1".."COM3", empty for no port); null for numbers
    // outside -1..4.
    static const char* GetPortTag(int port);
    // n within 0..kMaxRetry.
    static int checkRetry(int n);

protected:
    static constexpr int kPeriodStop = 0;
    static constexpr int kPeriodOnChanged = 65535;
    static constexpr int kPeriodOnce = 65534;

    // The port tag with a missing one taken as empty.
    static const char* PortText(int port);
    // head, the arguments, CR LF, within kMaxText characters.
    static std::string Compose(const std::string& head, const char* format, va_list args);
    // printf into one buffer of kMaxText + 1 bytes.
    static std::string Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // The record of a command that cannot be packed.
    static CGnssCmd Unpacked() { return CGnssCmd{}; }
    // Seconds between outputs of a negative (n per second) period.
    static double RateInterval(int period) { return -1.0 / period; }
};
