/*
 * Loads one language file into an XML document and looks up texts in it by element name. The root
 * pointer refers into that document, so it is cleared before the document changes and set only
 * after a successful load. With no root, lookups still work and return the key.
 */
#include "menu_lang.h"

#include <cstring>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

constexpr const char* kXmlDir = "/data/misc/korvan/xml/";
constexpr const char* kEnglishFile = "string_en.xml";
constexpr const char* kKeyPrefix = "string@";

struct LanguageFile {
    int language;
    const char* file;
};

// Languages without a row, such as 0 or 5, use the English file.
constexpr LanguageFile kLanguageFiles[] = {
    {1, "string_cn.xml"}, {2, "string_tw.xml"},  {3, "string_fr.xml"},  {4, "string_jp.xml"},
    {8, "string_ru.xml"}, {10, "string_es.xml"}, {11, "string_tr.xml"},
};

const char* FileOf(int language) {
    for (const LanguageFile& entry : kLanguageFiles) {
        if (entry.language == language) {
            return entry.file;
        }
    }
    return kEnglishFile;
}

}  // namespace

void CMenuLang::Load(int language) {
    root_ = nullptr;
    if (loadFile(FileOf(language)) || loadFile(kEnglishFile)) {
        // A file that parses but has no STRING root leaves the pointer null, so texts show their
        // keys.
        root_ = document_.FirstChildElement("STRING");
    }
}

void CMenuLang::Unload() {
    root_ = nullptr;
    document_.Clear();
}

bool CMenuLang::loadFile(const char* file) {
    const std::string path = rx::SysPath(std::string(kXmlDir) + file);
    if (document_.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        RTK_LOGE("%s", document_.ErrorStr());
        document_.Clear();
        return false;
    }
    return true;
}

std::string CMenuLang::Text(const char* key) const {
    const tinyxml2::XMLElement* entry = root_ != nullptr && *key != '\0' ? root_->FirstChildElement(key) : nullptr;
    const char* text = entry != nullptr ? entry->GetText() : nullptr;
    // An element without text counts as a missing translation too.
    return text != nullptr ? text : key;
}

std::string CMenuLang::Resolve(const char* name) const {
    if (name == nullptr) {
        return {};
    }
    const size_t prefix = std::strlen(kKeyPrefix);
    // "string@base" looks up "base", while "base" alone is returned unchanged.
    return std::strncmp(name, kKeyPrefix, prefix) == 0 ? Text(name + prefix) : name;
}
