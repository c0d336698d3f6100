/*
 * Loads an ini file into an iniparser dictionary on construction, answers reads from that
 * dictionary and writes it back whole on a flush. A set changes memory alone and reaches the file
 * through Flush. Where no dictionary was loaded, the first accepted set creates an empty one.
 * After construction the mutex guards each use of the dictionary.
 */
#include "config/ini_config.h"

#include <iniparser.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/durable_file.h"
#include "taskkit/regular_file.h"

namespace {

constexpr mode_t kIniFileMode = 0644;
constexpr off_t kIniFileMax = 1 << 20;

struct DictionaryFree {
    void operator()(dictionary* d) const { iniparser_freedict(d); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryFree>;

// The dictionary as iniparser writes it to an ini file.
std::string IniText(const dictionary* d) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) {
        return {};
    }
    // The buffer and size are final only once the stream is closed, so the text is copied after
    // fclose; the buffer is then ours to free.
    iniparser_dump_ini(d, out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// What an ini line cannot hold and give back: a line end, a comment start
// or a quote (iniparser strips quotes and cuts at ';' and '#').
bool IniFits(std::string_view text, std::string_view alsoRefused) {
    return text.find_first_of(std::string("\r\n;#\"'").append(alsoRefused)) == std::string_view::npos;
}

}  // namespace

struct CConfig::State {
    std::string path;
    Dictionary settings;
};

CConfig::CConfig(const char* path) : state_(std::make_unique<State>()) {
    if (path != nullptr) {
        state_->path = path;
        // iniparser opens the path itself: only a regular file of an ini
        // file's size is handed over (a FIFO would hold it for good).
        const aht::RegularFile file = aht::RegularFile::Open(path);
        if (file && file.status().st_size <= kIniFileMax) {
            state_->settings.reset(iniparser_load(path));
        }
    }
}

CConfig::~CConfig() = default;

int CConfig::Flush() {
    std::lock_guard lock(mutex_);
    // With no dictionary there is nothing to write: this counts as success and leaves the file as
    // it is.
    if (!state_->settings) {
        return 0;
    }
    return rx::config::ReplaceFileDurably(state_->path, IniText(state_->settings.get()), kIniFileMode) ? 0 : -1;
}

bool CConfig::GetValue(const char* key, int& value) {
    std::lock_guard lock(mutex_);
    // The caller's value is also the default. A missing key with 5 passed in leaves 5 and gives
    // true; a stored 0 gives false.
    value = iniparser_getint(state_->settings.get(), key, value);
    return value != 0;
}

bool CConfig::GetValue(const char* key, double& value) {
    std::lock_guard lock(mutex_);
    value = iniparser_getdouble(state_->settings.get(), key, value);
    return value != 0;
}

bool CConfig::GetValue(const char* key, std::string& value) {
    std::lock_guard lock(mutex_);
    const char* text = key == nullptr ? nullptr : iniparser_getstring(state_->settings.get(), key, nullptr);
    if (text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

bool CConfig::SetValue(const char* key, const char* value) {
    return value != nullptr && SetValue(key, std::string(value));
}

bool CConfig::SetValue(const char* key, const std::string& value) {
    // A key may not hold '=', '[' or ']' either, since these shape the ini line and the section
    // header.
    if (key == nullptr || !IniFits(key, "=[]") || !IniFits(value, {})) {
        return false;
    }
    std::lock_guard lock(mutex_);
    if (!state_->settings) {
        state_->settings.reset(dictionary_new(0));
    }
    dictionary* settings = state_->settings.get();
    const std::string_view entry(key);
    const size_t colon = entry.find(':');
    if (colon != entry.npos) {
        const std::string section(entry.substr(0, colon));
        // iniparser keeps a section as an entry of its own without a value. For "net:port" the
        // entry "net" must exist, because the dump writes keys under the sections it finds.
        if (!iniparser_find_entry(settings, section.c_str()) &&
            iniparser_set(settings, section.c_str(), nullptr) != 0) {
            return false;
        }
    }
    return iniparser_set(settings, key, value.c_str()) == 0;
}
