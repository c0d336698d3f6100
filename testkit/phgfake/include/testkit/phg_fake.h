#pragma once

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "testkit/phg_fake_api.h"

namespace testkit {

// A test's handle on the scripted algorithm plug-in (libphgfake.so): the
// calls it recorded, the results and out-values it gives, the callbacks it
// fires and what arrived in its postbox ring. The plug-in is the file the
// adapter loads through VISION_PHG_LIB_NAME; the handle opens the same file,
// so the two share one plug-in whichever comes first.
class PhgFake {
public:
    using Bytes = std::vector<unsigned char>;

    explicit PhgFake(const std::string& path);
    ~PhgFake();
    PhgFake(const PhgFake&) = delete;
    PhgFake& operator=(const PhgFake&) = delete;

    // ---- Recorded calls (entry names without "PhgLib") ----

    int Calls(const std::string& entry) const;
    int Calls() const;
    // Every call's entry, in call order.
    std::vector<std::string> CallOrder() const;
    // Recorded bytes of an argument; none for a null pointer or no such call.
    std::optional<Bytes> Arg(const std::string& entry, int call, int arg) const;
    // The argument's bytes as a T (zeros where fewer were recorded).
    template <class T>
    T ArgAs(const std::string& entry, int call, int arg) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (const std::optional<Bytes> bytes = Arg(entry, call, arg)) {
            std::memcpy(&value, bytes->data(), std::min(bytes->size(), sizeof value));
        }
        return value;
    }
    std::string ArgText(const std::string& entry, int call, int arg) const;
    // Name of the thread that made the call.
    std::string Thread(const std::string& entry, int call) const;
    void ClearCalls();

    // ---- Scripts ----

    void SetResult(const std::string& entry, int result) { SetResults(entry, {result}); }
    void SetResults(const std::string& entry, const std::vector<int>& results);
    void SetResultFor(const std::string& entry, long key, int result);
    void SetOut(const std::string& entry, int arg, const void* bytes, size_t length);
    template <class T>
    void SetOut(const std::string& entry, int arg, const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        SetOut(entry, arg, &value, sizeof value);
    }

    // ---- Callbacks: the callback's result, or PHG_FAKE_NO_CALLBACK ----

#define PHG_FAKE_FIRE_METHOD(kind, type, params, args) int Fire##kind params const;
    PHG_FAKE_CALLBACKS(PHG_FAKE_FIRE_METHOD)
#undef PHG_FAKE_FIRE_METHOD

    // ---- Postbox ring [11][10] ----

    struct Arrival {
        int type;
        Bytes payload;
    };
    // Drains the ring on this thread, then everything that arrived so far.
    std::vector<Arrival> Postbox() const;

private:
    template <class Function>
    Function* Entry(const char* name) const;

    void* handle_;
};

// Runs the work on a new thread of that name (at most 15 characters) and
// returns its result: how a test fires a callback from a thread it picks.
template <class Work>
auto OnNamedThread(const std::string& name, Work&& work) {
    std::invoke_result_t<Work> result{};
    std::thread thread([&] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        result = work();
    });
    thread.join();
    return result;
}

}  // namespace testkit
