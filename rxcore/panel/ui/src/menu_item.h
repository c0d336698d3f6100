#pragma once

#include <tinyxml2.h>

#include <cstring>
#include <string>

// Reading and writing the attributes of menu items (elements of the menu
// file).
namespace menu_item {

using tinyxml2::XMLElement;

inline std::string Attr(const XMLElement* item, const char* name) {
    const char* value = item->Attribute(name);
    return value != nullptr ? value : "";
}

inline bool HasAttr(const XMLElement* item, const char* name) { return item->Attribute(name) != nullptr; }

inline bool IsType(const XMLElement* item, const char* type) {
    const char* value = item->Attribute("type");
    return value != nullptr && std::strcmp(value, type) == 0;
}

inline int Sel(const XMLElement* item) { return item->IntAttribute("sel", 0); }
inline void SetSel(XMLElement* item, int sel) { item->SetAttribute("sel", sel); }
inline void SetValue(XMLElement* item, const std::string& value) { item->SetAttribute("value", value.c_str()); }

// The display text of a choose option: its text attribute, else its own text.
inline std::string OptionText(const XMLElement* option) {
    if (const char* text = option->Attribute("text"); text != nullptr) {
        return text;
    }
    const char* own = option->GetText();
    return own != nullptr ? own : "";
}

}  // namespace menu_item
