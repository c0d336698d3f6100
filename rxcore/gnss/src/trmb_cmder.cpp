/*
 * Configures a GNSS board by writing framed binary packets to its port. A setter checks its
 * arguments, builds one record (type byte, length of the rest, payload), has Packet frame it and
 * WritePacket log and write it. SetRoverMode and SetBaseMode chain these setters with pauses in
 * between, first switching between kinematic and static and then asking for the outputs. Nothing
 * here reads a reply, so a result of 0 does not say that the board accepted anything.
 */
#include "gnss/trmb_cmder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "iobase/base_io.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace {

using namespace std::string_view_literals;

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kStatus = 0x00;
constexpr char kPacketType = 0x64;
// File control: transmission, page, last page, file format version 3,
// device type 0, apply at once.
constexpr std::string_view kFileControl = "\x00\x00\x00\x03\x00\x01"sv;

constexpr char kStaticRecord = 0x0A;
constexpr char kSerialRecord = 0x02;
constexpr char kOutputRecord = 0x07;
constexpr char kReferenceRecord = 0x03;
constexpr std::string_view kReferenceName = "ZENTA   ";
constexpr unsigned kHighestPort = 3;
constexpr int kOutputPort = 1;

// An output message record after its type and port byte.
struct OutputForm {
    int type;
    bool portZero;  // the port byte is always 0
    std::string_view tail;
};

constexpr std::array<OutputForm, 11> kOutputForms = {{
    {1, false, "\x00\x00"sv},
    {2, false, "\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"sv},
    {3, false, "\x03\x00\x21\x00\x00\x00\x22\x22\x00\x00"sv},
    {4, false, "\x04\x00\x0E\x17\x00\x00\x44\x44\x44"sv},
    {6, false, "\x03\x00"sv},
    {12, false, "\x03\x00"sv},
    {18, false, "\x03\x00"sv},
    {38, false, "\x03\x00"sv},
    {40, false, "\x03\x00"sv},
    {44, false, "\x03\x00"sv},
    {127, true, "\x00\x00"sv},
}};

constexpr std::array<int, 3> kRoverOutputs = {6, 18, 4};
constexpr std::array<int, 4> kBaseOutputs = {3, 6, 18, 4};

struct BaudCode {
    int baud;
    int code;
};

constexpr std::array<BaudCode, 9> kBaudCodes = {{
    {1200, 10},
    {2400, 1},
    {4800, 2},
    {9600, 3},
    {19200, 4},
    {57600, 6},
    {115200, 7},
    {230000, 11},
    {460000, 12},
}};
// Sent for a rate the table lacks: 38400, for example, gives 5.
constexpr int kOtherBaudCode = 5;

char Byte(int value) { return static_cast<char>(value & 0xFF); }

// Emits the IEEE 754 bits from the top byte down, whatever the host's byte order: 1.0 becomes 3F
// F0 and six zero bytes.
void AppendBigEndian(std::string& out, double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += Byte(static_cast<int>(bits >> shift));
    }
}

// The whole packet around one record.
std::string Packet(int flag, std::string_view record) {
    std::string data(kFileControl);
    data += Byte(flag);
    data += record;
    // The length byte counts file control, flag and record, so together they must stay within 255
    // bytes. The 3-byte static record gives 6 + 1 + 3 = 10, and 16 bytes for the whole packet.
    std::string packet{kStx, kStatus, kPacketType, Byte(static_cast<int>(data.size()))};
    packet += data;
    // The sum runs from the status byte to the end of the data. STX is skipped, and ETX is
    // appended afterwards so that it stays out.
    packet += Byte(CUtil::ChecksumCMR(packet.data() + 1, static_cast<int>(packet.size()) - 1));
    packet += kEtx;
    return packet;
}

// Logs the packet under `what` and writes it.
int WritePacket(CBaseIo* io, const char* what, const std::string& packet) {
    const int size = static_cast<int>(packet.size());
    RTK_LOGD("%s with cmd:\r\n%s", what, CUtil::DataToHexStr(packet.data(), size, ' ', 0).c_str());
    io->Write(packet.data(), size);
    return 0;
}

// The cast turns a negative port into a huge number, so one comparison admits exactly 0 to 3.
bool BadPort(int port) { return static_cast<unsigned>(port) > kHighestPort; }

}  // namespace

int CTrmbCmder::getTrimbleBaud(int baud) {
    const auto* row = std::ranges::find(kBaudCodes, baud, &BaudCode::baud);
    return row == kBaudCodes.end() ? kOtherBaudCode : row->code;
}

int CTrmbCmder::ConfigStaticMode(CBaseIo* io, bool isStatic, int flag) {
    const char* mode = isStatic ? "static" : "kinematic";
    if (io == nullptr) {
        RTK_LOGE("set %s mode failed.", mode);
        return -1;
    }
    const std::string record{kStaticRecord, 1, isStatic ? '\x01' : '\x00'};
    const std::string what = std::string("set ") + mode + " mode";
    return WritePacket(io, what.c_str(), Packet(flag, record));
}

int CTrmbCmder::ConfigComPort(CBaseIo* io, int port, int baud, int value, int flag) {
    if (io == nullptr || BadPort(port)) {
        RTK_LOGE("set com%d failed.", port + 1);
        return -1;
    }
    const std::string record{kSerialRecord, 4, Byte(port), Byte(getTrimbleBaud(baud)), Byte(value), 0};
    return WritePacket(io, "set serial port", Packet(flag, record));
}

int CTrmbCmder::SetOutputMsg(CBaseIo* io, int port, int type, int flag) {
    if (io == nullptr || BadPort(port)) {
        RTK_LOGE("set output message failed.");
        return -1;
    }
    const auto* form = std::ranges::find(kOutputForms, type, &OutputForm::type);
    if (form == kOutputForms.end()) {
        RTK_LOGE("unsupported msg type %d", type);
        return -1;
    }
    // The length counts type, port and tail: type 6 with its 2-byte tail gives 07 04 06, the port,
    // 03 00. Type 127 sends 0 as its port, though the argument must still pass BadPort.
    std::string record{kOutputRecord, Byte(static_cast<int>(2 + form->tail.size())), Byte(type),
                       Byte(form->portZero ? 0 : port)};
    record += form->tail;
    return WritePacket(io, "set output message", Packet(flag, record));
}

int CTrmbCmder::SetRefLocation(CBaseIo* io, double lat, double lon, double height, int flag) {
    if (io == nullptr) {
        RTK_LOGE("set ref location failed.");
        return -1;
    }
    constexpr double kRadiansPerDegree = CUtil::Pi / 180.0;
    // 37 is 2 zero bytes, the 8-character name, three 8-byte doubles and 3 closing zero bytes: 2 +
    // 8 + 24 + 3. A name of another length would need another count.
    std::string record{kReferenceRecord, 37, 0, 0};
    record += kReferenceName;
    // Angles go out in radians, so 45 degrees becomes about 0.7854; the height is sent as given.
    AppendBigEndian(record, lat * kRadiansPerDegree);
    AppendBigEndian(record, lon * kRadiansPerDegree);
    AppendBigEndian(record, height);
    record.append(3, '\0');
    return WritePacket(io, "set ref location", Packet(flag, record));
}

// Writes nothing to the port, so outputs started earlier are not stopped here.
int CTrmbCmder::SetIdleMode(CBaseIo*) {
    RTK_LOGD("Set idle mode.");
    return 0;
}

int CTrmbCmder::SetRoverMode(CBaseIo* io) {
    if (!IsOpen(io)) {
        return 0;
    }
    RTK_LOGD("Set Rover Mode");
    Pause();
    ConfigStaticMode(io, false, 1);
    Pause();
    for (const int type : kRoverOutputs) {
        SetOutputMsg(io, kOutputPort, type, 0);
        Pause();
    }
    return 0;
}

// Latitude and longitude in param are degrees, since SetRefLocation converts them. A port that is
// not open gives 0 with nothing sent, as in SetRoverMode.
int CTrmbCmder::SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) {
    if (!IsOpen(io)) {
        return 0;
    }
    RTK_LOGD("Set Base Mode");
    ConfigStaticMode(io, true, 1);
    Pause();
    SetRefLocation(io, param.latitude, param.longitude, param.height, 0);
    Pause();
    for (const int type : kBaseOutputs) {
        SetOutputMsg(io, kOutputPort, type, 0);
        Pause();
    }
    return 0;
}

// Drops the result of SetRefLocation: a null io is logged there, yet the caller still gets 0.
int CTrmbCmder::UpdateFixPos(CBaseIo* io, double lat, double lon, double height) {
    SetRefLocation(io, lat, lon, height, 0);
    return 0;
}
