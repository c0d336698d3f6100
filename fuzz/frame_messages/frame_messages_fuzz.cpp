// Drives the message classes and text helpers that take frames and lines
// from outside, chosen by the first input byte: NMEA sentences with field
// rewrites, binary-log headers with body rewrites, bit-wise RTCM 2 assembly,
// the checksum walkers and the tokeniser with the field and address helpers.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "fuzz_check.h"
#include "iobase/cutil.h"
#include "iobase/frame_msg.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtcm2_msg.h"
#include "iobase/str_parser.h"

namespace {

using fuzz::Require;

// The input bytes whole (for binary frames), and split at the first NUL
// into a text and a second text used as a value, key or set.
struct Input {
    std::string bytes;
    std::string text;
    std::string value;
    uint8_t knob;
};

void Nmea(const Input& in) {
    CNmeaMsg msg(in.text.data(), static_cast<int>(in.text.size()), 1);
    for (unsigned i = 0; i <= msg.MaxField(); ++i) {
        (void)msg.GetField(i);
    }
    (void)msg.SvType();
    msg.SetField(in.value, in.knob % (msg.MaxField() + 1));
}

void Binlogs(const Input& in) {
    const int size = static_cast<int>(in.bytes.size());
    CLogbMsg logb(in.bytes.data(), size, 1);
    (void)(logb.MsgId() + logb.GpsTow() + logb.Status() + logb.DataLen());
    const char* body = logb.GetData();
    Require(body == nullptr || size > 32);
    const int length = std::min(in.knob % 32, size);
    const int written = logb.ModifData(in.bytes.data(), in.knob - 64, length, in.knob & 1);
    Require(written >= 0 && written <= length);
    const CUncbMsg uncb(in.bytes.data(), size, 1);
    (void)(uncb.GpsTow() + uncb.MsgId() + (uncb.GetData() != nullptr));
    const CKorvanMsg kvn(in.bytes.data(), size, 1);
    (void)(kvn.DataLen() + (kvn.GetData() != nullptr));
    (void)CTrmbMsg(in.bytes.data(), size, 1).PktType();
}

void Rtcm2(const Input& in) {
    CRTCMv2 assembler(2);
    for (char c : in.bytes) {
        if (assembler.PutByte(static_cast<unsigned char>(c)) == 1) {
            Require(assembler.Length() >= 6 && assembler.Length() <= 99 && assembler.GetData()[0] == 0x66);
        }
    }
}

void Checksums(const Input& in) {
    const int size = static_cast<int>(in.bytes.size());
    // An exact-size copy, so that a read past the end is caught.
    const std::unique_ptr<char[]> exact(new char[in.bytes.size()]);
    std::copy(in.bytes.begin(), in.bytes.end(), exact.get());
    const int run = CUtil::CheckRtcm3(exact.get(), size);
    Require(run >= 0 && run <= size);
    Require(CUtil::NmeaCs(exact.get(), size) <= 0xFF);
    (void)CUtil::ChecksumCMR(exact.get(), size);
}

void Texts(const Input& in) {
    CStrParser parser(in.text.c_str(), static_cast<int>(in.text.size()), in.value.c_str());
    Require(parser.GetField(parser.MaxField()).empty());
    std::string ip = in.text;
    CUtil::TrimIpStr(ip);
    Require(CUtil::IsIPAddress(ip));
    char bytes[4];
    Require(CUtil::Ipstr2Data(in.text.c_str(), bytes) == 0);
    std::string fields = in.text;
    const int n = in.knob % 8;
    const bool exists = !CUtil::GetField(fields, n, ",*", in.knob / 8).empty();
    CUtil::SetField(fields, in.value, n, ",*", in.knob / 8);
    Require(!exists || CUtil::GetField(fields, n, ",*", in.knob / 8) == in.value ||
            in.value.find_first_of(",*") != std::string::npos);
    (void)CUtil::GetFieldNum(in.text, in.value.c_str(), ",", in.knob);
    (void)CUtil::StrCaseCmp(in.text, in.value, in.knob, in.value.size());
    const std::string decoded =
        CUtil::Base64Decode(reinterpret_cast<const unsigned char*>(in.text.data()), static_cast<int>(in.text.size()));
    const std::string encoded =
        CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(decoded.data()), static_cast<int>(decoded.size()));
    Require(encoded.size() % 4 == 0);
    char out[16];
    Require(CUtil::HexStrToData(in.text, out, sizeof out) <= static_cast<int>(sizeof out));
    std::string trimmed = in.text;
    CUtil::TrimString(trimmed, in.value.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const size_t split = rest.find('\0');
    const Input in{rest, rest.substr(0, split), split == std::string::npos ? std::string() : rest.substr(split + 1),
                   data[1]};
    using Driver = void (*)(const Input&);
    static constexpr Driver kDrivers[] = {Nmea, Binlogs, Rtcm2, Checksums, Texts};
    kDrivers[data[0] % std::size(kDrivers)](in);
    return 0;
}
