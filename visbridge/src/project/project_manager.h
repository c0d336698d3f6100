#pragma once

#include <glob.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devutil/phg_lib.h"
#include "project/image_group.h"
#include "project/proj_info.h"
#include "taskkit/file_stat.h"
#include "taskkit/unique_buffer.h"

namespace vc {

// Results of the project operations; the run model turns them into the
// field book's response codes (0, 1000, 201, 1001).
enum RetProjT : int {
    RET_PROJ_OK = 0,
    RET_PROJ_FAIL = 1,       // nothing readable, or a file or directory operation failed
    RET_PROJ_NOT_FOUND = 2,  // the project directory does not exist
    RET_PROJ_INVALID = 3,    // empty argument, or a project id that is not UUID text
};

// What the key-frame task knows of the rover when it creates a project.
struct ProjCreateParam_t {
    double baseX = 0;  // base station position (ECEF)
    double baseY = 0;
    double baseZ = 0;
    uint16_t roverlink = 0;  // correction link type
    uint16_t vrson = 0;      // VRS flag
    uint32_t baseAntType = 0;
    float baseAntHeight = 0;
    float baseAntPco1 = 0;  // phase-centre offsets
    float baseAntPco2 = 0;
    float baseAntPco3 = 0;
    uint8_t setCurrent = 0;  // non-zero: the new project becomes current
    uint8_t baseValid = 0;
};

// The store's memory of the last image group it took, whichever project
// that was: a report that repeats it is not written again.
struct ImageGroupCache_t {
    uint16_t numImages = 0;
    int32_t landmarkIdCtrl = 0;
    int32_t cloudId = 0;
    std::string uuid;
    ImageEntry_t lastPose{};
};

// The photogrammetry projects on the record storage. A project is the
// directory {record}/keyframe_n/{id}, named by a time-based UUID, holding
// proj.inf, the key frames and the image group file imggroup.inf with its
// backups in imggroup_bak. At most one project is current: its id is kept
// in {record}/keyframe_n/projManager.inf, its record in memory, and the
// algorithm library works in its directory.
//
// Every project id that comes from outside (field-book commands,
// projManager.inf, an image group's path) must be UUID text before a path
// is built from it; anything else is RET_PROJ_INVALID and touches nothing.
//
// Thread safety: the key-frame thread and the vision command thread share
// one store. The current id and record are read and written only under
// m_mutex (getters return copies); image group files are read and written
// under m_fileMutex; the two are never held together.
class CProjectManager {
public:
    CProjectManager();
    ~CProjectManager();
    CProjectManager(const CProjectManager&) = delete;
    CProjectManager& operator=(const CProjectManager&) = delete;

    // 36 characters in the groups 8-4-4-4-12 of hexadecimal digits.
    static bool IsProjectId(std::string_view id);

    // ---- Current project ----

    std::string GetCurProject() const;
    std::string GetCurProjAlias() const;
    // Directory of the current project; empty without one.
    std::string GetCurProjectPath() const;
    bool HasProject() const;
    // No current project, or key frames stopped for it.
    bool IsCurProjectFinish() const;
    // Counters of the key frames written into the current project.
    void IncreaseImgNumInfo();
    void IncreaseStorageSizeInfo(uint32_t bytes);
    void UpdateCurProjBaseInfo(double x, double y, double z, bool valid);
    bool IsCurProjBaseValid() const;
    // Stamps the current project's stop time and writes its proj.inf;
    // false without a current project.
    bool UpdateProjInfoWhenStop();

    // ---- Projects ----

    // A new project named by a fresh time-based UUID: 0 with its id and
    // alias, 1 when its directory cannot be made.
    int CreateProject(const ProjCreateParam_t& param, std::string& id, std::string& alias);
    // Makes the project current, hands its directory and saved image group
    // to the algorithm library and stamps its last open time; storeManager
    // also names it in projManager.inf.
    RetProjT SelectProject(const std::string& id, bool storeManager);
    // Selects the project projManager.inf names (survey start).
    bool LoadLastProject();
    RetProjT RemoveProject(const std::string& id);
    RetProjT SetAlias(const std::string& id, const std::string& alias);
    // Every project with a readable proj.inf (the current one from memory),
    // oldest first.
    void GetProjectList(std::vector<std::unique_ptr<CProjInfo>>& list);
    // ".jpg" files (".jpg" anywhere in the name) and allocated bytes of
    // every entry of the project directory, not recursive.
    bool CountProjImgInfo(const std::string& id, uint32_t& count, uint64_t& bytes);
    // The project's *.jpg paths: 0, 1 (none found or the search failed) or
    // 3. The result is always safe to globfree, which the caller does.
    int GetImageList(const std::string& id, glob_t& found);
    // Names of the regular files holding ".jpg", in directory order: 0, 2
    // (directory not readable) or 3.
    int GetImageList(const std::string& id, std::vector<std::string>& names);

    // ---- Record files ----

    bool LoadProjManagerInfo(CProjManagerInfo& info);
    bool StoreProjManagerInfo(CProjManagerInfo& info);
    bool LoadProjectInfo(const std::string& id, CProjInfo& info);
    // Writes proj.inf of the record's uuid.
    bool StoreProjectInfo(CProjInfo& info);
    // The record's id, start and last open time from the id's UUID time and
    // that time as local "%Y%m%d_%H%M%S" for the alias; false for no id.
    static bool SetDefaultProjectInfo(const std::string& id, CProjInfo& info);

    // ---- Paths: the key-frame root + "/" + id ...; empty for no id ----

    static std::string GetProjectPath(const std::string& id);
    static std::string GetProjectInfoPath(const std::string& id);
    static std::string GetImageGroupInfoPath(const std::string& id);
    static std::string GetImageGroupInfoBakPath(const std::string& id);
    static std::string GetProjectManagerPath();

    // ---- Image group file ----

    // Takes one report of the algorithm library (a record of `length`
    // bytes). When it differs from the last one taken, writes it to its
    // project's imggroup.inf and a backup and sets the outputs: the file
    // bytes, the project id, and whether poses or project changed.
    void UpdateImageGroupInfo(const void* record, size_t length, std::string& fileOut, std::string& idOut,
                              bool& changedOut);
    // Appends the file bytes of the group (nothing for no group).
    static void SerializeImageGroupInfo(const ImageGroupInfo_t* group, std::string& out);
    // The 8-byte record head: type and data size, little-endian.
    static std::string SerializeDataNo(uint32_t type, uint32_t size);
    static std::string SerializeData(const void* data, size_t length);
    // The group the records describe; none without a count record. Reads
    // nothing past `length`.
    static ImageGroupPtr ParseImageGroupInfo(const char* bytes, size_t length);
    // imggroup.inf of the project, or its newest readable backup.
    RetProjT ReadImageGroupInfo(const std::string& id, aht::unique_buffer& buffer);
    ImageGroupPtr LoadImageGroupInfo(const std::string& id);
    // Trace dump of the group.
    static void PrintImageGroupInfo(const ImageGroupInfo_t* group);

    // ---- Export ----

    // Copies the project's pictures and the front camera's parameter file
    // to {record}/export/{alias}-{time} and writes imgpose.txt there; the
    // directory as the field book sees it. 0, 1, 2 or 3 as RetProjT.
    int ExportProject(const std::string& id, std::string& pathOut);
    // One line per pose whose picture exists; the number written.
    int TransImagePose(const std::string& id, const std::string& path);
    // "<gpstow>.jpg" or "<gpstow>_<sequence>.jpg", the first the directory
    // yields; empty when neither is there.
    static std::string FindImageFile(uint32_t gpstow, const std::string& directory);
    // Geodetic position (radians, metres) of an east-north-up offset from
    // the origin (radians, metres).
    static void CalcImageBlh(const double* origin, const double* enu, double* position);

private:
    // True for UUID text; otherwise logged (emptyText for no id).
    static bool IsValidId(const std::string& id, const char* emptyText = "fail: uuid is empty");
    // RET_PROJ_OK when the id is valid and its directory exists; otherwise
    // the result to give, logged.
    static RetProjT CheckProject(const std::string& id);
    // Writes projManager.inf, or proj.inf of the current project, from the
    // state at the time of the call.
    bool StoreCurManagerInfo();
    bool StoreCurProjectInfo();
    // The current record's alias when id is current, else the stored one.
    std::optional<std::string> AliasOf(const std::string& id);

    // Writes imggroup.inf and the next backup, keeping six backups; the
    // result is that of the imggroup.inf write.
    bool StoreImageGroupInfo(const std::string& bytes, const std::string& directory);
    // Writes one file under m_fileMutex.
    bool SaveImageGroupInfo(const char* bytes, size_t length, const std::string& path);
    // Reads one file under m_fileMutex into the buffer, which then holds a
    // zero byte after the data; checkFoot requires and drops the foot.
    bool ReadImageGroupInfo(const std::string& path, bool checkFoot, aht::unique_buffer& buffer);
    // Files of the backup directory whose names hold "imggroup", newest first.
    static void GetImageGroupBakFiles(const std::string& directory, std::vector<CFileStat>& list);
    // Which parts of the report differ from the cache, which it then takes.
    struct GroupChange {
        bool uuid;
        bool idCtrl;
        bool pose;
    };
    GroupChange TakeIntoCache(const ImageGroupInfo_t& group, const std::string& id);

    CProjManagerInfo m_projManagerInfo;  // uuid: the current id, empty: none
    CProjInfo m_curProjInfo;
    mutable std::mutex m_mutex;
    std::mutex m_fileMutex;
    std::optional<ImageGroupCache_t> m_groupCache;
    // Orders the writes of the current state, so an older snapshot never
    // lands after a newer one.
    std::mutex m_storeMutex;
};

}  // namespace vc
