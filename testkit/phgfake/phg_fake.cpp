/*
 * Turns typed C++ calls into calls of the plug-in's C control entries, which are looked up by name
 * in the opened library each time one is used. The handle is the only state kept here: recorded
 * calls, scripts and arrivals live in the plug-in, so two objects on the same file see the same
 * ones. Variable-length data is fetched in two steps, first its length with no room, then the
 * bytes.
 */
#include "testkit/phg_fake.h"

#include <dlfcn.h>

#include <stdexcept>

namespace testkit {

namespace {

constexpr int kNameRoom = 256;

}  // namespace

// RTLD_NOW resolves the plug-in's undefined functions at once, so a missing one fails here with
// dlerror's text and not in the middle of a test. After the throw no destructor runs, so dlclose
// never gets a null handle.
PhgFake::PhgFake(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW)) {
    if (handle_ == nullptr) {
        throw std::runtime_error("cannot open the plug-in " + path + ": " + dlerror());
    }
}

// Drops only this object's reference; the library stays loaded while another dlopen of it is still
// open.
PhgFake::~PhgFake() { dlclose(handle_); }

template <class Function>
Function* PhgFake::Entry(const char* name) const {
    auto* entry = reinterpret_cast<Function*>(dlsym(handle_, name));
    if (entry == nullptr) {
        throw std::runtime_error(std::string("the plug-in lacks ") + name);
    }
    return entry;
}

// The header's declaration gives the type and its spelling the symbol, which extern "C" leaves
// unmangled. decltype does not evaluate the name, so nothing here links against the plug-in.
#define PHG_FAKE_ENTRY(name) Entry<decltype(name)>(#name)

int PhgFake::Calls(const std::string& entry) const { return PHG_FAKE_ENTRY(PhgFakeCallCount)(entry.c_str()); }

int PhgFake::Calls() const { return PHG_FAKE_ENTRY(PhgFakeCallCount)(nullptr); }

std::vector<std::string> PhgFake::CallOrder() const {
    std::vector<std::string> order;
    char name[kNameRoom];
    for (int index = 0; PHG_FAKE_ENTRY(PhgFakeCallName)(index, name, sizeof name) >= 0; ++index) {
        order.emplace_back(name);
    }
    return order;
}

std::optional<PhgFake::Bytes> PhgFake::Arg(const std::string& entry, int call, int arg) const {
    auto* read = PHG_FAKE_ENTRY(PhgFakeCallArg);
    const int length = read(entry.c_str(), call, arg, nullptr, 0);
    // Covers both -1 and PHG_FAKE_NULL_ARG; length 0 passes on and yields empty bytes, not
    // nullopt.
    if (length < 0) {
        return std::nullopt;
    }
    Bytes bytes(static_cast<size_t>(length));
    read(entry.c_str(), call, arg, bytes.data(), length);
    return bytes;
}

std::string PhgFake::ArgText(const std::string& entry, int call, int arg) const {
    const std::optional<Bytes> bytes = Arg(entry, call, arg);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::string PhgFake::Thread(const std::string& entry, int call) const {
    char name[kNameRoom] = {};
    return PHG_FAKE_ENTRY(PhgFakeCallThread)(entry.c_str(), call, name, sizeof name) >= 0 ? name : "";
}

void PhgFake::ClearCalls() { PHG_FAKE_ENTRY(PhgFakeClearCalls)(); }

void PhgFake::SetResults(const std::string& entry, const std::vector<int>& results) {
    PHG_FAKE_ENTRY(PhgFakeSetResults)(entry.c_str(), results.data(), static_cast<int>(results.size()));
}

void PhgFake::SetResultFor(const std::string& entry, long key, int result) {
    PHG_FAKE_ENTRY(PhgFakeSetResultFor)(entry.c_str(), key, result);
}

void PhgFake::SetOut(const std::string& entry, int arg, const void* bytes, size_t length) {
    PHG_FAKE_ENTRY(PhgFakeSetOut)(entry.c_str(), arg, bytes, static_cast<int>(length));
}

// The pasting comes before PHG_FAKE_ENTRY expands, so kind TiltStat looks up
// "PhgFakeFireTiltStat".
#define PHG_FAKE_FIRE_METHOD(kind, type, params, args) \
    int PhgFake::Fire##kind params const { return PHG_FAKE_ENTRY(PhgFakeFire##kind) args; }
PHG_FAKE_CALLBACKS(PHG_FAKE_FIRE_METHOD)
#undef PHG_FAKE_FIRE_METHOD

std::vector<PhgFake::Arrival> PhgFake::Postbox() const {
    // Draining comes first, since its return value bounds the indexes read below.
    const int count = PHG_FAKE_ENTRY(PhgFakePostboxDrain)();
    auto* read = PHG_FAKE_ENTRY(PhgFakePostboxArrival);
    std::vector<Arrival> arrivals;
    for (int index = 0; index < count; ++index) {
        Arrival arrival{0, {}};
        const int length = read(index, &arrival.type, nullptr, 0);
        arrival.payload.resize(static_cast<size_t>(std::max(length, 0)));
        read(index, &arrival.type, arrival.payload.data(), length);
        arrivals.push_back(std::move(arrival));
    }
    return arrivals;
}

}  // namespace testkit
