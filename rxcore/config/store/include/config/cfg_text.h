#pragma once

#include <mutex>
#include <string>
#include <type_traits>

// A text member of the configuration cache. The controller, the command
// handlers and the front panel read and write these members from their own
// threads, so every access copies the text under the member's own lock.
class CfgText {
public:
    CfgText() = default;
    CfgText(const CfgText&) = delete;
    CfgText& operator=(const CfgText&) = delete;

    std::string Get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    void Set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

// The type a cache member is given and read as: text for CfgText, else the
// member's own type.
template <class Member>
using CfgArgOf = std::conditional_t<std::is_same_v<Member, CfgText>, std::string, Member>;
