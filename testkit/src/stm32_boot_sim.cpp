/*
 * Plays the serial boot loader of an STM32 over a SharedLine, with its flash held in memory and
 * faults on request. A thread in Run makes one Session after another; Serve waits for 0x7F, then
 * takes command after command and calls the method for each. Those methods alternate Read and Ack,
 * and Ack is where the faults strike. The flash, journal and knobs are shared with callers under
 * mutex_, and changed_ wakes those who wait. When the line starts a new session, the old one ends,
 * but flash and journal stay.
 */
#include "testkit/stm32_boot_sim.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace testkit {

namespace {

using namespace std::chrono_literals;

constexpr int kHolder = 1;
constexpr uint8_t kAck = 0x79;
constexpr uint8_t kNack = 0x1F;
constexpr uint8_t kInit = 0x7F;
constexpr uint8_t kGet = 0x00;
constexpr uint8_t kGetVersion = 0x01;
constexpr uint8_t kGetId = 0x02;
constexpr uint8_t kRead = 0x11;
constexpr uint8_t kGo = 0x21;
constexpr uint8_t kWrite = 0x31;
constexpr uint8_t kErase = 0x43;
constexpr uint8_t kExtErase = 0x44;
constexpr uint8_t kCommands[] = {kGet, kGetVersion, kGetId, kRead, kGo, kWrite, kErase, kExtErase};
constexpr uint16_t kBankErases = 0xFFF0;  // 0xFFFD..0xFFFF: bank and mass erase codes

constexpr uint32_t KiB(uint32_t n) { return n * 1024; }
constexpr uint32_t kSectorSizes[] = {KiB(16),  KiB(16),  KiB(16),  KiB(16),  KiB(64),  KiB(128),
                                     KiB(128), KiB(128), KiB(128), KiB(128), KiB(128), KiB(128)};
// Keeps the table and the flash the same size, so erasing the last sector ends exactly at the end
// of flash_: 4 * 16 + 64 + 7 * 128 = 1024 KiB.
static_assert(std::accumulate(std::begin(kSectorSizes), std::end(kSectorSizes), 0u) == Stm32BootSim::kFlashSize);

// The seed takes in a byte that was read separately, such as WriteMemory's count.
uint8_t Xor(std::string_view bytes, uint8_t seed = 0) {
    return std::accumulate(bytes.begin(), bytes.end(), seed,
                           [](uint8_t sum, char c) { return static_cast<uint8_t>(sum ^ static_cast<uint8_t>(c)); });
}

// Unsigned, so that bytes from 0x80 up do not turn negative in shifts and comparisons.
uint8_t Byte(const std::string& bytes, size_t at) { return static_cast<uint8_t>(bytes.at(at)); }

// The sector's offset in the flash and its size; nothing past the last.
std::optional<std::pair<uint32_t, uint32_t>> Sector(unsigned number) {
    if (number >= std::size(kSectorSizes)) {
        return std::nullopt;
    }
    // Sector 5 starts after four of 16 KiB and one of 64 KiB, at 128 KiB.
    const uint32_t offset = std::accumulate(kSectorSizes, kSectorSizes + number, 0u);
    return std::make_pair(offset, kSectorSizes[number]);
}

bool InFlash(uint32_t address, size_t length) {
    // The length is compared first, so that the subtraction below cannot wrap, and no sum is
    // formed that could overflow. A length of 256 allows offsets up to 0xFFF00.
    return address >= Stm32BootSim::kFlashBase && length <= Stm32BootSim::kFlashSize &&
           address - Stm32BootSim::kFlashBase <= Stm32BootSim::kFlashSize - length;
}

}  // namespace

// One session on the line: from waiting for 0x7F until the line changes
// hands or the simulator stops.
struct Stm32BootSim::Session {
    Stm32BootSim& sim;
    const uint64_t id;
    // Counts from 1 and matches the place in journal_; an accepted 0x7F counts as a command too.
    int command = 0;  // number of the command being served
    bool silent = false;

    // Exactly `count` bytes; nothing once the session is over.
    std::optional<std::string> Read(size_t count) {
        std::string bytes;
        while (bytes.size() < count) {
            if (sim.stop_) {
                return std::nullopt;
            }
            // Asks for the missing bytes only, so the next field stays on the line. The short
            // timeout lets stop_ be seen, and the empty string it yields adds nothing.
            std::optional<std::string> more = sim.line_->Read(sim.holder_, id, 50ms, count - bytes.size());
            if (!more) {
                return std::nullopt;
            }
            bytes += *more;
        }
        return bytes;
    }
    // The result is dropped, since after a change of session the next Read returns nothing and
    // ends the command.
    void Write(std::string_view bytes) { sim.line_->Write(sim.holder_, id, bytes); }
    void Nack() { Write(std::string(1, static_cast<char>(kNack))); }

    void Begin(uint8_t code) {
        const std::lock_guard lock(sim.mutex_);
        Entry entry;
        entry.code = code;
        entry.at =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sim.started_);
        sim.journal_.push_back(entry);
        command = static_cast<int>(sim.journal_.size());
        sim.changed_.notify_all();
    }
    // Fills in the journal entry of the command being served.
    template <class Change>
    void Note(Change&& change) {
        // Takes the mutex itself, so the caller must not hold it. The last entry is the current
        // command's, because only Begin adds entries and it runs on this same thread.
        const std::lock_guard lock(sim.mutex_);
        change(sim.journal_.back());
    }

    // The command's ACK number `index`, or the fault the knobs ask for:
    // false when the command ends here.
    bool Ack(int index) {
        // A fresh copy for each ACK, so SetKnobs takes effect even in the middle of a command.
        Knobs knobs;
        {
            const std::lock_guard lock(sim.mutex_);
            knobs = sim.knobs_;
        }
        // With faultFrom 3 and faultAck 1, commands from the third on still get their first ACK,
        // and the fault replaces the second. A faultFrom of 0 means no fault.
        if (knobs.fault != Knobs::Fault::kNone && knobs.faultFrom > 0 && command >= knobs.faultFrom &&
            index == knobs.faultAck) {
            if (knobs.fault == Knobs::Fault::kSilence) {
                silent = true;
            } else {
                Nack();
            }
            return false;
        }
        // The noise goes out in one write with the command's first ACK, just before it.
        std::string answer = command == knobs.noiseAt && index == 0 ? knobs.noise : std::string();
        Write(answer + static_cast<char>(kAck));
        return true;
    }

    // A 4-byte big-endian address in the flash and its XOR; nothing (after
    // a NACK) when the check fails.
    std::optional<uint32_t> Address() {
        const std::optional<std::string> bytes = Read(5);
        if (!bytes) {
            return std::nullopt;
        }
        const uint32_t address = (uint32_t{Byte(*bytes, 0)} << 24) | (uint32_t{Byte(*bytes, 1)} << 16) |
                                 (uint32_t{Byte(*bytes, 2)} << 8) | Byte(*bytes, 3);
        // The bytes 08 00 40 00 must be followed by 48. Only one byte of range is checked, as the
        // length is not known yet; ReadMemory and WriteMemory check again with it.
        if (Xor(bytes->substr(0, 4)) != Byte(*bytes, 4) || !InFlash(address, 1)) {
            Nack();
            return std::nullopt;
        }
        Note([&](Entry& e) { e.address = address; });
        return address;
    }

    void Serve();
    bool Initialise();
    void Get();
    void GetVersion();
    void GetId();
    void ReadMemory();
    void WriteMemory();
    void Erase(size_t width);
    void Go();
    void ErasePages(const std::vector<uint16_t>& pages);
    void EraseAll();
};

void Stm32BootSim::Session::Serve() {
    bool initialised = false;
    while (!silent) {
        if (!initialised) {
            if (!Initialise()) {
                return;
            }
            // If a fault replaced this ACK by a NACK, the loop waits for another 0x7F.
            initialised = Ack(0);
            continue;
        }
        const std::optional<std::string> code = Read(1);
        if (!code) {
            return;
        }
        // Refused at once, without waiting for a complement and without a journal entry.
        if (Byte(*code, 0) == kInit) {  // initialised already
            Nack();
            continue;
        }
        const std::optional<std::string> complement = Read(1);
        if (!complement) {
            return;
        }
        const uint8_t c = Byte(*code, 0);
        // Command 0x11 needs 0xEE after it. The cast matters because ~c is an int with its high
        // bits set.
        if (Byte(*complement, 0) != static_cast<uint8_t>(~c) ||
            std::find(std::begin(kCommands), std::end(kCommands), c) == std::end(kCommands)) {
            Nack();
            continue;
        }
        // Only commands that passed both checks are journalled, so refused bytes do not move the
        // number that faultFrom is compared with.
        Begin(c);
        switch (c) {
            case kGet:
                Get();
                break;
            case kGetVersion:
                GetVersion();
                break;
            case kGetId:
                GetId();
                break;
            case kRead:
                ReadMemory();
                break;
            case kWrite:
                WriteMemory();
                break;
            case kErase:
                Erase(1);
                break;
            case kExtErase:
                Erase(2);
                break;
            case kGo:
                Go();
                break;
        }
    }
    // Reads and discards what still arrives, so the sender sees a dead device rather than a full
    // line.
    while (Read(1)) {  // silent until the session ends
    }
}

bool Stm32BootSim::Session::Initialise() {
    for (;;) {
        // Bytes other than 0x7F are skipped without an answer.
        const std::optional<std::string> byte = Read(1);
        if (!byte) {
            return false;
        }
        if (Byte(*byte, 0) == kInit) {
            Begin(kInit);
            return true;
        }
    }
}

void Stm32BootSim::Session::Get() {
    if (!Ack(0)) {
        return;
    }
    // The first byte is the number of bytes after it less one: the version and eight commands make
    // nine, so it says 8.
    std::string answer = {static_cast<char>(std::size(kCommands)), static_cast<char>(kVersion)};
    answer.append(std::begin(kCommands), std::end(kCommands));
    Write(answer);
    Ack(1);
}

void Stm32BootSim::Session::GetVersion() {
    if (Ack(0)) {
        Write(std::string{static_cast<char>(kVersion), 0, 0});
        Ack(1);
    }
}

void Stm32BootSim::Session::GetId() {
    if (Ack(0)) {
        // Count less one again: 1 announces the two bytes of the product id, high byte first.
        Write(std::string{1, static_cast<char>(kProductId >> 8), static_cast<char>(kProductId & 0xFF)});
        Ack(1);
    }
}

void Stm32BootSim::Session::ReadMemory() {
    // The address is read only after the first ACK. Address has sent any NACK itself, so an empty
    // result just ends the command.
    const std::optional<uint32_t> address = Ack(0) ? Address() : std::nullopt;
    if (!address || !Ack(1)) {
        return;
    }
    const std::optional<std::string> count = Read(2);
    if (!count) {
        return;
    }
    // The count is sent less one: FF 00 asks for 256 bytes.
    const size_t length = Byte(*count, 0) + 1u;
    if (Byte(*count, 1) != static_cast<uint8_t>(~Byte(*count, 0)) || !InFlash(*address, length)) {
        Nack();
        return;
    }
    Note([&](Entry& e) { e.length = length; });
    if (Ack(2)) {
        // Flash locks the mutex itself and relies on the range check above.
        Write(sim.Flash(*address, length));
    }
}

void Stm32BootSim::Session::WriteMemory() {
    const std::optional<uint32_t> address = Ack(0) ? Address() : std::nullopt;
    if (!address || !Ack(1)) {
        return;
    }
    const std::optional<std::string> count = Read(1);
    // The count byte is one less than the data, and a checksum follows: 0xFF makes this read 257
    // bytes.
    const std::optional<std::string> block = count ? Read(Byte(*count, 0) + 2u) : std::nullopt;
    if (!block) {
        return;
    }
    const std::string data = block->substr(0, block->size() - 1);
    // The checksum covers the count byte as well, which goes in as the seed.
    if (Xor(data, Byte(*count, 0)) != Byte(*block, data.size()) || !InFlash(*address, data.size())) {
        Nack();
        return;
    }
    {
        const std::lock_guard lock(sim.mutex_);
        const size_t offset = *address - kFlashBase;
        for (size_t i = 0; i < data.size(); ++i) {
            // As in real flash, programming can only clear bits: 0x0F written over 0xF0 leaves
            // 0x00, so a sector must be erased before new data reads back unchanged.
            sim.flash_[offset + i] &= static_cast<uint8_t>(data[i]);
        }
        // Only rises here, so Programmed covers the highest byte written, with gaps below it
        // showing their flash content.
        sim.programmedEnd_ = std::max(sim.programmedEnd_, offset + data.size());
        sim.journal_.back().length = data.size();
    }
    Ack(2);
}

// ERASE (width 1) and EXT_ERASE (width 2): the page count less one, then
// the page numbers and the XOR of all these bytes; or the global code (all
// bits set) and 0x00. EXT_ERASE's bank erases are not offered.
void Stm32BootSim::Session::Erase(size_t width) {
    if (!Ack(0)) {
        return;
    }
    const std::optional<std::string> count = Read(width);
    if (!count) {
        return;
    }
    unsigned n = 0;
    for (const char c : *count) {
        n = (n << 8) | static_cast<uint8_t>(c);
    }
    // 0xFF for ERASE and 0xFFFF for EXT_ERASE.
    const bool global = n == (1u << (8 * width)) - 1;
    if (width == 2 && n >= kBankErases && !global) {
        Nack();
        return;
    }
    // For EXT_ERASE, 00 01 means two pages, so 2 * 2 + 1 = 5 bytes follow. Pages 2 and 4 come as
    // 00 02 00 04 with the checksum 07.
    const std::optional<std::string> rest = Read(global ? 1 : width * (n + 1) + 1);
    if (!rest) {
        return;
    }
    const std::string list = rest->substr(0, rest->size() - 1);
    std::vector<uint16_t> pages;
    for (size_t i = 0; i < list.size(); i += width) {
        pages.push_back(static_cast<uint16_t>(width == 2 ? (Byte(list, i) << 8) | Byte(list, i + 1) : Byte(list, i)));
    }
    const uint8_t check = global ? 0x00 : Xor(*count + list);
    // Everything is checked before the first erase, so one unknown page leaves the flash
    // untouched. ErasePages depends on this, as it uses Sector's result without a test.
    if (check != Byte(*rest, list.size()) ||
        std::any_of(pages.begin(), pages.end(), [](uint16_t p) { return !Sector(p); })) {
        Nack();
        return;
    }
    if (global) {
        EraseAll();
    } else {
        ErasePages(pages);
    }
    Ack(1);
}

void Stm32BootSim::Session::Go() {
    const std::optional<uint32_t> address = Ack(0) ? Address() : std::nullopt;
    if (!address || !Ack(1)) {
        return;
    }
    std::function<void(uint32_t)> onGo;
    std::optional<uint8_t> afterGo;
    {
        const std::lock_guard lock(sim.mutex_);
        sim.went_ = true;
        // Copied under the lock but called without it, so the callback can use methods that lock
        // the mutex, such as Journal. It runs on the simulator's thread, so no command is served
        // until it returns.
        onGo = sim.onGo_;
        afterGo = sim.knobs_.afterGo;
    }
    if (afterGo) {
        Write(std::string(1, static_cast<char>(*afterGo)));
    }
    sim.changed_.notify_all();
    if (onGo) {
        onGo(*address);
    }
}

void Stm32BootSim::Session::ErasePages(const std::vector<uint16_t>& pages) {
    const std::lock_guard lock(sim.mutex_);
    for (const uint16_t page : pages) {
        const auto [offset, size] = *Sector(page);
        std::fill_n(sim.flash_.begin() + offset, size, 0xFF);
    }
    // The end mark stays where it is, so Programmed still returns these sectors, now as 0xFF.
    sim.journal_.back().pages = pages;
}

void Stm32BootSim::Session::EraseAll() {
    const std::lock_guard lock(sim.mutex_);
    std::fill(sim.flash_.begin(), sim.flash_.end(), 0xFF);
    // With the whole flash blank, Programmed starts again from nothing.
    sim.programmedEnd_ = 0;
    sim.journal_.back().global = true;
}

Stm32BootSim::Stm32BootSim(PtyPair& line, Knobs knobs)
    : Stm32BootSim(std::make_shared<SharedLine>(line.master(), kHolder), kHolder, std::move(knobs)) {}

Stm32BootSim::Stm32BootSim(std::shared_ptr<SharedLine> line, int holder, Knobs knobs)
    : line_(std::move(line)), holder_(holder), knobs_(std::move(knobs)), flash_(kFlashSize, 0xFF) {
    // Started in the body, when all members exist, because Run uses them at once. The flash begins
    // erased, as 0xFF.
    thread_ = std::thread([this] { Run(); });
}

Stm32BootSim::~Stm32BootSim() {
    // Read sees the flag after a wait of at most about 50 ms, which lets the join return.
    stop_ = true;
    thread_.join();
}

void Stm32BootSim::Run() {
    while (!stop_) {
        // The session number is taken once and kept, so whatever this Session still tries after a
        // change of hands is refused by the SharedLine.
        Session session{*this, line_->Session()};
        session.Serve();
    }
}

void Stm32BootSim::SetKnobs(const Knobs& knobs) {
    const std::lock_guard lock(mutex_);
    knobs_ = knobs;
}

void Stm32BootSim::OnGo(std::function<void(uint32_t)> onGo) {
    const std::lock_guard lock(mutex_);
    onGo_ = std::move(onGo);
}

// Giving the line to the same holder starts a new session: the boot loader waits for 0x7F again,
// while flash, journal and knobs stay as they are.
void Stm32BootSim::Restart() { line_->Give(holder_); }

std::vector<Stm32BootSim::Entry> Stm32BootSim::Journal() const {
    const std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<uint8_t> Stm32BootSim::Codes() const {
    std::vector<uint8_t> codes;
    // Holds the 0x7F of each initialisation as well, in order of arrival.
    for (const Entry& entry : Journal()) {
        codes.push_back(entry.code);
    }
    return codes;
}

bool Stm32BootSim::WaitForJournal(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // An entry is added when its command begins, so its address, length or pages may still be
    // missing when this returns true.
    return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

bool Stm32BootSim::WaitForGo(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // went_ stays set once a GO was accepted, so a later call returns at once.
    return changed_.wait_for(lock, timeout, [&] { return went_; });
}

std::string Stm32BootSim::Flash(uint32_t address, size_t length) const {
    const std::lock_guard lock(mutex_);
    // The range is not checked here; it has to lie within the flash.
    const auto first = flash_.begin() + (address - kFlashBase);
    return std::string(first, first + static_cast<std::ptrdiff_t>(length));
}

std::string Stm32BootSim::Programmed() const {
    const std::lock_guard lock(mutex_);
    return std::string(flash_.begin(), flash_.begin() + static_cast<std::ptrdiff_t>(programmedEnd_));
}

}  // namespace testkit
