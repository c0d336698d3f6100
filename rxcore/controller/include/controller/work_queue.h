#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

// The state a waiting command tells or asks for: its command id, the group
// of sub ids that tell that one state, the connection or link it is about,
// and the connection it came from (CMsg::Origin, 0 for a command made inside
// the program). A newer command of the same key supersedes one still
// waiting: the events of a link's earlier connection never take the place
// of its current one's.
struct WaitingKey {
    int cmdId;
    int group;
    int source;
    uint64_t origin;
    bool operator==(const WaitingKey&) const = default;
};

struct WaitingKeyHash {
    size_t operator()(const WaitingKey& key) const noexcept {
        const auto mix = [](size_t seed, uint64_t value) {
            return seed ^ (std::hash<uint64_t>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
        };
        const auto id = [](int value) { return static_cast<uint64_t>(static_cast<uint32_t>(value)); };
        return mix(mix(mix(std::hash<uint64_t>{}(id(key.cmdId)), id(key.group)), id(key.source)), key.origin);
    }
};

// The entries waiting for one worker thread: commands (on the command
// thread's queue, the connections' command lines too) and data, each kind
// in a sequence of its own and taken together in the order they came. A
// take, a push and a discard each cost the same at any length.
//
// Bounded whatever fills it:
// - data: more than kDataLimit waiting when the worker looks are all
//   discarded and counted for the worker to tell; while the worker is busy
//   with an entry, a push applies the same bound, so a stalled worker
//   cannot make its data grow;
// - a command with a key (it tells a state, or asks for one) takes the
//   place of the one of its key that waits, so at most one waits per key
//   (for a link's connection events: per link and connection, and a link
//   opens its connections at the pace of its commands and supervision);
// - other commands are bounded by what posts them (the router's rules).
//
// Not locked itself: whoever touches it holds its mutex.
template <class Item>
class WorkQueue {
public:
    using Entry = std::shared_ptr<Item>;
    // The data waiting with the count of commands that came before it.
    struct DataEntry {
        uint64_t commandsBefore;
        Entry entry;
    };
    using Discarded = std::deque<DataEntry>;

    static constexpr size_t kDataLimit = 200;

    // The commands in the order they came. The command lines' flow appends
    // to it directly, and drops a closed connection's lines from it; the
    // command thread's queue, where it does, holds no data (whose order
    // counts the commands before it).
    std::deque<Entry> items;
    std::mutex mutex;
    std::condition_variable cond;  // time-outs on the monotonic clock

    // Runs `change` (a push, or held lines moved into `items`) under the
    // lock and wakes the worker only when the change gave it work: it waits
    // only while the queue is empty, so a queue that held entries already
    // has a wake-up on its way or a worker yet to look. A producer posting a
    // run of entries faster than the worker takes them wakes it once, not
    // once an entry. `change`'s result is returned, to be released outside
    // the lock.
    template <class Change>
    auto Update(Change change) {
        std::unique_lock lock(mutex);
        const bool idle = Empty();
        auto result = change();
        const bool gaveWork = idle && !Empty();
        lock.unlock();
        if (gaveWork) {
            cond.notify_one();
        }
        return result;
    }

    // Appends the command, or puts it in the place of the waiting one of its
    // key: what it replaced (null when nothing), to be released outside the
    // lock.
    Entry Push(Entry command, const std::optional<WaitingKey>& key) {
        if (key) {
            if (const auto waiting = _newest.find(*key); waiting != _newest.end()) {
                return std::exchange(waiting->second, std::move(command));
            }
            _keyOf.emplace(command.get(), *key);
            _newest.emplace(*key, command);
        }
        items.push_back(std::move(command));
        return nullptr;
    }

    // Appends the data: what the bound discarded, to be released outside
    // the lock.
    Discarded PushData(Entry data) {
        _data.push_back({_taken + items.size(), std::move(data)});
        return _busy ? Bound() : Discarded();
    }

    // The worker's look: applies the bound to the data (the discarded batch
    // goes to `discarded`, for release outside the lock) and takes the next
    // entry in arrival order; null when none waits. The worker counts as
    // busy until its next look.
    Entry Take(Discarded& discarded) {
        discarded = Bound();
        Entry next = TakeFront();
        _busy = next != nullptr;
        return next;
    }

    // The next entry in arrival order, without the bound; null when none.
    Entry TakeFront() {
        if (!_data.empty() && (items.empty() || _data.front().commandsBefore <= _taken)) {
            Entry next = std::move(_data.front().entry);
            _data.pop_front();
            return next;
        }
        if (items.empty()) {
            return nullptr;
        }
        Entry next = std::move(items.front());
        items.pop_front();
        ++_taken;
        if (const auto key = _keyOf.find(next.get()); key != _keyOf.end()) {
            const auto newest = _newest.find(key->second);
            next = std::move(newest->second);
            _newest.erase(newest);
            _keyOf.erase(key);
        }
        return next;
    }

    // The data discarded since the last call.
    long long TakeDiscardedCount() { return std::exchange(_discarded, 0); }

    size_t Size() const { return items.size() + _data.size(); }
    bool Empty() const { return items.empty() && _data.empty(); }

    // Every waiting entry, in the order they would be taken.
    std::vector<Entry> Snapshot() const {
        std::vector<Entry> all;
        all.reserve(Size());
        auto data = _data.begin();
        for (size_t i = 0; i < items.size(); ++i) {
            for (; data != _data.end() && data->commandsBefore <= _taken + i; ++data) {
                all.push_back(data->entry);
            }
            const auto key = _keyOf.find(items[i].get());
            all.push_back(key == _keyOf.end() ? items[i] : _newest.at(key->second));
        }
        for (; data != _data.end(); ++data) {
            all.push_back(data->entry);
        }
        return all;
    }

    // Forgets everything waiting.
    void Clear() {
        _taken += items.size();
        items.clear();
        _data.clear();
        _newest.clear();
        _keyOf.clear();
    }

private:
    Discarded Bound() {
        Discarded gone;
        if (_data.size() > kDataLimit) {
            _discarded += static_cast<long long>(_data.size());
            gone.swap(_data);
        }
        return gone;
    }

    Discarded _data;
    uint64_t _taken = 0;  // commands taken so far
    // A keyed command waits in `items` as the first one of its key that
    // came; the newest of the key is kept beside it and taken in its place.
    // Kept by the entry itself, not by its position, as a closed
    // connection's command lines may leave `items` from anywhere.
    std::unordered_map<WaitingKey, Entry, WaitingKeyHash> _newest;
    std::unordered_map<const Item*, WaitingKey> _keyOf;
    long long _discarded = 0;
    bool _busy = false;  // the worker took an entry and has not looked again since
};
