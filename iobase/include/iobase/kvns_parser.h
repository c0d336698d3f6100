#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "iobase/parser.h"

class CRtcm3Parser;
class CRtcm2Parser;
class CCmrParser;
class CGnssbParser;
class CNmeaParser;
class CUnicParser;

// The stream parser of every channel that carries GNSS data, corrections or
// command text. It cuts the byte stream, one byte at a time, into binary logs
// (AA 44 12, AA 44 B5), the maker's frames (AA 44 CC), RTCM 3 frames, CMR
// packets, RTCM 2 messages (6-of-8 bytes) and text lines ending in LF, which
// may arrive interleaved, and queues one message per complete frame or line.
// Every message carries the parser's device type as destination and 0 as
// source; the device type decides which kinds become messages (binary logs
// only on the GNSS port, command lines only from field-book clients ...).
//
// A damaged frame yields no message. Once a correction frame has been seen,
// the bytes a damaged frame took are searched again, once, for a frame of
// that correction kind. So each byte costs a bounded number of steps (Steps):
// it is fed, fed again at most once, and checked in at most two frames.
//
// A field book's stream (Bluetooth, Wi-Fi, the cable) is a mode of its own:
// it carries command lines, text a person typed in any script, with the
// correction frames the field book relays between them. There a line of
// text is text whatever its bytes: it ends at its own LF and becomes the
// command whole. A frame begins only where its header holds a byte that
// typed text never holds (see TypedTextHeader); the letters of an RTCM 2
// lead open a candidate only where a line may begin. A frame, whole or
// damaged, ends the line it stands in; a damaged one is dropped whole, with
// a line in the log, and nothing of it makes a line.
//
// The work buffer holds at most 8191 bytes: a command line that outgrows it
// is passed on cut, and its rest dropped up to its LF.
//
// Used by one thread (the channel's read handler); the queue alone is shared.
//
// Its private steps are hidden in the library (KVNS_STEP), so that the calls
// between them are direct and may be inlined: exported, each would be called
// through the procedure linkage table, several times for every byte, which
// cost the parser a tenth of its throughput.
#define KVNS_STEP [[gnu::visibility("hidden")]]
class CKvnsParser : public CParser {
public:
    explicit CKvnsParser(int devt);
    ~CKvnsParser() override;

    // Feeds the bytes in order (with the re-scan of damaged frames); returns
    // the length given.
    int PutData(const char* data, int length) override;
    bool HoldsBytes() const override;
    // The steps the machine has taken so far: each byte given, fed again or
    // looked at again, each byte checked in a frame's CRC, each byte of a cut
    // line copied. At most kStepsPerByte for every byte given to PutData.
    size_t Steps() const { return _steps; }
    static constexpr size_t kStepsPerByte = 8;

    // The byte-wise machine: 1 when the byte joined a text line still waiting
    // for its LF, -1 when a frame or RTCM 2 candidate failed on it, else 0.
    int addChar(unsigned char c);
    // Frame step of a binary, RTCM 3 or CMR frame: appends the byte; 1 frame
    // incomplete, 0 complete and checked, -1 not a frame, too long or failed.
    int GetRawData(unsigned char c);
    // Step of the first eleven bytes of an RTCM 2 candidate: 1 it goes on,
    // 0 rejected.
    int GetFakeRtcm2Data(unsigned char c);
    // RTCM 2 bit step: 1 message incomplete, 0 complete, -1 not a 6-of-8
    // byte or a word failed its parity.
    int get_rtcm2_raw(unsigned char c);
    // Checks one 30-bit word (D29*, D30* in bits 31-30) and writes its 24
    // data bits to out[0..2]: 1, or 0 on a parity error.
    static int decode_rtcm2_word(unsigned int word, unsigned char* out);
    // Non-zero: the input of PutData is HTTP/1.1 chunked transfer coding, of
    // which only the data bytes reach the machine (bytes the re-scan feeds
    // again are not input and are not counted again).
    void setTruncateFlag(int flag) { _truncate = flag; }

    // Owner callbacks of the frame extractors this parser owns: each takes
    // one whole frame or line and queues its message, leaving the byte-wise
    // machine alone.
    void OnRtcm3Got(const char* frame, unsigned int length) override;
    void OnRtcm2Got(const char* frame, unsigned int length) override;
    void OnCmrGot(const char* frame, unsigned int length) override;
    void OnGnssbGot(const char* frame, unsigned int length) override;
    void OnNmeaGot(const char* frame, unsigned int length) override;
    void OnUnicbGot(const char* frame, unsigned int length);

private:
    // Work buffer: 8191 bytes of line or frame, one more for a frame of the
    // largest accepted length, and a NUL behind a completed line.
    static constexpr int kBufferSize = 8192;

    struct Rtcm2Fields {
        uint32_t word = 0;  // bits shifted in; bit 30 is D30* of the previous word
        int decoded = 0;    // data bytes decoded; 0 while no preamble is found
        int bits = 0;       // bits of the current word (0..29)
        int expected = 0;   // decoded bytes of the whole message, known after word 2
        std::array<uint8_t, 3 * 33> data{};
    };

    // The frame's whole length (CRC included) once its header tells it, 0
    // before, -1 when the bytes held are no acceptable frame start.
    KVNS_STEP int FrameTotal() const;
    KVNS_STEP bool FrameFitsBuffer() const;
    KVNS_STEP void LogKorvanLength(const uint8_t* f);

    KVNS_STEP void FeedByte(uint8_t c);
    // addChar and GetRawData, as the machine calls them.
    KVNS_STEP int ByteStep(uint8_t c);
    KVNS_STEP void Rescan();
    // Bytes at the front of data that the machine would only append to the
    // buffer (the body of a frame of known length, a run of plain text);
    // they are appended at once. Returns how many.
    KVNS_STEP size_t TakeRun(const uint8_t* data, size_t length);
    KVNS_STEP bool PassChunkByte(uint8_t c);

    KVNS_STEP int StartStep(uint8_t c);
    KVNS_STEP void OpenCandidate(int state);
    KVNS_STEP int HeaderStep(uint8_t c);
    KVNS_STEP int NotAFrame(uint8_t c);
    KVNS_STEP void MoveCandidateToFront();
    KVNS_STEP int FrameStep(uint8_t c);
    // What the bytes held make of the frame: as GetRawData.
    KVNS_STEP int FrameProgress();
    KVNS_STEP int AfterFrameByte();
    KVNS_STEP int Rtcm2LeadStep(uint8_t c);
    KVNS_STEP int Rtcm2BodyStep(uint8_t c);
    KVNS_STEP int TextStep(uint8_t c);

    KVNS_STEP int FailFrame();
    KVNS_STEP void CountDamagedFrame();
    KVNS_STEP int RejectRtcm2Lead(uint8_t c);
    KVNS_STEP int FailRtcm2Body();
    KVNS_STEP int RejectCandidate();
    KVNS_STEP void CompleteFrame();
    KVNS_STEP void CompleteRtcm2();
    KVNS_STEP void EmptyBuffer();
    KVNS_STEP void ResetAfterMessage();
    KVNS_STEP void ResetRtcm2Message();
    KVNS_STEP void EmptyFullBuffer();
    KVNS_STEP void CutLongLine(int held);
    KVNS_STEP void SaveFrameBytes();
    void Append(uint8_t c) { _buf[_fill++] = c; }
    const char* FrameBytes() const { return reinterpret_cast<const char*>(_buf.data() + _frameStart); }
    int FrameSize() const { return _fill - _frameStart; }

    // Text lines (kvns_lines.cpp). line[length] is NUL; fromExtractor selects
    // the rules of the NMEA extractor's callback.
    KVNS_STEP void ClassifyLine(const char* line, int length, bool fromExtractor);
    KVNS_STEP void ClassifyDollarLine(const char* line, int length);
    KVNS_STEP void ClassifyReplyLine(const char* line, int length, bool fromExtractor);
    KVNS_STEP void ClassifyCommandLine(const char* line, int length, bool fromExtractor);

    int _resyncCopy = 0;  // 0 while saved bytes are fed again
    int _discard = 0;     // after a failed frame: only the known correction kind may start
    int _frameStart = 0;
    int _fill = 0;
    uint8_t _corrKind = 0;  // last correction frame found: 2 RTCM 3, 4 RTCM 2, 8 CMR
    int _state = 0;
    // The device type's mode: a field book's lines (taken at each PutData).
    bool _lines = false;
    // On a field book's link: a line has begun (text other than CR held, or
    // the rest of a cut line), so the letters of RTCM 2 lead nothing.
    bool _inLine = false;
    // The bytes held are the rest of a command line passed on cut: up to its
    // LF they make no line of their own.
    bool _lineCut = false;
    // Bytes at the front of the open candidate that a re-scan fed: searched
    // once already, they are not saved again when it fails.
    int _rescannedHeld = 0;
    size_t _steps = 0;
    size_t _damagedFrames = 0;  // on a field book's link, dropped whole
    Rtcm2Fields _rtcm2;
    std::vector<uint8_t> _saved;  // bytes of the last failed frame

    int _truncate = 0;
    int _chunkLength = 0;  // bytes still expected in the chunk; 0 in a chunk header
    int _chunkCount = 0;
    int _chunkIndex = 0;
    char _chunkHeader[8] = {};

    std::array<uint8_t, kBufferSize + 1> _buf{};

    std::unique_ptr<CRtcm3Parser> _rtcm3Parser;
    std::unique_ptr<CRtcm2Parser> _rtcm2Parser;
    std::unique_ptr<CCmrParser> _cmrParser;
    std::unique_ptr<CGnssbParser> _gnssbParser;
    std::unique_ptr<CNmeaParser> _nmeaParser;
    std::unique_ptr<CUnicParser> _unicParser;
};
#undef KVNS_STEP
