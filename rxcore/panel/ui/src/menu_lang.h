#pragma once

#include <tinyxml2.h>

#include <string>

// The menu's texts: the language file of the UI language (English when it
// cannot be read), whose root "STRING" holds one element per text key.
class CMenuLang {
public:
    // The file of the language under /data/misc/korvan/xml, falling back to
    // English and then to no translations (texts show their keys).
    void Load(int language);
    // Drops the translations.
    void Unload();
    // The translation of the key, or the key itself.
    std::string Text(const char* key) const;
    std::string Text(const std::string& key) const { return Text(key.c_str()); }
    // A name of the form "string@<key>" translated; any other name as it is.
    std::string Resolve(const char* name) const;

private:
    bool loadFile(const char* file);

    tinyxml2::XMLDocument document_;
    const tinyxml2::XMLElement* root_ = nullptr;
};
