#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "iobase/parser.h"
#include "iobase/scan_window.h"

class CRtcm3Parser;
class CRtcm2Parser;
class CCmrParser;
class CGnssbParser;
class CNmeaParser;
class CUnicParser;
class ClaimedBytes;
class TornFrames;
class WaitingLines;
namespace fieldbook {
struct Verdict;
}

// The stream parser of every channel that carries GNSS data, corrections or
// command text. It cuts the byte stream, one byte at a time, into binary logs
// (AA 44 12, AA 44 B5), the maker's frames (AA 44 CC), RTCM 3 frames, CMR
// packets, RTCM 2 messages (6-of-8 bytes) and text lines ending in LF, which
// may arrive interleaved, and queues one message per complete frame or line.
// Every message carries the parser's device type as destination and 0 as
// source; the device type decides which kinds become messages (binary logs
// only on the GNSS port, command lines only from field-book clients ...).
//
// One frame candidate is followed at a time, its body taken whole. A
// candidate that fails (a wrong sync byte, a length beyond the buffer, a CRC
// or checksum that does not match, an RTCM 2 word that fails its parity
// once its header has passed) yields no message, and its bytes from the
// second on are read again, for every kind of frame: a frame cut short takes
// the frames behind it with it, and they are found there. Reading again is
// paid from a budget that starts at kSearchBudgetStart (so that damage among
// a link's first frames is searched as any other) and that each new byte
// fills by kSearchStepsPerByte, so the steps stay within StepBound whatever
// arrives, while the damage of an honest link never spends it; a failed candidate whose
// bytes the budget cannot pay for is not read again, with a line in the log.
// Bytes that only lie within a failed candidate make no line: on the
// board's port, the radio and network links a line begins behind them, as
// the bytes in front of a frame go with it.
//
// A field book's stream (Bluetooth, Wi-Fi, the cable) is a mode of its own:
// the app writes command lines, text a person typed in any script, and
// relays correction frames between them, and each byte is read as the kind
// the app sent it as. A frame is one by its own check (CRC, checksum and
// ETX, RTCM 2 parity), and it may begin only where the app could not have
// been typing: a binary, RTCM 3 or CMR frame where its header holds a byte
// typed text never holds (TypedTextHeader), an RTCM 2 message where no
// typed text stands in front of it since the last line feed or frame (its
// bytes are letters, so a message found within a line of typed text is
// text). Bytes within a frame candidate's claimed length never run as a
// line: where it fails its check, a line found within them is refused
// (CMD_TEXT_DAMAGED) under its own first word. Where the app's lines begin
// (the link's first byte, behind a line feed or a whole frame, past every
// claimed end) a line is the app's whatever it spells (fieldbook::Judge),
// and served. A frame candidate still short when the link goes quiet
// (LinkQuiet) has its bytes read again for the frames behind its start,
// which are handed on at once, and is kept (TornFrames) in case a pause
// tore it: the lines found from its lead byte on wait (WaitingLines), with
// those behind them, until its check tells (whole: they were its bytes, or
// the app's lines written in its pause, refused; failed, or its rest not
// come kRestWait after the link went quiet: refused).
//
// The work buffer holds at most 8191 bytes of line and frame: a command line
// that outgrows it is passed on cut, and its rest dropped up to its LF.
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

    // Feeds the bytes in order (with the search of failed candidates);
    // returns the length given.
    int PutData(const char* data, int length) override;
    bool HoldsBytes() const override;
    Wait Waits() const override;
    void LinkQuiet(Wait::Clock::time_point now) override;
    void RestDue(Wait::Clock::time_point now) override;
    // The steps the machine has taken so far: each byte given, each byte
    // read again, each byte checked in a frame's CRC, each byte of a cut
    // line copied or judged, each byte given to a frame kept for its rest.
    // Within StepBound of the bytes given to PutData.
    size_t Steps() const { return _steps; }
    static constexpr size_t kStepsPerByte = 16;
    // The failed candidates whose bytes the budget could not pay to read
    // again.
    size_t Unsearched() const { return _unsearched; }
    // The steps of reading failed candidates again that each new byte pays
    // for, and the most that may be saved up: a damaged binary log of the
    // longest length and the frames its false starts take with them.
    static constexpr size_t kSearchStepsPerByte = 2;
    static constexpr size_t kSearchBudgetLimit = size_t{64} << 10;
    // What the budget holds at a link's start: a damaged frame of the
    // longest length among its first bytes is searched as any other. What
    // it pays for is read again, and checked in a frame's CRC once more.
    static constexpr size_t kSearchBudgetStart = size_t{8} << 10;
    // Beside the steps a byte may cost, the search's budget at the start
    // and, as much again, that of the work on frames torn by a pause, and
    // the most one piece of that work may take beyond it.
    static constexpr size_t StepBound(size_t bytes) { return kStepsPerByte * bytes + 3 * kSearchBudgetStart; }
    // How long a frame torn by a pause waits for its rest once its link
    // went quiet, whatever else comes meanwhile (the app's lines): a
    // retransmission on a cellular link leaves up to this inside a frame.
    static constexpr std::chrono::milliseconds kRestWait{2000};

    // The byte-wise machine: 1 when the byte joined a text line still waiting
    // for its LF, -1 when a frame or RTCM 2 candidate failed on it, else 0.
    // The bytes of a failed candidate are read again before it returns.
    int addChar(unsigned char c);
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
    // which only the data bytes reach the machine, one at a time.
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
    // Line and frame held: 8191 bytes, and one more for a frame of the
    // largest accepted length.
    static constexpr int kBufferSize = 8192;
    // The input kept: what is held, and as much again taken in at once.
    using Window = ScanWindow<2 * kBufferSize>;

    struct Rtcm2Fields {
        uint32_t word = 0;  // bits shifted in; bit 30 is D30* of the previous word
        int decoded = 0;    // data bytes decoded; 0 while no preamble is found
        int bits = 0;       // bits of the current word (0..29)
        int expected = 0;   // decoded bytes of the whole message, known after word 2
        int shifted = 0;    // bits the candidate shifted in while no preamble is found
        std::array<uint8_t, 3 * 33> data{};
    };

    // The frame's whole length (CRC included) once its header tells it, 0
    // before, -1 when the bytes held are no acceptable frame start.
    KVNS_STEP int FrameTotal() const;
    // A field book's piece begins: `lineStart`, where the app's line may
    // (a line feed, a whole frame), else at a failed candidate's lead byte.
    KVNS_STEP void BeginPiece(bool lineStart);
    // The candidate held failed, or was given up, having claimed the bytes
    // up to this input offset.
    // `sixOfEightFrom`: an RTCM 2 message's, whose bytes from there on end
    // it where one is no 6-of-8 byte.
    KVNS_STEP void NoteClaim(uint64_t end, bool endBeginsLine = true, uint64_t sixOfEightFrom = 0);
    KVNS_STEP bool EndedWithinTheAppsLine();
    // Whether typed text stands in front of the byte to step, on its line:
    // an RTCM 2 message cannot begin there.
    KVNS_STEP bool InTypedText();
    // Bytes that follow a link's quiet, given to the frames kept then: one
    // made whole is handed on in its place, and what was made of its bytes
    // meanwhile goes. How many of the bytes it took.
    KVNS_STEP size_t CompleteTornFrame(const char* data, size_t length);
    TornFrames& Torn();
    bool KeepsTornFrame(uint64_t begin);
    KVNS_STEP void KeepTornFrame(Wait::Clock::time_point now);
    KVNS_STEP void SuspectTorn(uint64_t first);
    KVNS_STEP void TornFrameFailed(const char* why, uint64_t begin, uint64_t end);
    KVNS_STEP void LetTornFramesGo(Wait::Clock::time_point keptBy);
    KVNS_STEP void GiveUpUndecidedHeader(Wait::Clock::time_point now);
    // A line of the field book, found at input offset `at`: served,
    // refused, or waiting with those behind it.
    KVNS_STEP void NoteLengthsHeld(std::string_view piece, std::span<const size_t> ends,
                                   const fieldbook::Verdict& verdict);
    KVNS_STEP void PassLine(std::string_view text, uint64_t at, bool glued);
    KVNS_STEP void EmitLine(std::string_view text, bool refused);
    KVNS_STEP void ReleaseLines();
    // The app's lines in `text` (whole, from input offset `at`), refused,
    // but for those in front of `answeredTo`.
    KVNS_STEP void RefuseLinesIn(std::string_view text, uint64_t at, uint64_t answeredTo);
    KVNS_STEP void LogKorvanLength(const uint8_t* f);

    KVNS_STEP size_t Needed(const char* data, size_t left) const;
    KVNS_STEP void StepTaken();
    // addChar, as the machine calls it on the next byte taken in.
    KVNS_STEP int ByteStep(uint8_t c);
    // Bytes ahead that the machine would only append (the body of a frame
    // of known length, a run of plain text): they are taken at once.
    KVNS_STEP void TakeRun();
    KVNS_STEP bool PassChunkByte(uint8_t c);

    KVNS_STEP int StartStep(uint8_t c);
    KVNS_STEP void OpenCandidate(int state);
    KVNS_STEP void TakeFrame();
    KVNS_STEP int HeaderStep();
    KVNS_STEP int HeaderIsText();
    KVNS_STEP int NotAFrame(uint8_t c);
    KVNS_STEP int NotAMessage(uint8_t c);
    KVNS_STEP void ReadCandidateAgain();
    // Frame step of a binary, RTCM 3 or CMR frame: appends the byte; 0 on,
    // -1 when the candidate failed.
    KVNS_STEP int FrameStep();
    // What the bytes held make of the frame: 1 incomplete, 0 complete and
    // checked, -1 not a frame, too long or failed.
    KVNS_STEP int FrameProgress();
    KVNS_STEP int AfterFrameByte();
    KVNS_STEP int Rtcm2LeadStep(uint8_t c);
    KVNS_STEP int Rtcm2BodyStep(uint8_t c);
    KVNS_STEP int TextStep(uint8_t c);

    // What a failed candidate claimed: the bytes its length says, what came
    // of it, or none yet (it is kept for its rest).
    enum class Claim : uint8_t { kClaimed, kWhatCame, kKept };
    KVNS_STEP int FailFrame(const char* why, Claim claim);
    KVNS_STEP uint64_t ClaimedEnd(uint64_t first, uint64_t orElse) const;
    KVNS_STEP void ClaimWithin(uint64_t first, size_t size);
    KVNS_STEP void WholeFrameAt(uint64_t begin);
    KVNS_STEP void CountDamagedFrame(const char* why);
    KVNS_STEP bool PaidFor(size_t bytes);
    KVNS_STEP void TellUnsearched(size_t bytes);
    KVNS_STEP int RejectCandidate();
    KVNS_STEP void CompleteFrame(const uint8_t* frame, int size);
    KVNS_STEP void CompleteRtcm2();
    KVNS_STEP void EmptyBuffer();
    KVNS_STEP void ResetAfterMessage();
    KVNS_STEP void ResetRtcm2Message();
    KVNS_STEP void EmptyFullBuffer();
    KVNS_STEP void EndLine();
    // A field book's piece, its line feed last: a line, a refusal or nothing.
    KVNS_STEP void JudgePiece(std::string_view piece);
    KVNS_STEP void CutLongLine(int held);
    KVNS_STEP bool HeldFromFailed() const;
    KVNS_STEP void Append();
    KVNS_STEP void Unappend();
    KVNS_STEP int Held() const;
    KVNS_STEP const uint8_t* HeldBytes() const;
    const char* FrameBytes() const { return reinterpret_cast<const char*>(HeldBytes() + _frameStart); }
    int FrameSize() const { return Held() - _frameStart; }

    // Text lines (kvns_lines.cpp); fromExtractor selects the rules of the
    // NMEA extractor's callback.
    KVNS_STEP void ClassifyLine(const char* line, int length, bool fromExtractor);
    KVNS_STEP void ClassifyDollarLine(const char* line, int length);
    KVNS_STEP void ClassifyReplyLine(const char* line, int length, bool fromExtractor);
    KVNS_STEP void ClassifyCommandLine(const char* line, int length, bool fromExtractor);

    Window _input;
    int _frameStart = 0;  // the candidate's first byte among those held
    int _state = 0;
    // The device type's mode: a field book's lines (taken at each PutData).
    bool _lines = false;
    // The bytes held are the rest of a command line passed on cut: up to its
    // LF they make no line of their own.
    bool _lineCut = false;
    // The field book's piece held: whether the app's line may begin where it
    // began, and whether it is a line being typed (InTypedText).
    bool _pieceStartsLine = true;
    bool _pieceNotTyped = false;  // it holds a byte typed text never holds
    enum class Typing : uint8_t { kUndecided, kTyping, kNotTyping };
    Typing _typing = Typing::kUndecided;
    size_t _droppedPieces = 0;  // on a field book's link, no line and no frame
    std::unique_ptr<ClaimedBytes> _claims;
    std::unique_ptr<WaitingLines> _waiting;
    // When the link went quiet while a lead byte's header was undecided.
    std::optional<Wait::Clock::time_point> _headerQuietAt;
    // Where in the input the bytes the budget has not grown by yet begin,
    // and where those of the last failed candidate end.
    uint64_t _seen = 0;
    uint64_t _failedTo = 0;
    // Where the bytes of a failed candidate end that the budget did not pay
    // to search: on a field book's link they are stepped as text alone.
    uint64_t _textTo = 0;
    size_t _searchBudget = kSearchBudgetStart;
    size_t _steps = 0;
    size_t _damagedFrames = 0;  // on a field book's link, dropped whole
    size_t _unsearched = 0;     // failed candidates not read again
    Rtcm2Fields _rtcm2;

    int _truncate = 0;
    int _chunkLength = 0;  // bytes still expected in the chunk; 0 in a chunk header
    int _chunkCount = 0;
    int _chunkIndex = 0;
    char _chunkHeader[8] = {};

    std::unique_ptr<TornFrames> _torn;

    std::unique_ptr<CRtcm3Parser> _rtcm3Parser;
    std::unique_ptr<CRtcm2Parser> _rtcm2Parser;
    std::unique_ptr<CCmrParser> _cmrParser;
    std::unique_ptr<CGnssbParser> _gnssbParser;
    std::unique_ptr<CNmeaParser> _nmeaParser;
    std::unique_ptr<CUnicParser> _unicParser;
};
#undef KVNS_STEP
