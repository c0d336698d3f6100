#include "cfg_files.h"

#include <fstream>
#include <optional>
#include <sstream>

#include "cfg_file_format.h"
#include "config/durable_file.h"
#include "logging/logger_helper.h"

namespace rx::config {
namespace {

constexpr mode_t kOwnerOnly = 0600;

std::string MirrorOf(const std::string& mainPath) { return mainPath + ".bak"; }

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return std::move(content).str();
}

struct CfgFileRead {
    ParsedCfg parsed;
    bool usable = false;  // present, not empty, not corrupt
};

CfgFileRead ReadCfgFile(const std::string& path) {
    const std::optional<std::string> text = ReadWholeFile(path);
    if (!text) {
        return {};
    }
    CfgFileRead read{ParseCfgText(*text)};
    if (read.parsed.corrupt) {
        RTK_LOGE("configuration file corrupted.");
        RTK_LOGW("%s: %zu settings read before a byte from 0x80 up", path.c_str(), read.parsed.items.size());
        return read;
    }
    RTK_LOGD("Save Configuration buffer_full :%s, total size:%d, current size:%d", "true",
             static_cast<int>(text->size()), static_cast<int>(text->size()));
    read.usable = !text->empty();
    return read;
}

}  // namespace

std::vector<CfgItem_t> LoadCfgFiles(const std::string& mainPath) {
    CfgFileRead main = ReadCfgFile(mainPath);
    if (main.usable) {
        return std::move(main.parsed.items);
    }
    CfgFileRead mirror = ReadCfgFile(MirrorOf(mainPath));
    if (mirror.usable) {
        RTK_LOGW("%s missing, empty or corrupt: read its mirror", mainPath.c_str());
        return std::move(mirror.parsed.items);
    }
    return std::move(main.parsed.items.empty() ? mirror.parsed.items : main.parsed.items);
}

void SaveCfgFiles(const std::string& mainPath, const std::vector<CfgItem_t>& items) {
    const std::string text = RenderCfgText(items);
    ReplaceFileDurably(MirrorOf(mainPath), text, kOwnerOnly);
    ReplaceFileDurably(mainPath, text, kOwnerOnly);
}

}  // namespace rx::config
