#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <type_traits>

// A text member of the configuration cache. The controller, the command
// handlers and the front panel read and write these members from their own
// threads, so every access copies the text under the member's own lock.
class CfgText {
public:
    using value_type = std::string;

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

// The cache member of a key of the given cache type. Members are read and
// written from several threads without the configuration lock: a number is
// an atomic of its type, which reads and assigns as the plain type does
// (cfg->WORK_MODE, cfg->WORK_MODE = 2); text is a CfgText.
template <class Type>
using CfgMemberOf = std::conditional_t<std::is_same_v<Type, CfgText>, CfgText, std::atomic<Type>>;

// The type a key's value is given and read as: text for CfgText, else the
// cache type itself.
template <class Type>
using CfgArgOf = std::conditional_t<std::is_same_v<Type, CfgText>, std::string, Type>;

// Gives a cache member a value of its key's type.
inline void SetCached(CfgText& member, const std::string& value) { member.Set(value); }
template <class Number>
void SetCached(std::atomic<Number>& member, std::type_identity_t<Number> value) {
    member = value;
}
