// Freeing record space: raw image logs and whole projects, oldest first.
#include <algorithm>
#include <mutex>
#include <vector>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "taskkit/comm_file.h"

namespace vc {

namespace {

// One deleter at a time per folder: the orchestrator, the raw image log
// task and the key-frame task all free space.
std::mutex gRawMutex;
std::mutex gKeyframeMutex;

// Oldest first by whole seconds; equal times in no particular order.
void SortOldestFirst(std::vector<CFileStat>& entries) {
    std::ranges::sort(entries, {}, [](const CFileStat& entry) { return entry.mtime.tv_sec; });
}

}  // namespace

size_t CCameraFileManager::DelRawFiles(size_t bytes) {
    VC_LOGD("DelRawFiles: need delSize=%s", CVcCommon::formatSize(static_cast<long>(bytes)).c_str());
    std::lock_guard lock(gRawMutex);
    const std::string rawDir = GetRawDirPath();
    unsigned long freed = 0;
    if (bytes == 0) {
        CCommFile::DeleteFilesInDir(rawDir.c_str(), false, freed);
        return freed;
    }
    std::vector<CFileStat> files;
    unsigned long total = 0;
    CCommFile::TraverseFileDir(rawDir, files, total);
    SortOldestFirst(files);
    return CCommFile::DeleteFiles(rawDir, files, bytes, 0);
}

size_t CCameraFileManager::DelKeyframeFiles(size_t bytes) {
    VC_LOGD("need del size=%s", CVcCommon::formatSize(static_cast<long>(bytes)).c_str());
    const std::string projectDir = GetKeyFrameDirPath();
    if (bytes == 0) {
        return 0;
    }
    std::lock_guard lock(gKeyframeMutex);
    std::vector<CFileStat> projects;
    if (!CCommFile::GetFirstDirInfo(projectDir, projects)) {
        return 0;
    }
    SortOldestFirst(projects);
    return CCommFile::DeleteFiles(projectDir, projects, bytes, 0);
}

void CCameraFileManager::DelOldKeyframeDir() {
    unsigned long freed = 0;
    CCommFile::DeleteFilesInDir((RecordRoot() + "/keyframe").c_str(), true, freed);
    VC_LOGI("delete keyframe direct");
}

}  // namespace vc
