// Projects, the current project and their record files.
#include "project/project_manager.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "devutil/phg_adapter.h"
#include "files/camera_file_manager.h"
#include "project/dir_walk.h"
#include "taskkit/comm_file.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"

namespace vc {

namespace {

// Creates, selects, renames, lists and removes projects, each a directory under the key-frame root
// named by a UUID, and keeps one of them as the current project. m_projManagerInfo holds the
// current id and m_curProjInfo its record, both used under m_mutex. Changes are made in memory
// first; StoreCurManagerInfo and StoreCurProjectInfo then copy the state under that lock and write
// the copy, with m_storeMutex held around both steps. Where both locks are needed, m_storeMutex is
// taken first, so neither method may be called with m_mutex held. CreateProject and SelectProject
// also pass the project's directory to CPhgAdapter.
constexpr size_t kManagerInfoMaxBytes = 256;
constexpr size_t kProjectInfoMaxBytes = 1024;
constexpr size_t kProjectIdLength = 36;
// Positions of the dashes in the 8-4-4-4-12 form of a UUID: 8, then 8 + 1 + 4 = 13, 18 and 23.
constexpr std::array<size_t, 4> kProjectIdDashes = {8, 13, 18, 23};

// Whole seconds, held in a double because the record's time fields are doubles.
double NowSeconds() { return static_cast<double>(std::time(nullptr)); }

// The time a time-based UUID was made (zero for text that is no UUID).
timeval UuidTimeOf(const std::string& id) {
    uuid_t raw{};
    timeval made{};
    if (uuid_parse(id.c_str(), raw) == 0) {
        uuid_time(raw, &made);
    }
    return made;
}

// A path without '/' is returned whole, as npos + 1 wraps to 0.
std::string LastComponent(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Looks for ".jpg" anywhere in the name, so "1.jpg.tmp" counts as well, unlike in the glob pattern
// of GetImageList.
bool ContainsJpg(std::string_view name) { return name.find(".jpg") != std::string_view::npos; }

}  // namespace

CProjectManager::CProjectManager() = default;
CProjectManager::~CProjectManager() = default;

// Tests the form alone: 36 characters, dashes in their places, hex digits of either case
// elsewhere. Neither '/' nor '.' can pass, so an accepted id is a single directory name.
bool CProjectManager::IsProjectId(std::string_view id) {
    if (id.size() != kProjectIdLength) {
        return false;
    }
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = std::ranges::find(kProjectIdDashes, i) != kProjectIdDashes.end();
        // Index 8 has to be a dash and index 9 a hex digit; a dash in any other place fails the
        // digit test.
        if (dash ? id[i] != '-' : std::isxdigit(static_cast<unsigned char>(id[i])) == 0) {
            return false;
        }
    }
    return true;
}

// ---- Checks and paths ----

bool CProjectManager::IsValidId(const std::string& id, const char* emptyText) {
    // An empty id gets the caller's own log text, since it mostly means that nothing was chosen
    // rather than that the id is malformed.
    if (id.empty()) {
        VC_LOGE("%s", emptyText);
        return false;
    }
    if (!IsProjectId(id)) {
        VC_LOGE("fail: uuid is no project id (%zu bytes)", id.size());
        return false;
    }
    return true;
}

// Tells a malformed id (RET_PROJ_INVALID) from a well-formed one without a directory
// (RET_PROJ_NOT_FOUND). The form is checked first, before the id goes into a path.
RetProjT CProjectManager::CheckProject(const std::string& id) {
    if (!IsValidId(id)) {
        return RET_PROJ_INVALID;
    }
    if (access(GetProjectPath(id).c_str(), F_OK) != 0) {
        VC_LOGE("cant find project dir: %s", id.c_str());
        return RET_PROJ_NOT_FOUND;
    }
    return RET_PROJ_OK;
}

std::string CProjectManager::GetProjectPath(const std::string& id) {
    // An empty id gives an empty path and not the key-frame root, so having no current project
    // cannot be mistaken for the directory that holds them all.
    return id.empty() ? std::string() : CCameraFileManager::GetKeyFrameDirPath() + "/" + id;
}

std::string CProjectManager::GetProjectInfoPath(const std::string& id) {
    return id.empty() ? std::string() : GetProjectPath(id) + "/proj.inf";
}

std::string CProjectManager::GetImageGroupInfoPath(const std::string& id) {
    return id.empty() ? std::string() : GetProjectPath(id) + "/imggroup.inf";
}

std::string CProjectManager::GetImageGroupInfoBakPath(const std::string& id) {
    return id.empty() ? std::string() : GetProjectPath(id) + "/imggroup_bak";
}

std::string CProjectManager::GetProjectManagerPath() {
    return CCameraFileManager::GetKeyFrameDirPath() + "/projManager.inf";
}

// ---- Current project ----

std::string CProjectManager::GetCurProject() const {
    // Returned as a copy made under the lock, so it stays valid when another thread changes the
    // project. The answer may be out of date by the time it is used.
    std::lock_guard lock(m_mutex);
    return m_projManagerInfo.uuid;
}

std::string CProjectManager::GetCurProjAlias() const {
    std::lock_guard lock(m_mutex);
    return m_curProjInfo.alias;
}

std::string CProjectManager::GetCurProjectPath() const { return GetProjectPath(GetCurProject()); }

bool CProjectManager::HasProject() const { return !GetCurProject().empty(); }

bool CProjectManager::IsCurProjectFinish() const {
    std::lock_guard lock(m_mutex);
    // Having no current project counts as finished; otherwise a stop time of 0 means the project
    // is still running.
    return m_projManagerInfo.uuid.empty() || m_curProjInfo.stoptime != 0;
}

// Like the storage size below, the count grows in memory only and reaches proj.inf with the next
// StoreCurProjectInfo.
void CProjectManager::IncreaseImgNumInfo() {
    std::lock_guard lock(m_mutex);
    ++m_curProjInfo.imgnum;
}

void CProjectManager::IncreaseStorageSizeInfo(uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    m_curProjInfo.storesize += bytes;
}

void CProjectManager::UpdateCurProjBaseInfo(double x, double y, double z, bool valid) {
    // All four values change under one lock, so a copy of the record never mixes two base
    // positions.
    std::lock_guard lock(m_mutex);
    m_curProjInfo.baseX = x;
    m_curProjInfo.baseY = y;
    m_curProjInfo.baseZ = z;
    m_curProjInfo.baseValid = valid;
}

bool CProjectManager::IsCurProjBaseValid() const {
    std::lock_guard lock(m_mutex);
    return m_curProjInfo.baseValid;
}

bool CProjectManager::UpdateProjInfoWhenStop() {
    {
        std::lock_guard lock(m_mutex);
        if (m_projManagerInfo.uuid.empty()) {
            VC_LOGE("fail: uuid is empty");
            return false;
        }
        m_curProjInfo.stoptime = NowSeconds();
    }
    // Outside the block above, because storing takes m_storeMutex and then m_mutex again.
    StoreCurProjectInfo();
    return true;
}

bool CProjectManager::StoreCurManagerInfo() {
    // Held from the copy to the end of the write: of two threads storing at once, the one that
    // copied later also writes later, so old state cannot overwrite newer state. m_mutex is held
    // just for the copy, which keeps file access from delaying others.
    std::lock_guard order(m_storeMutex);
    CProjManagerInfo snapshot;
    {
        std::lock_guard lock(m_mutex);
        snapshot.uuid = m_projManagerInfo.uuid;
    }
    return StoreProjManagerInfo(snapshot);
}

bool CProjectManager::StoreCurProjectInfo() {
    std::lock_guard order(m_storeMutex);
    CProjInfo snapshot;
    {
        std::lock_guard lock(m_mutex);
        // A copy has a JSON tree of its own, so serializing and freeing it without m_mutex does
        // not touch the current record.
        snapshot = m_curProjInfo;
    }
    return StoreProjectInfo(snapshot);
}

// ---- Projects ----

int CProjectManager::CreateProject(const ProjCreateParam_t& param, std::string& id, std::string& alias) {
    uuid_t raw{};
    // Time-based on purpose: the moment of creation can be read back from the id, which
    // SetDefaultProjectInfo relies on when the record is lost.
    uuid_generate_time(raw);
    // The 36 characters of the text form and the closing zero.
    char text[kProjectIdLength + 1] = {};
    uuid_unparse(raw, text);
    const std::string newId = text;
    if (newId.empty()) {
        VC_LOGE("create project fail: uuid generate empty");
        return 1;
    }
    const std::string directory = GetProjectPath(newId);
    if (!CVcCommon::CreateDir(directory.c_str())) {
        VC_LOGE("create project[%s] fail", newId.c_str());
        return 1;
    }

    timeval made{};
    // Start time and alias come from the id's own time and not from a second look at the clock, so
    // a default record rebuilt from the id gets the same start time.
    uuid_time(raw, &made);
    CProjInfo record;
    record.uuid = newId;
    record.starttime = record.lastopentime = static_cast<double>(made.tv_sec);
    record.alias = CVcCommon::GetTimeStr(made);
    if (record.alias.empty()) {
        record.alias = CVcCommon::GetCurrTimeStr();
    }
    record.logname = LastComponent(CCameraFileManager::GetLogDirPath());
    record.roverlink = param.roverlink;
    record.vrson = param.vrson;
    record.baseX = param.baseX;
    record.baseY = param.baseY;
    record.baseZ = param.baseZ;
    record.baseAntType = param.baseAntType;
    record.baseAntHeight = param.baseAntHeight;
    record.baseAntPco1 = param.baseAntPco1;
    record.baseAntPco2 = param.baseAntPco2;
    record.baseAntPco3 = param.baseAntPco3;
    record.baseValid = param.baseValid != 0;
    StoreProjectInfo(record);
    id = newId;
    alias = record.alias;

    if (param.setCurrent != 0) {
        {
            // Id, record and the library's folder path change under one lock, so a thread holding
            // m_mutex does not see a mixture of two projects.
            std::lock_guard lock(m_mutex);
            m_projManagerInfo.uuid = newId;
            m_curProjInfo = record;
            CPhgAdapter::instance()->PtrPhgLibSetKeyframeFolderPath(directory.c_str());
            VC_LOGI("set keyframe path to phg: %s", directory.c_str());
        }
        // The record itself was already written above; what remains is to note in projManager.inf
        // which project is current.
        StoreCurManagerInfo();
    }
    VC_LOGI("create project[%s] success: %s", newId.c_str(), alias.c_str());
    return 0;
}

RetProjT CProjectManager::SelectProject(const std::string& id, bool storeManager) {
    if (!IsValidId(id)) {
        return RET_PROJ_INVALID;
    }
    // Selecting the current project again does nothing: the record is not reloaded, which would
    // lose counts kept in memory, and the last open time stays.
    if (id == GetCurProject()) {
        VC_LOGI("select project is current project, return");
        return RET_PROJ_OK;
    }
    if (const RetProjT found = CheckProject(id); found != RET_PROJ_OK) {
        return found;
    }
    CProjInfo record;
    // An unreadable record does not prevent the selection. The defaults go to proj.inf with
    // StoreCurProjectInfo below, so the next load finds a valid file.
    if (!LoadProjectInfo(id, record)) {
        SetDefaultProjectInfo(id, record);
    }
    // The files are read before m_mutex is taken, which keeps the locked part short.
    const ImageGroupPtr group = LoadImageGroupInfo(id);
    const std::string directory = GetProjectPath(id);
    // Stamped before the record becomes current, so that later writes of
    // proj.inf from memory keep it.
    record.lastopentime = NowSeconds();
    {
        std::lock_guard lock(m_mutex);
        m_projManagerInfo.uuid = id;
        m_curProjInfo = record;
        // A project without an image group is still selected; the library is then given the folder
        // path alone.
        if (group) {
            VC_LOGI("set image group info to phg: type=%d, num_img=%d, quality=%.2f, landmark_id=%d, cloud_id=%d",
                    group->type, group->num_img, group->quality, static_cast<int>(group->landmark_id),
                    static_cast<int>(group->cloud_id));
            // The call gets a plain pointer. The group stays owned by this method and lives until
            // it returns.
            CPhgAdapter::instance()->PtrPhgLibOpenOldImageGroup(group.get());
        } else {
            VC_LOGE("not load image group info");
        }
        VC_LOGI("set keyframe path to phg: %s", directory.c_str());
        CPhgAdapter::instance()->PtrPhgLibSetKeyframeFolderPath(directory.c_str());
    }
    // LoadLastProject passes false, since the id has just been read from projManager.inf and need
    // not be written back.
    if (storeManager) {
        StoreCurManagerInfo();
    }
    StoreCurProjectInfo();
    VC_LOGI("select project: %s", id.c_str());
    return RET_PROJ_OK;
}

bool CProjectManager::LoadLastProject() {
    CProjManagerInfo info;
    // When no project was current the stored id is empty; SelectProject refuses it and the result
    // is false.
    if (LoadProjManagerInfo(info) && SelectProject(info.uuid, false) == RET_PROJ_OK) {
        return true;
    }
    VC_LOGE("load last project fail");
    return false;
}

RetProjT CProjectManager::RemoveProject(const std::string& id) {
    if (const RetProjT found = CheckProject(id); found != RET_PROJ_OK) {
        return found;
    }
    bool wasCurrent = false;
    {
        std::lock_guard lock(m_mutex);
        wasCurrent = id == m_projManagerInfo.uuid;
        if (wasCurrent) {
            // Cleared before the files are deleted. StoreProjectInfo refuses a record without an
            // id, so later stores of the current record do not write into the directory being
            // removed.
            m_projManagerInfo.uuid.clear();
            m_curProjInfo.uuid.clear();
        }
    }
    if (wasCurrent) {
        // Done ahead of the deletion, so projManager.inf no longer names the project while its
        // files disappear.
        StoreCurManagerInfo();
    }
    const std::string directory = GetProjectPath(id);
    unsigned long freed = 0;
    CCommFile::DeleteFilesInDir(directory.c_str(), true, freed);
    // The walk logs what it could not remove and goes on: the directory
    // being gone is what tells success.
    if (access(directory.c_str(), F_OK) != 0 && errno == ENOENT) {
        VC_LOGE("remove project[%s] success", id.c_str());
        return RET_PROJ_OK;
    }
    VC_LOGE("remove project[%s] fail", id.c_str());
    return RET_PROJ_FAIL;
}

RetProjT CProjectManager::SetAlias(const std::string& id, const std::string& alias) {
    if (!IsValidId(id)) {
        return RET_PROJ_INVALID;
    }
    if (alias.empty()) {
        VC_LOGE("fail: alias is empty");
        return RET_PROJ_INVALID;
    }
    if (const RetProjT found = CheckProject(id); found != RET_PROJ_OK) {
        return found;
    }
    std::string oldAlias;
    bool current = false;
    {
        std::lock_guard lock(m_mutex);
        current = id == m_projManagerInfo.uuid;
        if (current) {
            // The old alias is taken out in the same locked step that sets the new one; it is
            // needed just for the log.
            oldAlias = std::exchange(m_curProjInfo.alias, alias);
        }
    }
    // For the current project the record in memory has to change, or its next store would bring
    // the old alias back. Any other project is loaded, changed and written directly.
    if (current) {
        StoreCurProjectInfo();
    } else {
        CProjInfo record;
        // Both ways of filling the record set its uuid, from which StoreProjectInfo builds the
        // path.
        if (!LoadProjectInfo(id, record)) {
            SetDefaultProjectInfo(id, record);
        }
        oldAlias = std::exchange(record.alias, alias);
        StoreProjectInfo(record);
    }
    VC_LOGI("change project[%s] alias: %s -> %s", id.c_str(), oldAlias.c_str(), alias.c_str());
    return RET_PROJ_OK;
}

void CProjectManager::GetProjectList(std::vector<std::unique_ptr<CProjInfo>>& list) {
    timeval start{};
    gettimeofday(&start, nullptr);
    list.clear();
    std::string currentId;
    CProjInfo current;
    {
        // Copied once, so the walk below reads files without holding the lock and sees one
        // consistent current project.
        std::lock_guard lock(m_mutex);
        currentId = m_projManagerInfo.uuid;
        current = m_curProjInfo;
    }
    const std::string root = CCameraFileManager::GetKeyFrameDirPath();
    VisitEntryStats(root, [&](std::string_view name, const struct stat& status) {
        // The current project is listed from memory, because its counts can be ahead of proj.inf.
        // It still needs an entry in the root to appear.
        if (!currentId.empty() && name == currentId) {
            list.push_back(std::make_unique<CProjInfo>(current));
            return true;
        }
        // Only directories named by a project id are projects: no other
        // name could be selected, renamed, deleted or exported.
        if (!S_ISDIR(status.st_mode) || !IsProjectId(name)) {
            return true;
        }
        const std::string id(name);
        auto record = std::make_unique<CProjInfo>();
        // A directory whose record cannot be loaded is left out of the list; no defaults are made
        // up here.
        if (!LoadProjectInfo(id, *record)) {
            return true;
        }
        uint32_t count = 0;
        uint64_t bytes = 0;
        // Both counts being zero is taken as "never counted", and the directory is walked instead.
        if (record->imgnum == 0 && record->storesize == 0 && CountProjImgInfo(id, count, bytes)) {
            record->imgnum = count;
            record->storesize = bytes;
            // Written back only if pictures were found, which spares the walk next time. A project
            // without pictures is counted again on each call.
            if (count > 0) {
                StoreProjectInfo(*record);
            }
        }
        list.push_back(std::move(record));
        return true;
    });
    // Oldest first. The sort is stable, so projects with the same start time keep the order of the
    // directory walk.
    std::ranges::stable_sort(list, {}, [](const std::unique_ptr<CProjInfo>& info) { return info->starttime; });
    timeval end{};
    gettimeofday(&end, nullptr);
    VC_LOGD("load projects finish: size=%d, cost=%ld", static_cast<int>(list.size()),
            CVcCommon::TimeValDiff(&start, &end));
}

bool CProjectManager::CountProjImgInfo(const std::string& id, uint32_t& count, uint64_t& bytes) {
    if (!IsValidId(id)) {
        return false;
    }
    // Reset after the id check, so an invalid id leaves the caller's values alone.
    count = 0;
    bytes = 0;
    const bool listed = VisitEntryStats(GetProjectPath(id), [&](std::string_view name, const struct stat& status) {
        if (S_ISREG(status.st_mode) && ContainsJpg(name)) {
            ++count;
        }
        // Every visited entry adds to the size, not just pictures, so proj.inf and imggroup.inf
        // count as storage too.
        bytes += CCommFile::GetFileSize(status);
        return true;
    });
    if (listed) {
        VC_LOGD("[%s] jpg count = %d, storage size = %s", id.c_str(), static_cast<int>(count),
                CVcCommon::formatSize(static_cast<long>(bytes)).c_str());
    }
    return listed;
}

int CProjectManager::GetImageList(const std::string& id, glob_t& found) {
    // Zeroed before anything can fail, so the caller may call globfree whatever the result is. The
    // paths belong to the caller until then.
    std::memset(&found, 0, sizeof found);
    if (!IsValidId(id)) {
        return RET_PROJ_INVALID;
    }
    const std::string pattern = GetProjectPath(id) + "/*" + ".jpg";
    const int result = glob(pattern.c_str(), GLOB_NOSORT, &CCameraFileManager::GlobErrFun, &found);
    // No match is an error to glob: a project without pictures gives RET_PROJ_FAIL here, while the
    // overload below returns RET_PROJ_OK with an empty list.
    if (result != 0) {
        VC_LOGE("glob err: %d", result);
        return RET_PROJ_FAIL;
    }
    return RET_PROJ_OK;
}

// Gives bare file names, where the overload above gives full paths.
int CProjectManager::GetImageList(const std::string& id, std::vector<std::string>& names) {
    names.clear();
    if (!IsValidId(id)) {
        return RET_PROJ_INVALID;
    }
    const bool listed = VisitEntryStats(GetProjectPath(id), [&](std::string_view name, const struct stat& status) {
        if (S_ISREG(status.st_mode) && ContainsJpg(name)) {
            names.emplace_back(name);
        }
        return true;
    });
    return listed ? RET_PROJ_OK : RET_PROJ_NOT_FOUND;
}

// ---- Record files ----

bool CProjectManager::LoadProjManagerInfo(CProjManagerInfo& info) {
    const std::string path = GetProjectManagerPath();
    const aht::RegularFile file = aht::RegularFile::Open(path);
    if (!file) {
        VC_LOGE("fopen %s err: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // A failed read and an empty file both become empty text, which the next line turns into false
    // without parsing it.
    const std::string text = file.ReadHead(kManagerInfoMaxBytes).value_or(std::string());
    const bool parsed = !text.empty() && info.Parse(text.c_str());
    VC_LOGI("load project manager: %s", info.uuid.c_str());
    return parsed;
}

bool CProjectManager::StoreProjManagerInfo(CProjManagerInfo& info) {
    const std::optional<std::string> text = info.Serialize();
    if (!text) {
        return false;
    }
    const std::string path = GetProjectManagerPath();
    const bool stored = aht::ReplaceFile(path, *text, CCameraFileManager::kFileMode);
    if (!stored) {
        VC_LOGE("store %s err: %s", path.c_str(), std::strerror(errno));
    }
    // Serialize leaves its JSON tree with the record, so it is released here whether or not the
    // write succeeded.
    info.Free();
    return stored;
}

bool CProjectManager::LoadProjectInfo(const std::string& id, CProjInfo& info) {
    if (!IsValidId(id, "uuid is empty")) {
        return false;
    }
    const std::string path = GetProjectInfoPath(id);
    const aht::RegularFile file = aht::RegularFile::Open(path);
    if (!file) {
        VC_LOGE("open fail: %s", path.c_str());
        return false;
    }
    const std::string text = file.ReadHead(kProjectInfoMaxBytes).value_or(std::string());
    if (text.empty()) {
        VC_LOGE("read fail: %s", id.c_str());
        return false;
    }
    const bool parsed = info.Parse(text.c_str());
    // The id comes from the caller because proj.inf does not hold it. It is set even when parsing
    // failed.
    info.uuid = id;
    VC_LOGI("Load project[%s] info finish: %d", id.c_str(), parsed ? 1 : 0);
    return parsed;
}

bool CProjectManager::StoreProjectInfo(CProjInfo& info) {
    // The path is built from the record's own uuid, so a record without a valid one is refused
    // before any file is touched.
    if (!IsValidId(info.uuid, "uuid is empty")) {
        return false;
    }
    VC_LOGD("quality when store: %.2f", info.quality);
    const std::string path = GetProjectInfoPath(info.uuid);
    const std::optional<std::string> text = info.Serialize();
    if (!text) {
        VC_LOGE("serialize fail");
        return false;
    }
    const bool stored = aht::ReplaceFile(path, *text, CCameraFileManager::kFileMode);
    if (!stored) {
        VC_LOGE("store file[%s] fail:%d_%s", path.c_str(), errno, std::strerror(errno));
    }
    // Releases the tree that Serialize kept, after a failed write as well.
    info.Free();
    return stored;
}

bool CProjectManager::SetDefaultProjectInfo(const std::string& id, CProjInfo& info) {
    if (id.empty()) {
        VC_LOGE("fail: uuid is empty");
        return false;
    }
    // For an id of the right form this is its creation time. Fields not set below keep their
    // values, so in a fresh record both counts stay 0 and GetProjectList counts the pictures
    // later.
    const timeval made = UuidTimeOf(id);
    info.uuid = id;
    info.starttime = info.lastopentime = static_cast<double>(made.tv_sec);
    info.alias = CVcCommon::GetTimeStr(made);
    VC_LOGI("set project[%s] info default value: %s", id.c_str(), info.alias.c_str());
    return true;
}

}  // namespace vc
