// The scripted algorithm plug-in: every entry of PHG_LIB_ENTRIES, generated
// from that list, recorded and answered as the test scripts it (see
// testkit/phg_fake_api.h).
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "postbox/postbox.h"
#include "testkit/phg_fake_api.h"

namespace phgfake {

namespace {

using Bytes = std::vector<unsigned char>;
using Arg = std::optional<Bytes>;  // none: a null pointer

// An entry's name as a template argument.
template <size_t N>
struct EntryName {
    // Copies the terminator along with the text, so N counts one more than the characters: "Init"
    // arrives with N = 5.
    constexpr EntryName(const char (&text)[N]) { std::copy_n(text, N, chars); }
    // Leaves the terminator out, so the view compares equal to the plain name.
    constexpr std::string_view view() const { return {chars, N - 1}; }
    char chars[N];
};

// The double arrays entries take as input, by entry and argument.
struct DoubleInput {
    std::string_view entry;
    size_t arg;
    size_t count;
};
// Names match the entry list without its PhgLib prefix, and arguments count from 0. A wrong count
// would make Capture read the wrong number of doubles from the caller: {"CalibStart", 0, 3} reads
// 24 bytes, {"GetTargetPose", 1, 16} reads 128.
constexpr DoubleInput kDoubleInputs[] = {{"CalibStart", 0, 3}, {"GetTargetPose", 1, 16}};

// Evaluated at compile time. A pair that is not in the table gives 0, which the static_assert in
// Capture turns into a build error instead of an empty record.
template <EntryName E, size_t I>
constexpr size_t DoubleInputCount() {
    for (const DoubleInput& input : kDoubleInputs) {
        if (input.entry == E.view() && input.arg == I) {
            return input.count;
        }
    }
    return 0;
}

// The length is in bytes, whatever T is, so callers with arrays multiply by the element size.
template <class T>
Bytes BytesOf(const T* value, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value);
    return Bytes(bytes, bytes + length);
}

// Recorded length of a record: its size, or what its count says it holds.
template <class T>
size_t RecordLength(const T&) {
    return sizeof(T);
}
// Being an ordinary function, this overload wins over the template above. Only the samples in use
// are recorded, and the count is capped at kFusionMaxSamples so that an oversized one cannot lead
// the copy past the array.
size_t RecordLength(const FusionData_tag& data) {
    return offsetof(FusionData_tag, samples) +
           sizeof(FusionImuSample_t) * std::min<size_t>(data.count, kFusionMaxSamples);
}
// The length follows num_img, so the caller must really have that many entries behind the pointer.
// A count of 0 still records one entry.
size_t RecordLength(const ImageGroupInfo_t& group) {
    return offsetof(ImageGroupInfo_t, images) + sizeof(ImageEntry_t) * std::max<size_t>(group.num_img, 1);
}

template <class T>
constexpr bool kIsCallback = std::is_pointer_v<T>&& std::is_function_v<std::remove_pointer_t<T>>;

// Buffers the library fills and whose length only the caller knows.
template <class T>
constexpr bool kIsOutputBuffer = std::is_same_v<T, double*> || std::is_same_v<T, char*>;

// Turns one argument into bytes, with the rule picked by its type at compile time. A null pointer
// gives nullopt, which stays distinct from the empty Bytes of an output buffer or an empty text.
template <EntryName E, size_t I, class T>
Arg Capture(T value) {
    if constexpr (std::is_arithmetic_v<T>) {
        return BytesOf(&value, sizeof value);
    } else {
        if (value == nullptr) {
            return std::nullopt;
        }
        if constexpr (kIsCallback<T>) {
            // The address of the function is what gets recorded, so a test can compare it with the
            // callback it passed.
            return BytesOf(&value, sizeof value);
        } else if constexpr (kIsOutputBuffer<T>) {
            // The contents are not read, since neither their length nor whether they are
            // initialised is known here.
            return Bytes{};
        } else if constexpr (std::is_same_v<T, const char*>) {
            // The terminator is not recorded.
            return Bytes(value, value + std::strlen(value));
        } else if constexpr (std::is_same_v<T, const double*>) {
            constexpr size_t count = DoubleInputCount<E, I>();
            static_assert(count > 0, "name the length of this double array in kDoubleInputs");
            return BytesOf(value, count * sizeof(double));
        } else if constexpr (std::is_same_v<T, const ImageData_t*>) {
            // The pixels are appended straight after the record, three bytes each: a 4 x 2 image
            // adds 24. The product is formed in size_t, so it cannot overflow in the narrower type
            // of the fields.
            Bytes bytes = BytesOf(value, sizeof *value);
            if (value->data != nullptr) {
                const size_t pixels = size_t{value->width} * value->height * 3;
                bytes.insert(bytes.end(), value->data, value->data + pixels);
            }
            return bytes;
        } else {
            // Other pointers record what they point at, also when the entry will write there;
            // RecordAndWrite captures first, so this is the value the caller passed in.
            return BytesOf(value, RecordLength(*value));
        }
    }
}

// The last callback of each kind handed to the plug-in.
template <class Callback>
std::atomic<Callback>& Slot() {
    // One slot exists per callback type, so two entries taking the same type would share it. It is
    // atomic because callbacks are registered on one thread and fired on another.
    static std::atomic<Callback> slot{nullptr};
    return slot;
}

// A null callback is stored too, and that is how a registration is cleared.
template <class T>
void Remember(T value) {
    if constexpr (kIsCallback<T>) {
        Slot<T>().store(value);
    }
}

// Gives the key for results scripted with PhgFakeSetResultFor. Only the first argument counts: if
// it is a pointer or a floating-point number there is no key, even when a later one is an integer.
template <class First, class... Rest>
std::optional<long> FirstNumber(First first, Rest...) {
    if constexpr (std::is_integral_v<First>) {
        return static_cast<long>(first);
    } else {
        return std::nullopt;
    }
}
// Serves the entries without parameters, which the template cannot match.
std::optional<long> FirstNumber() { return std::nullopt; }

// Linux limits thread names to 16 bytes with the terminator, so the buffer holds any of them.
std::string ThreadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

struct Call {
    // Stored without the PhgLib prefix, as the list spells it.
    std::string entry;
    std::vector<Arg> args;
    std::string thread;
};

struct Script {
    // Handed out from the front, except that the last one stays and repeats.
    std::deque<int> results;
    // Results by first argument; a match here goes before the queue.
    std::map<long, int> keyed;
    // Bytes to write through a pointer argument, by the argument's position from 0.
    std::map<size_t, Bytes> outs;
};

struct Arrival {
    int type;
    Bytes payload;
};

// One worker that answers in automatic mode, as the library's own thread.
// It honours the library's close as a library must: once Close returns,
// the answers not yet given are dropped, the one under way has ended and
// none follows until Open.
class AutoAnswers {
public:
    // Jobs still queued are run before the join returns, because Run leaves only once the queue is
    // empty.
    ~AutoAnswers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // The closed check and the push share one lock with Close, so no job can slip in behind it.
    // The thread starts with the first accepted job; until then there is none to join.
    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                return;
            }
            jobs_.push_back(std::move(job));
            if (!thread_.joinable()) {
                thread_ = std::thread([this] { Run(); });
            }
        }
        wake_.notify_one();
    }

    // Waits for the job under way, so it must not be called from within a job: that job would wait
    // for its own end.
    void Close() {
        std::unique_lock lock(mutex_);
        closed_ = true;
        jobs_.clear();
        idle_.wait(lock, [this] { return !answering_; });
    }

    void Open() {
        std::lock_guard lock(mutex_);
        closed_ = false;
    }

private:
    // Holds the lock except while a job runs, so that a callback may itself lead to Post without
    // blocking.
    void Run() {
        pthread_setname_np(pthread_self(), "PhgFakeAuto");
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // The wait ended with nothing queued, so stopping_ must be set.
            if (jobs_.empty()) {
                return;
            }
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // Set before the lock is released; otherwise Close could find the queue empty and
            // return while the job just taken was about to call the host.
            answering_ = true;
            lock.unlock();
            job();
            lock.lock();
            answering_ = false;
            idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    bool closed_ = false;
    bool answering_ = false;
    std::thread thread_;
};

class Fake {
public:
    static Fake& Get() {
        static Fake fake;
        return fake;
    }

    // Read once, when Get first builds the object, so the variable must be set before the first
    // entry or control call. Any value other than "1" leaves the recording mode on.
    const bool automatic = [] {
        const char* mode = std::getenv("PHG_FAKE_AUTO");
        return mode != nullptr && std::string_view(mode) == "1";
    }();

    void Record(std::string_view entry, std::vector<Arg> args) {
        std::lock_guard lock(mutex_);
        // Older images are trimmed before the new call is added, so the new one keeps its pixels.
        if (entry == "SetImageData") {
            ForgetOlderPixels();
        }
        calls_.push_back({std::string(entry), std::move(args), ThreadName()});
    }

    // Looks for a result by key, then in the queue, then falls back to 0. With the queue {1, 0}
    // the calls get 1, 0, 0 and so on; a keyed match takes nothing from the queue.
    int Result(std::string_view entry, std::optional<long> key) {
        std::lock_guard lock(mutex_);
        const auto script = scripts_.find(entry);
        if (script == scripts_.end()) {
            return 0;
        }
        if (key) {
            if (const auto keyed = script->second.keyed.find(*key); keyed != script->second.keyed.end()) {
                return keyed->second;
            }
        }
        std::deque<int>& results = script->second.results;
        if (results.empty()) {
            return 0;
        }
        const int result = results.front();
        if (results.size() > 1) {
            results.pop_front();
        }
        return result;
    }

    // Returns a copy, so the write into the caller's memory happens without the lock.
    std::optional<Bytes> Out(std::string_view entry, size_t arg) {
        std::lock_guard lock(mutex_);
        const auto script = scripts_.find(entry);
        if (script == scripts_.end()) {
            return std::nullopt;
        }
        const auto out = script->second.outs.find(arg);
        return out != script->second.outs.end() ? std::optional<Bytes>(out->second) : std::nullopt;
    }

    // ---- Control ----

    int CallCount(const char* entry) {
        std::lock_guard lock(mutex_);
        if (entry == nullptr) {
            return static_cast<int>(calls_.size());
        }
        return static_cast<int>(std::ranges::count(calls_, std::string_view(entry), &Call::entry));
    }

    // The index counts only calls of the named entry, since seen advances only after the name
    // matches. The reader runs under the lock and must not call back into Fake, whose mutex is not
    // recursive.
    template <class Read>
    int WithCall(const char* entry, int index, Read&& read) {
        std::lock_guard lock(mutex_);
        int seen = 0;
        for (const Call& call : calls_) {
            if (entry != nullptr && call.entry == entry && seen++ == index) {
                return read(call);
            }
        }
        return -1;
    }

    template <class Read>
    int WithCallAt(int index, Read&& read) {
        std::lock_guard lock(mutex_);
        return index >= 0 && static_cast<size_t>(index) < calls_.size() ? read(calls_[static_cast<size_t>(index)]) : -1;
    }

    void ClearCalls() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

    // Creates an empty script for a name not seen before, which answers 0 just as having none
    // does. A misspelt entry is therefore accepted silently.
    template <class Change>
    void ChangeScript(const char* entry, Change&& change) {
        std::lock_guard lock(mutex_);
        change(scripts_[entry]);
    }

    // The header is copied out rather than cast, so the message needs no particular alignment. The
    // payload length comes from the header and must match what follows it.
    void RecordArrival(const void* message) {
        tagPostboxMsgHeader header{};
        std::memcpy(&header, message, sizeof header);
        const auto* payload = static_cast<const unsigned char*>(message) + sizeof header;
        std::lock_guard lock(mutex_);
        arrivals_.push_back({header.usMsgType, Bytes(payload, payload + header.usPayloadLen)});
    }

    int ArrivalCount() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(arrivals_.size());
    }

    template <class Read>
    int WithArrival(int index, Read&& read) {
        std::lock_guard lock(mutex_);
        return index >= 0 && static_cast<size_t>(index) < arrivals_.size() ? read(arrivals_[static_cast<size_t>(index)])
                                                                           : -1;
    }

    AutoAnswers answers;

private:
    Fake() = default;

    // Pixels are kept for the latest image only.
    void ForgetOlderPixels() {
        for (Call& call : calls_) {
            // The size check skips calls already trimmed, and the check before it skips null
            // images.
            if (call.entry == "SetImageData" && call.args[0] && call.args[0]->size() > sizeof(ImageData_t)) {
                call.args[0]->resize(sizeof(ImageData_t));
            }
        }
    }

    std::mutex mutex_;
    std::vector<Call> calls_;
    // std::less<> allows a lookup by string_view without building a string.
    std::map<std::string, Script, std::less<>> scripts_;
    std::vector<Arrival> arrivals_;
};

// ---- What some entries do besides answering ----

void CreateRing() {
    // The lambda captures nothing, so it can serve as a plain function pointer and finds the
    // recorder through Get.
    createSpscQueue(POSTBOX_ID_VC, POSTBOX_ID_PHG, [](void* message) { Fake::Get().RecordArrival(message); });
}

void AnswerFusion(const FusionData_tag* data) {
    if (data == nullptr) {
        return;
    }
    TiltStat_tag stat{};
    stat.valid = 1;
    stat.time_ms = data->tow_ms;
    std::copy(std::begin(data->pos), std::end(data->pos), stat.ecef);
    std::fill(std::begin(stat.std_dev), std::end(stat.std_dev), 0.01f);
    // The status is held by value because the caller's packet may be gone when the worker runs.
    // The callback is loaded only then, so one cleared in the meantime is not called.
    Fake::Get().answers.Post([stat]() mutable {
        if (PhgTiltStatCB callback = Slot<PhgTiltStatCB>().load()) {
            callback(&stat);
        }
    });
}

void AnswerCalibration(const double*, unsigned, PhgCalibProgressCB callback) {
    if (callback == nullptr) {
        return;
    }
    // Both answers are one job, so Close either drops the pair or waits until both are given. Code
    // 1 carries an int of percent, code 0 three doubles, 24 bytes.
    Fake::Get().answers.Post([callback] {
        int percent = 50;
        callback(1, reinterpret_cast<char*>(&percent), sizeof percent);
        double angles[3] = {0.01, -0.02, 0.03};
        callback(0, reinterpret_cast<char*>(angles), sizeof angles);
    });
}

// The name is tested at compile time, so the arguments need to fit a helper's parameters only for
// the entry that uses it. Init and Destroy act in both modes.
template <EntryName E, class... A>
void Act(bool automatic, A... args) {
    if constexpr (E.view() == "PostboxInit") {
        CreateRing();
    } else if constexpr (E.view() == "SetFusionData") {
        if (automatic) {
            AnswerFusion(args...);
        }
    } else if constexpr (E.view() == "CalibStart") {
        if (automatic) {
            AnswerCalibration(args...);
        }
    } else if constexpr (E.view() == "Init") {
        Fake::Get().answers.Open();
    } else if constexpr (E.view() == "Destroy") {
        Fake::Get().answers.Close();
    }
}

template <EntryName E, size_t I, class T>
void WriteOut(Fake& fake, T value) {
    if constexpr (std::is_pointer_v<T> && !kIsCallback<T> && !std::is_const_v<std::remove_pointer_t<T>>) {
        if (value == nullptr) {
            return;
        }
        if (const std::optional<Bytes> out = fake.Out(E.view(), I)) {
            // The size of a double or char buffer is unknown, so all scripted bytes are written
            // and the caller's buffer must hold them. For other types the write is cut to the size
            // of one object.
            const size_t room = kIsOutputBuffer<T> ? out->size() : sizeof *value;
            std::memcpy(value, out->data(), std::min(out->size(), room));
        }
    }
}

template <EntryName E, class... A, size_t... I>
void RecordAndWrite(Fake& fake, std::index_sequence<I...>, A... args) {
    // In automatic mode nothing is recorded, so memory does not grow with the calls; scripted out
    // values and results still apply.
    if (!fake.automatic) {
        // Capturing comes before WriteOut, or an in-out argument would be recorded with the
        // scripted value in place of the caller's.
        fake.Record(E.view(), {Capture<E, I>(args)...});
    }
    (WriteOut<E, I>(fake, args), ...);
}

// The body of every entry.
template <EntryName E, class R, class... A>
R Enter(A... args) {
    // Callbacks are remembered before Act may post an answer that looks them up.
    Fake& fake = Fake::Get();
    (Remember(args), ...);
    RecordAndWrite<E>(fake, std::index_sequence_for<A...>{}, args...);
    Act<E>(fake.automatic, args...);
    if constexpr (!std::is_void_v<R>) {
        return fake.Result(E.view(), FirstNumber(args...));
    }
}

// Returns the full size even when the copy is cut or out is null, so a caller can ask for the size
// first and fetch the bytes after.
int CopyOut(const Bytes& bytes, void* out, int room) {
    if (out != nullptr && room > 0) {
        std::memcpy(out, bytes.data(), std::min(bytes.size(), static_cast<size_t>(room)));
    }
    return static_cast<int>(bytes.size());
}

// One byte of room is kept for the terminator: "Reset" with room for 5 arrives as "Rese", while
// the return value is still 5.
int CopyText(const std::string& text, char* out, int room) {
    if (out != nullptr && room > 0) {
        const size_t length = std::min(text.size(), static_cast<size_t>(room) - 1);
        std::memcpy(out, text.data(), length);
        out[length] = '\0';
    }
    return static_cast<int>(text.size());
}

}  // namespace

}  // namespace phgfake

extern "C" {

// params and args come with their own parentheses, so the one completes the signature and the
// other the call. The stringized name becomes the EntryName that selects the entry's special
// cases.
#define PHG_FAKE_ENTRY(name, result, params, args, lookup, wrapper) \
    result PhgLib##name params { return phgfake::Enter<#name, result> args; }
PHG_LIB_ENTRIES(PHG_FAKE_ENTRY)
#undef PHG_FAKE_ENTRY

#define PHG_FAKE_FIRE_DEFINE(kind, type, params, args)                     \
    int PhgFakeFire##kind params {                                         \
        const type callback = phgfake::Slot<type>().load();                \
        return callback != nullptr ? callback args : PHG_FAKE_NO_CALLBACK; \
    }
PHG_FAKE_CALLBACKS(PHG_FAKE_FIRE_DEFINE)
#undef PHG_FAKE_FIRE_DEFINE

int PhgFakeCallCount(const char* entry) { return phgfake::Fake::Get().CallCount(entry); }

int PhgFakeCallName(int index, char* name, int room) {
    return phgfake::Fake::Get().WithCallAt(
        index, [&](const phgfake::Call& call) { return phgfake::CopyText(call.entry, name, room); });
}

// Returns -1 for a call or argument that does not exist, PHG_FAKE_NULL_ARG for a null pointer, and
// otherwise the recorded size, which is 0 for an output buffer.
int PhgFakeCallArg(const char* entry, int call, int arg, void* out, int room) {
    return phgfake::Fake::Get().WithCall(entry, call, [&](const phgfake::Call& found) {
        if (arg < 0 || static_cast<size_t>(arg) >= found.args.size()) {
            return -1;
        }
        const phgfake::Arg& bytes = found.args[static_cast<size_t>(arg)];
        return bytes ? phgfake::CopyOut(*bytes, out, room) : PHG_FAKE_NULL_ARG;
    });
}

int PhgFakeCallThread(const char* entry, int call, char* name, int room) {
    return phgfake::Fake::Get().WithCall(
        entry, call, [&](const phgfake::Call& found) { return phgfake::CopyText(found.thread, name, room); });
}

void PhgFakeClearCalls(void) { phgfake::Fake::Get().ClearCalls(); }

// Replaces the queue and leaves keyed results alone. A count of 0 or less empties it, and the
// entry then answers 0 where no key matches.
void PhgFakeSetResults(const char* entry, const int* results, int count) {
    phgfake::Fake::Get().ChangeScript(
        entry, [&](phgfake::Script& script) { script.results.assign(results, results + std::max(count, 0)); });
}

void PhgFakeSetResultFor(const char* entry, long key, int result) {
    phgfake::Fake::Get().ChangeScript(entry, [&](phgfake::Script& script) { script.keyed[key] = result; });
}

// A length of 0 or less removes the script, so the entry leaves the caller's memory untouched
// again.
void PhgFakeSetOut(const char* entry, int arg, const void* bytes, int length) {
    phgfake::Fake::Get().ChangeScript(entry, [&](phgfake::Script& script) {
        if (length <= 0) {
            script.outs.erase(static_cast<size_t>(arg));
            return;
        }
        const auto* first = static_cast<const unsigned char*>(bytes);
        script.outs[static_cast<size_t>(arg)] = phgfake::Bytes(first, first + length);
    });
}

// Returns the total recorded so far, not just the messages this call delivered.
int PhgFakePostboxDrain(void) {
    dispatchMsg(POSTBOX_ID_PHG);
    return phgfake::Fake::Get().ArrivalCount();
}

int PhgFakePostboxArrival(int index, int* type, void* payload, int room) {
    return phgfake::Fake::Get().WithArrival(index, [&](const phgfake::Arrival& arrival) {
        if (type != nullptr) {
            *type = arrival.type;
        }
        return phgfake::CopyOut(arrival.payload, payload, room);
    });
}
}
