/*
 * Reads settings from a main file or its mirror, and writes one text to both. Loading parses the
 * main file and opens the mirror only when the main file has no clean setting, falling back on
 * partial items when neither does. Saving renders the text once, checks its size, asks the
 * caller's hook, sets damaged files aside and then replaces mirror and main file in that order.
 * The damaged paths a load finds are the list a save takes and empties, and a text's mark is
 * computed the same way on both sides.
 */
#include "cfg_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "cfg_file_format.h"
#include "config/durable_file.h"
#include "logging/logger_helper.h"
#include "taskkit/comm_func.h"
#include "taskkit/regular_file.h"

namespace rx::config {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string MirrorOf(const std::string& mainPath) { return mainPath + ".bak"; }

struct CfgFileRead {
    ParsedCfg parsed;
    bool present = false;
    bool empty = true;
    bool usable = false;  // read cleanly, with at least one setting
    // Filled for a corrupt file too; LoadCfgFiles passes it on only from a usable one.
    std::string mark;
};

// A file of comments alone has items but no setting, so it doesn't count as usable and the mirror
// gets its turn.
bool HasSetting(const std::vector<CfgItem_t>& items) {
    return std::ranges::any_of(items, [](const CfgItem_t& item) { return !item.key.empty() && !item.value.empty(); });
}

CfgFileRead ReadCfgFile(const std::string& path) {
    const std::optional<std::string> text = aht::ReadRegularFile(path, kCfgFileMax);
    if (!text) {
        // This errno is the one the read left, so no other call may come between.
        if (errno != EINVAL && errno != EFBIG) {
            return {};  // missing, or not readable by this process
        }
        // A FIFO would hold start-up until something wrote to it, a device
        // may never end, a huge file would cost memory and minutes.
        RTK_LOGE("%s unreadable: %s", path.c_str(), std::strerror(errno));
        // Present, not empty and not usable: this mix puts the path on the unreadable list, so a
        // save renames the file before replacing it.
        return {{}, true, false, false, {}};
    }
    CfgFileRead read{ParseCfgText(*text), true, text->empty(), false, CfgTextMark(*text)};
    if (read.parsed.corrupt) {
        RTK_LOGE("configuration file corrupted.");
        RTK_LOGW("%s: %zu settings read before a byte from 0x80 up", path.c_str(), read.parsed.items.size());
        return read;
    }
    RTK_LOGD("Save Configuration buffer_full :%s, total size:%d, current size:%d", "true",
             static_cast<int>(text->size()), static_cast<int>(text->size()));
    read.usable = HasSetting(read.parsed.items);
    return read;
}

// Gives the file back the text it held, or removes it when it held none.
bool PutBack(const std::string& path, const std::optional<std::string>& text) {
    // A file already gone (ENOENT) counts as put back, since absence is the goal.
    const bool back = text ? ReplaceFileDurably(path, *text, kOwnerOnly) : ::unlink(path.c_str()) == 0 || errno == ENOENT;
    if (!back) {
        RTK_LOGE("%s holds settings that were not saved: %s", path.c_str(), std::strerror(errno));
    }
    return back;
}

}  // namespace

std::string CfgTextMark(std::string_view text) {
    constexpr uint32_t kPolynomial = 0xEDB88320;
    const uint32_t crc =
        CCommFunc::Crc32(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), kPolynomial);
    char mark[32];
    // A text of 5 bytes with CRC 0x1a2b gives "5-00001a2b". A 64-bit length needs at most 20
    // digits, so with the dash, 8 hex digits and NUL 30 of the 32 bytes suffice.
    std::snprintf(mark, sizeof mark, "%zu-%08x", text.size(), static_cast<unsigned>(crc));
    return mark;
}

CfgLoad LoadCfgFiles(const std::string& mainPath) {
    CfgFileRead main = ReadCfgFile(mainPath);
    const std::string mirrorPath = MirrorOf(mainPath);
    if (main.usable) {
        return {std::move(main.parsed.items), false, {}, std::move(main.mark)};
    }
    CfgFileRead mirror = ReadCfgFile(mirrorPath);
    CfgLoad load;
    for (const auto& [path, read] : {std::pair{mainPath, &main}, std::pair{mirrorPath, &mirror}}) {
        if (read->present && !read->empty && !read->usable) {
            load.unreadable.push_back(path);
        }
    }
    if (mirror.usable) {
        RTK_LOGW("%s missing, empty or unreadable: read its mirror", mainPath.c_str());
        load.items = std::move(mirror.parsed.items);
        load.mark = std::move(mirror.mark);
        return load;
    }
    // Reached only when neither file is usable. With both missing this stays false, so a first
    // start may still save.
    load.keepAtExit = main.present || mirror.present;
    if (load.keepAtExit) {
        RTK_LOGE("%s and its mirror hold no setting: neither is overwritten at exit", mainPath.c_str());
    }
    load.items = std::move(main.parsed.items.empty() ? mirror.parsed.items : main.parsed.items);
    return load;
}

bool SaveCfgFiles(const std::string& mainPath, const std::vector<CfgItem_t>& items,
                  std::vector<std::string>& unreadable, const BeforeCfgSave& before, std::string* mark) {
    const std::string text = RenderCfgText(items);
    // The start would refuse both files and run on the defaults: the files
    // as they are lose less.
    if (text.size() > kCfgFileMax) {
        RTK_LOGE("%s not saved: %zu bytes, more than the start reads", mainPath.c_str(), text.size());
        return false;
    }
    const std::string textMark = CfgTextMark(text);
    // Runs before any rename or write, so a refusal leaves both files and the unreadable list as
    // they were.
    if (before && !before(textMark)) {
        return false;
    }
    // Must come before the renames, which may move the mirror away, and before its replacement.
    const std::optional<std::string> oldMirror = aht::ReadRegularFile(MirrorOf(mainPath), kCfgFileMax);
    for (const std::string& path : unreadable) {
        const std::string kept = path + ".bad";
        if (::rename(path.c_str(), kept.c_str()) == 0) {
            RTK_LOGW("unreadable %s kept as %s", path.c_str(), kept.c_str());
        }
    }
    unreadable.clear();
    // Mirror first: a stop between the two writes leaves the main file's former text to load, or
    // the new mirror if the main file was just renamed.
    if (!ReplaceFileDurably(MirrorOf(mainPath), text, kOwnerOnly)) {
        return false;
    }
    if (!ReplaceFileDurably(mainPath, text, kOwnerOnly)) {
        PutBack(MirrorOf(mainPath), oldMirror);
        return false;
    }
    if (mark != nullptr) {
        *mark = textMark;
    }
    return true;
}

}  // namespace rx::config
