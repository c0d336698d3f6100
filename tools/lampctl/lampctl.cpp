// lampctl <led mask 1..31> <switch 0..3> [<on ms> [<off ms>]]
// Switch 0 and 1 set the LEDs of the mask off or on and end after a second;
// 2 flashes them and 3 runs a marquee over them until a signal arrives, then
// LEDs 0-3 are switched on.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include "panel/led.h"

namespace {

constexpr int kMinMask = 1;
constexpr int kMaxMask = 31;
constexpr int kLastSwitch = LED_EVENT_MARQUEE;
constexpr int kDefaultStepMs = 500;
constexpr int kNotGiven = -1;

std::atomic<bool> gRunning{false};
std::atomic<int> gSignal{0};  // the signal that stopped the run
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// A whole decimal int; otherwise the conversion error's text on standard
// error and nothing.
std::optional<int> ParseInt(const char* text) {
    const char* end = text + std::strlen(text);
    int value = 0;
    auto [stop, error] = std::from_chars(text, end, value);
    if (error == std::errc() && stop != end) {
        error = std::errc::invalid_argument;
    }
    if (error != std::errc()) {
        std::fprintf(stderr, "%s\n", std::make_error_code(error).message().c_str());
        return std::nullopt;
    }
    return value;
}

void OnSignal(int signal) {
    if (signal == SIGPIPE) {
        return;
    }
    gSignal = signal;
    gRunning = false;
}

void OnExit() {
    gRunning = false;
    std::printf("led app exit...\n");
}

void InstallStopHandlers() {
    struct sigaction action {};
    action.sa_handler = OnSignal;  // no SA_RESTART: a signal cuts the wait short
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE}) {
        sigaction(signal, &action, nullptr);
    }
    std::atexit(OnExit);
}

void RunUntilSignal() {
    while (gRunning) {
        sleep(1);
    }
    if (const int signal = gSignal.load(); signal != 0) {
        std::printf("led app recieve signal %d(%s), stop running...\n", signal, strsignal(signal));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::printf("please input: led no Id, led switch id, <led flush on ms>, <led flush off ms>\n");
        return -1;
    }
    int values[4] = {0, 0, kNotGiven, kNotGiven};
    for (int i = 1; i < argc && i <= 4; ++i) {
        const std::optional<int> value = ParseInt(argv[i]);
        if (!value) {
            return -1;
        }
        values[i - 1] = *value;
    }
    const auto [ledNo, ledSwitch, onGiven, offGiven] = values;
    std::printf("ledNo=%d, ledSwitch=%d, lightOnMs=%d, lightOffMs=%d\n", ledNo, ledSwitch, onGiven, offGiven);
    if (ledNo < kMinMask || ledNo > kMaxMask || ledSwitch < 0 || ledSwitch > kLastSwitch) {
        std::printf("ledNo or switch is invaild\n");
        return -1;
    }
    // Nothing is known of the LEDs: every request switches its lines.
    const std::shared_ptr<CLed> led = CLed::create(CLed::Start::kUnknown);
    const int onMs = onGiven < 1 ? kDefaultStepMs : onGiven;
    const int offMs = offGiven < 1 ? kDefaultStepMs : offGiven;
    const auto mask = static_cast<uint32_t>(ledNo);
    switch (ledSwitch) {
        case LED_EVENT_OFF:
        case LED_EVENT_ON:
            led->LightLed(mask, static_cast<LED_Event>(ledSwitch));
            sleep(1);
            return 0;
        case LED_EVENT_FLASH:
            std::printf("led flush, lightOnMs=%d, lightOffMs=%d\n", onMs, offMs);
            led->FlushLed(mask, static_cast<uint32_t>(onMs), static_cast<uint32_t>(offMs));
            break;
        default:
            std::printf("led marquee, lightOnMs=%d, lightOffMs=%d\n", onMs, offMs);
            led->MarqueeLed(mask, static_cast<uint32_t>(onMs), static_cast<uint32_t>(offMs));
            break;
    }
    gRunning = true;
    InstallStopHandlers();
    RunUntilSignal();
    led->LightLed(kAppLeds, LED_EVENT_ON);
    sleep(1);
    return 0;
}
