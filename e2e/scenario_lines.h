#pragma once

// Reading a field book's answers where reports the receiver sends on its
// own (the tilt state after the login, battery, recording) may come
// between.

#include <chrono>
#include <string>

#include "testkit/fieldbook_client.h"

namespace e2e {

// The next acknowledgement's line, the reports before it dropped;
// "(nothing)" when none came.
inline std::string NextAck(testkit::FieldBookClient& client,
                           std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto item = client.NextWhere(
        [](const testkit::FieldBookItem& next) { return next.kind == testkit::FieldBookItem::Kind::kAck; }, timeout);
    return item ? item->Line() : "(nothing)";
}

// The next report whose line begins with the prefix, its checksum checked;
// "(nothing)" when none came.
inline std::string NextReport(testkit::FieldBookClient& client, const std::string& prefix,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto item = client.NextWhere(
        [&](const testkit::FieldBookItem& next) {
            return next.kind == testkit::FieldBookItem::Kind::kReport && next.Line().starts_with(prefix);
        },
        timeout);
    if (!item) {
        return "(nothing)";
    }
    if (!item->checked) {
        return "(bad checksum) " + item->bytes;
    }
    return item->Line().substr(0, item->Line().find('*'));
}

}  // namespace e2e
