#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "config/cfg_value.h"

// One ini file read with iniparser, safe to share between threads. Keys are
// "section:key". The file is read once at construction and written back only
// by Flush.
class CConfig {
public:
    explicit CConfig(const char* path);
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    // Writes the settings back to the file; 0, or -1 when it cannot be written.
    // Nothing is written when the file was not read and nothing was set.
    int Flush();

    // The key's number, the value's current content when the key is absent;
    // true when the result is not zero.
    bool GetValue(const char* key, int& value);
    bool GetValue(const char* key, double& value);
    // The key's text; true when the key is present, else the value is left.
    bool GetValue(const char* key, std::string& value);
    // The key's value parsed as a number (unsigned int, long, float ...);
    // true when the key is present, else the value is left.
    template <class T>
        requires std::is_arithmetic_v<T>
    bool GetValue(const char* key, T& value) {
        std::string text;
        if (!GetValue(key, text)) {
            return false;
        }
        rx::config::ParseCfgValue(text, value);
        return true;
    }
    // Copies the key's text into the buffer when it fits; the buffer's text
    // stays when the key is absent. False when the text does not fit.
    template <std::size_t N>
    bool GetValue(const char* key, char (&buffer)[N]) {
        std::string text;
        if (!GetValue(key, text)) {
            return true;
        }
        if (text.size() >= N) {
            return false;
        }
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }

    // Sets the key (creating its section), and the settings when the file
    // was not read; false for a null key or value, and for text the ini file
    // cannot hold (CR, LF, ';', '#', a quote; in a key also '=', '[', ']').
    bool SetValue(const char* key, const std::string& value);
    bool SetValue(const char* key, const char* value);
    template <class T>
        requires std::is_arithmetic_v<T>
    bool SetValue(const char* key, T value) {
        return SetValue(key, rx::config::FormatCfgValue(value));
    }

private:
    struct State;

    std::mutex mutex_;  // guards the settings
    std::unique_ptr<State> state_;
};
