#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct cJSON;

namespace vc {

// Base of the two JSON records of the vision projects. Serialize builds a
// tree and prints it with cJSON's formatted printer; the tree stays with the
// record until Free. Copies never share a tree.
class CProjInterface {
public:
    virtual ~CProjInterface();

    // The record as JSON text, or none (logged) when the tree cannot be built.
    virtual std::optional<std::string> Serialize() = 0;
    // True when the text was JSON; the fields it holds have been taken over,
    // the others (and all of them for text that is not JSON) are unchanged.
    virtual bool Parse(const char* text) = 0;

    // Releases the tree of the last Serialize.
    void Free();

protected:
    CProjInterface();
    CProjInterface(const CProjInterface&);
    CProjInterface& operator=(const CProjInterface&);

    // A fresh object kept as the record's tree (the previous one released);
    // null, logged "create json null", when cJSON cannot allocate it.
    cJSON* NewTree();
    // The kept tree as cJSON_Print formats it; none when printing fails.
    std::optional<std::string> PrintTree() const;

private:
    struct TreeDeleter {
        void operator()(cJSON* tree) const;
    };
    std::unique_ptr<cJSON, TreeDeleter> m_json;
};

// projManager.inf: {"uuid": current project id}, empty when none is current.
class CProjManagerInfo : public CProjInterface {
public:
    std::optional<std::string> Serialize() override;
    // A missing "uuid" (or one that is not a string) is logged and leaves
    // the id unchanged; the result is still true.
    bool Parse(const char* text) override;

    std::string uuid;
};

// proj.inf: one project's description. uuid and baseValid are not stored in
// the file: the store sets uuid from the directory it read, and baseValid
// only lives in memory.
class CProjInfo : public CProjInterface {
public:
    // The 18 keys in file order; numbers all as JSON numbers.
    std::optional<std::string> Serialize() override;
    // Each key that is missing, or of another JSON type than its field
    // takes, is logged and leaves its field unchanged; the result is still
    // true. "storesize" is rounded up to a whole number, the 16-bit fields
    // keep the low bits of the integer value.
    bool Parse(const char* text) override;

    double starttime = 0;
    double stoptime = 0;
    double lastopentime = 0;
    double quality = 0;
    uint32_t imgnum = 0;
    uint16_t roverlink = 0;
    uint16_t vrson = 0;
    double baseX = 0;
    double baseY = 0;
    double baseZ = 0;
    uint32_t baseAntType = 0;
    float baseAntHeight = 0;
    float baseAntPco1 = 0;
    float baseAntPco2 = 0;
    float baseAntPco3 = 0;
    uint64_t storesize = 0;
    std::string uuid;
    std::string alias;
    std::string logname;
    bool baseValid = false;
};

}  // namespace vc
