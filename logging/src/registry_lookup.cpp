#include "registry_lookup.h"

#include <atomic>
#include <spdlog/spdlog.h>

namespace tracelog {

namespace {

std::atomic<unsigned long> g_registryGeneration{0};

// spdlog makes its registry on first use, and at exit objects go in the
// reverse order of their making: made as this library loads, the registry
// outlives every process-wide object made on first use later that logs at
// its end (the event monitor's thread logs its exit after main).
[[maybe_unused]] const bool g_registryMadeFirst = (spdlog::details::registry::instance(), true);

// A registry look-up takes the registry's mutex and hashes the name. Each
// thread keeps its last answer and asks again only when the registry changed
// since, which keeps a log call close to the cost of calling spdlog directly.
//
// A thread's cache goes with the thread's other thread-local objects, which
// at process exit is before the static objects: a static object that logs
// from its destructor then asks the registry itself.
thread_local bool t_cacheGone = false;

struct CachedLookup {
    ~CachedLookup() { t_cacheGone = true; }
    unsigned long generation = ~0ul;
    std::string name;
    std::weak_ptr<spdlog::logger> logger;
};

}  // namespace

std::shared_ptr<spdlog::logger> FindLogger(const std::string& name) {
    if (name.empty()) {
        return nullptr;
    }
    if (t_cacheGone) {
        return spdlog::get(name);
    }
    thread_local CachedLookup cache;
    const unsigned long generation = g_registryGeneration.load(std::memory_order_acquire);
    if (cache.generation != generation || cache.name != name) {
        cache.logger = spdlog::get(name);
        cache.name = name;
        cache.generation = generation;
    }
    return cache.logger.lock();
}

void RegistryChanged() { g_registryGeneration.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace tracelog
