#pragma once

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ranges>
#include <span>
#include <string>

// Small lookup tables of the drivers, walked by these functions, and the
// readers of their modems' replies.

// The first row the predicate holds for; null when there is none.
template <class Rows, class Predicate>
const std::ranges::range_value_t<Rows>* FirstRow(const Rows& rows, Predicate predicate) {
    const auto found = std::ranges::find_if(rows, predicate);
    return found == std::ranges::end(rows) ? nullptr : &*found;
}

// One valid pair of air baud rate and protocol.
struct ProtBaudPair {
    int baud;
    int protocol;
};

inline bool HasPair(std::span<const ProtBaudPair> pairs, int protocol, int baud) {
    return std::ranges::any_of(
        pairs, [&](const ProtBaudPair& pair) { return pair.baud == baud && pair.protocol == protocol; });
}

// Sustained air throughput (bytes/s) of one air baud rate and protocol.
struct SpeedRow {
    int baud;
    int protocol;
    int bytesPerSecond;
};

inline std::optional<int> FindSpeed(std::span<const SpeedRow> rows, int baud, int protocol) {
    const SpeedRow* row = FirstRow(rows, [&](const SpeedRow& r) { return r.baud == baud && r.protocol == protocol; });
    return row ? std::optional<int>(row->bytesPerSecond) : std::nullopt;
}

// A setting and the value the modem is sent for it.
struct ValueRow {
    int key;
    int value;
};

inline std::optional<int> FindValue(std::span<const ValueRow> rows, int key) {
    const ValueRow* row = FirstRow(rows, [key](const ValueRow& r) { return r.key == key; });
    return row ? std::optional<int>(row->value) : std::nullopt;
}

// The reverse: the setting a value stands for.
inline std::optional<int> FindKey(std::span<const ValueRow> rows, int value) {
    const ValueRow* row = FirstRow(rows, [value](const ValueRow& r) { return r.value == value; });
    return row ? std::optional<int>(row->key) : std::nullopt;
}

// The number a reply begins with by the scanf pattern; `fallback` without a
// reply or when it does not match.
inline double ScanDouble(const std::optional<std::string>& reply, const char* pattern, double fallback = 0.0) {
    double value = 0.0;
    return reply && std::sscanf(reply->c_str(), pattern, &value) == 1 ? value : fallback;
}

inline int ScanInt(const std::optional<std::string>& reply, const char* pattern, int fallback = 0) {
    int value = 0;
    return reply && std::sscanf(reply->c_str(), pattern, &value) == 1 ? value : fallback;
}

// A power reply of the Harxon modules: "H" 2, "M" 1, anything else 0.
inline int PowerLevelOfLetter(const std::optional<std::string>& reply) {
    const char first = reply && !reply->empty() ? reply->front() : '\0';
    return first == 'H' ? 2 : first == 'M' ? 1 : 0;
}
