/*
 * Turns project records into JSON text and back with cJSON. For CProjInfo the table kFields ties
 * each key to a write and a read function; Serialize walks it in file order, Parse through
 * kReadOrder. Serialize builds its tree in m_json, which stays until the next NewTree or Free,
 * while Parse uses a local tree that goes when it returns. Writing is all or nothing, but reading
 * is lenient: a key that is absent or of the wrong type leaves its field as it was.
 */
#include "project/proj_info.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>

#include "common/vc_log.h"

namespace vc {

namespace {

// ---- How a field of CProjInfo travels to and from its JSON value ----

template <auto Member>
bool WriteText(cJSON* object, const char* key, const CProjInfo& info) {
    return cJSON_AddStringToObject(object, key, (info.*Member).c_str()) != nullptr;
}

template <auto Member>
bool WriteNumber(cJSON* object, const char* key, const CProjInfo& info) {
    // JSON numbers are doubles here, so a 64-bit integer is exact only up to 2^53:
    // 9007199254740993 is written as 9007199254740992.
    return cJSON_AddNumberToObject(object, key, static_cast<double>(info.*Member)) != nullptr;
}

template <auto Member>
bool ReadText(const cJSON* item, CProjInfo& info) {
    if (!cJSON_IsString(item)) {
        return false;
    }
    info.*Member = item->valuestring;
    return true;
}

// The store's byte counter: the number rounded up, held within u64.
uint64_t CeilToU64(double value) {
    const double whole = std::ceil(value);
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // values; 0.2 has already been rounded up to 1.
    if (!(whole > 0)) {
        return 0;
    }
    constexpr double kBeyondU64 = 18446744073709551616.0;  // 2^64
    // Casting a double of 2^64 or more to uint64_t is undefined, so such values become the maximum
    // instead.
    return whole >= kBeyondU64 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(whole);
}

// Numbers by the field's type: doubles as they are, f32 rounded, u64 rounded
// up, the other integers from cJSON's int value (u16 keeps its low bits).
template <auto Member>
bool ReadNumber(const cJSON* item, CProjInfo& info) {
    if (!cJSON_IsNumber(item)) {
        return false;
    }
    auto& field = info.*Member;
    using Field = std::remove_reference_t<decltype(field)>;
    if constexpr (std::is_floating_point_v<Field>) {
        field = static_cast<Field>(item->valuedouble);
    } else if constexpr (std::is_same_v<Field, uint64_t>) {
        field = CeilToU64(item->valuedouble);
    } else {
        // valueint has lost any fraction and is held within int's limits, so 2.9 gives 2 and
        // 3000000000 gives 2147483647. The cast then narrows it: 65541 in a u16 field becomes 5.
        field = static_cast<Field>(item->valueint);
    }
    return true;
}

struct FieldRule {
    const char* key;
    const char* missing;  // logged when the key is missing; null: not logged
    bool (*write)(cJSON* object, const char* key, const CProjInfo& info);
    bool (*read)(const cJSON* item, CProjInfo& info);
};

// The member's name is also the JSON key, so renaming a member of CProjInfo changes the file
// format, and files written before would no longer fill that field.
#define PROJ_TEXT(name, missing) \
    { #name, missing, &WriteText < &CProjInfo::name>, &ReadText < &CProjInfo::name> }
#define PROJ_NUMBER(name, missing) \
    { #name, missing, &WriteNumber < &CProjInfo::name>, &ReadNumber < &CProjInfo::name> }

// proj.inf's keys in the order they are written.
constexpr FieldRule kFields[] = {
    PROJ_TEXT(alias, "cjson parse error: no alias item"),
    PROJ_NUMBER(quality, "cjson parse error: no quality item"),
    PROJ_NUMBER(starttime, "cjson parse error: no starttime item"),
    PROJ_NUMBER(stoptime, "cjson parse error: no stoptime item"),
    PROJ_NUMBER(lastopentime, nullptr),
    PROJ_NUMBER(imgnum, "cjson parse error: no imgnum item"),
    PROJ_NUMBER(storesize, "cjson parse error: no storesize item"),
    PROJ_TEXT(logname, "cjson parse error: no logname item"),
    PROJ_NUMBER(roverlink, "cjson parse error: no roverlink item"),
    PROJ_NUMBER(vrson, "cjson parse error: no vrson item"),
    PROJ_NUMBER(baseX, "cjson parse error: on baseX item"),
    PROJ_NUMBER(baseY, "cjson parse error: on baseY item"),
    PROJ_NUMBER(baseZ, "cjson parse error: on baseZ item"),
    PROJ_NUMBER(baseAntType, "cjson parse error: on baseAntType item"),
    PROJ_NUMBER(baseAntHeight, "cjson parse error: on baseAntHeight item"),
    PROJ_NUMBER(baseAntPco1, "cjson parse error: on baseAntPco1 item"),
    PROJ_NUMBER(baseAntPco2, "cjson parse error: on baseAntPco2 item"),
    PROJ_NUMBER(baseAntPco3, "cjson parse error: on baseAntPco3 item"),
};

#undef PROJ_TEXT
#undef PROJ_NUMBER

// A key that is not in the table gives std::size(kFields), one past the last index, which the
// assert on kReadOrder turns into a build error.
constexpr size_t IndexOfKey(std::string_view key) {
    size_t index = 0;
    while (index < std::size(kFields) && key != kFields[index].key) {
        ++index;
    }
    return index;
}

// The order Parse looks the keys up in (and logs missing ones), as indices
// into kFields.
constexpr auto kReadOrder = [] {
    constexpr std::string_view keys[] = {
        "alias",     "quality",     "stoptime",      "lastopentime", "starttime",   "imgnum",
        "storesize", "logname",     "roverlink",     "vrson",        "baseX",       "baseY",
        "baseZ",     "baseAntType", "baseAntHeight", "baseAntPco1",  "baseAntPco2", "baseAntPco3",
    };
    // Worked out at compile time; the list above starts with the indices 0, 1, 3, 4, 2, as
    // stoptime and lastopentime are read before starttime.
    std::array<size_t, std::size(keys)> order{};
    for (size_t i = 0; i < order.size(); ++i) {
        order[i] = IndexOfKey(keys[i]);
    }
    return order;
}();
static_assert(kReadOrder.size() == std::size(kFields));
// With equal sizes and known keys, each field is read provided that no key is listed twice; a
// repeated one would pass both asserts and leave another field unread.
static_assert(std::ranges::all_of(kReadOrder, [](size_t index) { return index < std::size(kFields); }),
              "every key read is a key of proj.inf");

// Owns a parsed tree for the length of one Parse call. root is null for null text as well as for
// malformed JSON, and pointers from Item die with the tree.
struct ParsedTree {
    explicit ParsedTree(const char* text) : root(text == nullptr ? nullptr : cJSON_Parse(text)) {}
    ~ParsedTree() { cJSON_Delete(root); }
    ParsedTree(const ParsedTree&) = delete;
    ParsedTree& operator=(const ParsedTree&) = delete;

    const cJSON* Item(const char* key) const { return cJSON_GetObjectItemCaseSensitive(root, key); }

    cJSON* root;
};

}  // namespace

// ---- CProjInterface ----

void CProjInterface::TreeDeleter::operator()(cJSON* tree) const { cJSON_Delete(tree); }

CProjInterface::CProjInterface() = default;
CProjInterface::~CProjInterface() = default;
// Copying leaves the JSON tree out: a new copy starts without one, and an assigned object keeps
// its own, so no tree gets two owners.
CProjInterface::CProjInterface(const CProjInterface&) {}
CProjInterface& CProjInterface::operator=(const CProjInterface&) { return *this; }

void CProjInterface::Free() { m_json.reset(); }

cJSON* CProjInterface::NewTree() {
    // This frees the tree of the previous call, so pointers into it become invalid. The returned
    // pointer is still owned by m_json and must not be deleted.
    m_json.reset(cJSON_CreateObject());
    if (!m_json) {
        VC_LOGE("create json null");
    }
    return m_json.get();
}

std::optional<std::string> CProjInterface::PrintTree() const {
    // cJSON allocates the text, so it goes back through cJSON_free once it has been copied into
    // the string.
    std::unique_ptr<char, decltype(&cJSON_free)> text(cJSON_Print(m_json.get()), cJSON_free);
    if (!text) {
        return std::nullopt;
    }
    return std::string(text.get());
}

// ---- CProjManagerInfo ----

std::optional<std::string> CProjManagerInfo::Serialize() {
    cJSON* object = NewTree();
    if (object == nullptr || cJSON_AddStringToObject(object, "uuid", uuid.c_str()) == nullptr) {
        return std::nullopt;
    }
    return PrintTree();
}

bool CProjManagerInfo::Parse(const char* text) {
    const ParsedTree tree(text);
    if (tree.root == nullptr) {
        VC_LOGE("cjson parse error");
        return false;
    }
    const cJSON* item = tree.Item("uuid");
    if (cJSON_IsString(item)) {
        uuid = item->valuestring;
    } else {
        // A missing uuid is only logged: Parse still returns true and uuid keeps its earlier
        // value.
        VC_LOGE("cjson parse error: no uuid item");
    }
    return true;
}

// ---- CProjInfo ----

std::optional<std::string> CProjInfo::Serialize() {
    cJSON* object = NewTree();
    if (object == nullptr) {
        return std::nullopt;
    }
    for (const FieldRule& rule : kFields) {
        if (!rule.write(object, rule.key, *this)) {
            return std::nullopt;
        }
    }
    return PrintTree();
}

bool CProjInfo::Parse(const char* text) {
    const ParsedTree tree(text);
    if (tree.root == nullptr) {
        VC_LOGE("cjson parse error");
        return false;
    }
    for (const size_t index : kReadOrder) {
        const FieldRule& rule = kFields[index];
        // The read has to come first in the condition, or lastopentime, which has no log text,
        // would not be read. A value of the wrong type is logged as missing, and even {} ends in
        // true.
        if (!rule.read(tree.Item(rule.key), *this) && rule.missing != nullptr) {
            VC_LOGE("%s", rule.missing);
        }
    }
    return true;
}

}  // namespace vc
