#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/pty_pair.h"
#include "testkit/shared_line.h"

namespace testkit {

// Where the simulated bootloader misbehaves. Commands are numbered in
// arrival order from 1, the initialisation byte 0x7F being command 1; an
// ACK is numbered within its command from 0.
struct Stm32BootKnobs {
    enum class Fault { kNone, kNack, kSilence };
    // Bytes written just before the first ACK of command `noiseAt` (0: none).
    std::string noise;
    int noiseAt = 0;
    // From command `faultFrom` on, ACK number `faultAck` of each command is
    // a NACK (the command is abandoned), or the bootloader falls silent for
    // the rest of the session.
    Fault fault = Fault::kNone;
    int faultFrom = 0;
    int faultAck = 0;
    // One byte written after the ACK that ends a GO (a stand-alone flasher
    // reads it as GO's result); nothing when unset, as the ROM bootloader.
    std::optional<uint8_t> afterGo;

    static Stm32BootKnobs Noisy(std::string noise, int at) {
        Stm32BootKnobs knobs;
        knobs.noise = std::move(noise);
        knobs.noiseAt = at;
        return knobs;
    }
    static Stm32BootKnobs Failing(Fault fault, int from, int ack = 0) {
        Stm32BootKnobs knobs;
        knobs.fault = fault;
        knobs.faultFrom = from;
        knobs.faultAck = ack;
        return knobs;
    }
    static Stm32BootKnobs AnsweringGo(uint8_t byte) {
        Stm32BootKnobs knobs;
        knobs.afterGo = byte;
        return knobs;
    }
};

// An STM32F40x/41x's ROM serial bootloader (product id 0x413, 1 MiB of flash
// at 0x08000000 in the sectors 4 x 16 KiB, 64 KiB, 7 x 128 KiB) on the
// master side of a line, speaking ST's USART protocol: 0x7F, GET,
// GET_VERSION, GET_ID, READ, WRITE, ERASE, EXT_ERASE (mass erase, or pages
// as sectors) and GO. Flash bits only clear when written (as real flash
// does); erasing sets them. Every command is journaled with what it named.
// stm32flash finds this part in its table.
class Stm32BootSim {
public:
    static constexpr uint32_t kFlashBase = 0x08000000;
    static constexpr uint32_t kFlashSize = 1u << 20;
    static constexpr uint16_t kProductId = 0x413;
    static constexpr uint8_t kVersion = 0x31;

    using Knobs = Stm32BootKnobs;

    struct Entry {
        uint8_t code = 0;      // 0x7F for the initialisation
        uint32_t address = 0;  // READ, WRITE, GO
        size_t length = 0;     // READ, WRITE bytes
        bool global = false;   // ERASE or EXT_ERASE of everything
        std::vector<uint16_t> pages;
        std::chrono::milliseconds at{0};  // since the simulator started
    };

    explicit Stm32BootSim(PtyPair& line, Knobs knobs = {});
    // On a line shared with other devices, serving while `holder` holds it;
    // each session starts from the initialisation again.
    Stm32BootSim(std::shared_ptr<SharedLine> line, int holder, Knobs knobs = {});
    ~Stm32BootSim();
    Stm32BootSim(const Stm32BootSim&) = delete;
    Stm32BootSim& operator=(const Stm32BootSim&) = delete;

    void SetKnobs(const Knobs& knobs);
    // Called on the simulator's thread after the ACK that ends a GO.
    void OnGo(std::function<void(uint32_t address)> onGo);
    // Back to waiting for 0x7F, as after a reset into the bootloader.
    void Restart();

    std::vector<Entry> Journal() const;
    std::vector<uint8_t> Codes() const;
    bool WaitForJournal(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True once a GO was acknowledged.
    bool WaitForGo(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Flash bytes from an address (inside the flash).
    std::string Flash(uint32_t address, size_t length) const;
    // The flash from its base up to the end of the highest byte any WRITE
    // touched since the last erase (empty when none).
    std::string Programmed() const;

private:
    struct Session;

    void Run();
    void Serve(uint64_t session);

    const std::shared_ptr<SharedLine> line_;
    const int holder_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Knobs knobs_;
    std::function<void(uint32_t)> onGo_;
    std::vector<Entry> journal_;
    std::vector<uint8_t> flash_;
    size_t programmedEnd_ = 0;
    bool went_ = false;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testkit
