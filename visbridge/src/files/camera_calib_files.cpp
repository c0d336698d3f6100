// Calibration and parameter files, and whole-file reads and writes.
#include <glob.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "taskkit/comm_file.h"
#include "taskkit/comm_func.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

namespace {

constexpr const char* kYaml = ".yaml";
// Significant digits of each group of the parameter file.
constexpr int kIntrinsicsDigits = 10;
constexpr int kDistortionDigits = 8;
// More digits than the 17 a double needs to survive a round trip through text, so the extrinsics
// read back exactly; 0.1 is written as 0.10000000000000000555.
constexpr int kExtrinsicsDigits = 20;

// Follows symbolic links and accepts a file of any kind, directories included; every stat failure
// counts as absent.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The camera's name in a file name, or null for an invalid camera.
const char* CameraLetter(int cameraId) {
    switch (cameraId) {
        case VC_CAMERA_FRONT:
            return "f";
        case VC_CAMERA_BOTTOM:
            return "b";
        default:
            VC_LOGE("camera id invalid: %d", cameraId);
            return nullptr;
    }
}

// A glob pattern that matches the directory's name literally.
std::string GlobEscaped(const std::string& text) {
    // Puts a backslash before each character glob treats as special, so "/data/a[1]" becomes
    // "/data/a\[1\]". This relies on glob being called without GLOB_NOESCAPE.
    std::string escaped;
    for (const char c : text) {
        if (std::strchr("*?[]\\", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// The newest of the matches by modification time in whole seconds; the one
// listed first wins a tie.
std::string Newest(const glob_t& matches) {
    // Needs at least one match; the caller checks the count first.
    std::string newest = matches.gl_pathv[0];
    time_t newestTime = 0;
    for (size_t i = 0; i < matches.gl_pathc; ++i) {
        struct stat st {};
        // lstat takes a symbolic link's own time, not its target's. An entry that cannot be read
        // counts as time 0, so it loses to any file with a later time.
        const time_t modified = lstat(matches.gl_pathv[i], &st) == 0 ? st.st_mtim.tv_sec : 0;
        // The first entry seeds the comparison and the strict test keeps the earlier one on a tie:
        // times 100, 300, 300 pick the second entry.
        if (i == 0 || modified > newestTime) {
            newest = matches.gl_pathv[i];
            newestTime = modified;
        }
    }
    return newest;
}

// Leaves the stream's precision changed; FormatCameraParam restores it once all groups are
// written.
void WriteList(std::ostream& out, std::span<const double> values, int digits) {
    out << std::setprecision(digits);
    for (size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ", ") << values[i];
    }
}

}  // namespace

// An invalid camera gives an empty prefix, which callers must test for: as a search text it would
// match every name.
void CCameraFileManager::GetCalibFilePrefix(int cameraId, std::string& prefix) {
    const char* letter = CameraLetter(cameraId);
    prefix = letter != nullptr ? std::string("calib_") + letter + "_" : std::string();
}

// With a name, looks for exactly that file in the raw directory, and the camera plays no part.
// Without one, picks the camera's newest .bag file. The output path is written only on success.
int CCameraFileManager::GetCalibRawPath(int cameraId, const std::string& name, std::string& path) {
    const std::string rawDir = GetRawDirPath();
    std::string candidate;
    if (!name.empty()) {
        // The name is joined to the directory below, so one with a '/' or ".." could lead out of
        // it.
        if (!CVcCommon::IsPlainFileName(name)) {
            VC_LOGE("calib raw name refused: %s", name.c_str());
            return kCalibPathMissing;
        }
        candidate = rawDir + "/" + name;
        if (!Exists(candidate)) {
            return kCalibPathMissing;
        }
    } else {
        std::string prefix;
        GetCalibFilePrefix(cameraId, prefix);
        if (prefix.empty()) {
            return kCalibPathMissing;
        }
        const std::string pattern = GlobEscaped(rawDir) + "/" + prefix + "*.bag";
        glob_t matches{};
        // Sorting is skipped because Newest compares every entry anyway; files with equal times
        // are therefore chosen by the order glob happens to list them.
        const int result = glob(pattern.c_str(), GLOB_NOSORT, &CCameraFileManager::GlobErrFun, &matches);
        if (result != 0 || matches.gl_pathc == 0) {
            if (result != 0) {
                VC_LOGE("search calib bag, glob err: %d", result);
            }
            // glob can leave a partial list behind even when it fails, so the list is released on
            // this path too.
            globfree(&matches);
            return kCalibPathMissing;
        }
        // The result is a string of its own, so it stays valid after globfree releases the list.
        candidate = Newest(matches);
        globfree(&matches);
    }
    VC_LOGD("raw path: %s", candidate.c_str());
    path = candidate;
    return kCalibPathFound;
}

bool CCameraFileManager::CheckCalibRawFileName(int cameraId, const std::string& name) {
    std::string prefix;
    GetCalibFilePrefix(cameraId, prefix);
    if (prefix.empty()) {
        VC_LOGE("camera id invalid: %d", cameraId);
        return false;
    }
    // The prefix may stand anywhere in the name, so "old_calib_f_1.bag" also passes for the front
    // camera.
    return name.find(prefix) != std::string::npos;
}

// An empty name means the one file in the mark directory; otherwise the name is looked up there,
// with or without its extension. The path is left as it was unless the file is found.
int CCameraFileManager::GetCalibMarkPath(const std::string& name, std::string& path) {
    const std::string markDir = GetCalibMarkDirPath();
    if (name.empty()) {
        std::vector<CFileStat> entries;
        // The listing must hold exactly one entry and that must be a regular file. Entries of
        // other kinds count too, so a file beside a subdirectory is refused as not single.
        if (!CCommFile::GetFirstAllInfo(markDir, entries) || entries.size() != 1 || !S_ISREG(entries[0].mode)) {
            return kCalibMarkNotSingle;
        }
        path = markDir + "/" + entries[0].name;
        return kCalibPathFound;
    }
    if (!CVcCommon::IsPlainFileName(name)) {
        VC_LOGE("calib mark name refused: %s", name.c_str());
        return kCalibPathMissing;
    }
    // "m1" and "m1.yaml" both lead to m1.yaml.
    const std::string candidate = markDir + "/" + name + (CCommFunc::endsWith(name, kYaml) ? "" : kYaml);
    if (!Exists(candidate)) {
        return kCalibPathMissing;
    }
    path = candidate;
    return kCalibPathFound;
}

bool CCameraFileManager::GetAllMarkFiles(std::string& names) {
    names.clear();
    std::vector<CFileStat> entries;
    if (!CCommFile::GetFirstAllInfo(GetCalibMarkDirPath(), entries)) {
        return false;
    }
    for (const CFileStat& entry : entries) {
        if (S_ISREG(entry.mode)) {
            // Gives "a.yaml:b.yaml" for two files. A directory without regular files yields an
            // empty list and still true; false means the directory could not be listed.
            names += (names.empty() ? "" : ":") + entry.name;
        }
    }
    return true;
}

// Only builds the path and does not check that the file exists; an invalid camera gives an empty
// string.
std::string CCameraFileManager::GetPhgInitParamPath(int cameraId) {
    const char* letter = CameraLetter(cameraId);
    return letter != nullptr ? GetCalibMarkDirPath() + "/phg_init_" + letter + kYaml : std::string();
}

std::string CCameraFileManager::GetPhgParamLogPath(int cameraId) {
    const char* name = cameraId == VC_CAMERA_FRONT    ? "phg_param.yaml"
                       : cameraId == VC_CAMERA_BOTTOM ? "phg_param_b.yaml"
                                                      : nullptr;
    if (name == nullptr) {
        VC_LOGE("camera id invalid: %d", cameraId);
        return {};
    }
    return GetKeyFrameDirPath() + "/" + name;
}

void CCameraFileManager::StorePhgParam(int cameraId, const CameraParameters& parameters) {
    const std::string path = GetPhgParamLogPath(cameraId);
    std::stringstream text;
    FormatCameraParam(parameters, "", text);
    // The text is built in memory first, so the file and the log below carry the same content.
    const std::string content = text.str();
    if (!aht::ReplaceFile(path, content, kFileMode)) {
        VC_LOGE("open file fail: %s", path.c_str());
        return;
    }
    VC_LOGI("store new phg param:");
    VC_LOGI("%s", content.c_str());
}

void CCameraFileManager::FormatCameraParam(const CameraParameters& parameters, const std::string& title,
                                           std::ostream& out) {
    // The caller's stream may be used for other output afterwards, so its formatting is saved here
    // and put back at the end.
    const std::ios::fmtflags flags = out.flags();
    const std::streamsize precision = out.precision();
    if (!title.empty()) {
        out << title << "\n";
    }
    out << "width: " << parameters.width << "\n";
    out << "height: " << parameters.height << "\n";
    out << "type: " << static_cast<int>(parameters.type) << "\n";
    // Only type 0 has its coefficients written; for other types the output ends after width,
    // height and type.
    if (parameters.type == 0) {
        out << "intrinsics: [";
        WriteList(out, parameters.intrinsics, kIntrinsicsDigits);
        out << "]\ndistortion: [";
        WriteList(out, parameters.distortion, kDistortionDigits);
        out << "]\nextrinsics: [";
        const std::span<const double> extrinsics(parameters.extrinsics);
        for (size_t row = 0; row < 4; ++row) {
            // Writes the 16 values as four lines of four, row 2 covering indexes 8 to 11. The line
            // breaks fall inside one pair of brackets, so the whole remains a single list.
            WriteList(out, extrinsics.subspan(4 * row, 4), kExtrinsicsDigits);
            out << (row < 3 ? ",\n" : "]\n");
        }
    }
    out.flags(flags);
    out.precision(precision);
}

// On POSIX, rename replaces an existing target, so a single backup is kept and an older phg.bak is
// lost.
void CCameraFileManager::RenamePhgParamFile() {
    const std::string app = AppRoot();
    const std::string current = app + "/phg.yaml";
    const std::string backup = app + "/phg.bak";
    if (Exists(current)) {
        std::rename(current.c_str(), backup.c_str());
        VC_LOGI("rename %s - %s", current.c_str(), backup.c_str());
    }
}

bool CCameraFileManager::StoreFile(const std::string& path, const char* data) {
    // Empty data is refused before the file is touched, so existing content is not replaced by
    // nothing. The data is taken as C text and ends at its first NUL.
    if (data == nullptr || *data == '\0') {
        VC_LOGE("store data is null or empty");
        return false;
    }
    if (!aht::ReplaceFile(path, data, kFileMode)) {
        VC_LOGE("fopen %s err: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// The text is assigned only on success; on a failed read the caller's string keeps its old
// content.
bool CCameraFileManager::ReadFile(const std::string& path, std::string& text, size_t maxSize) {
    const aht::RegularFile file = aht::RegularFile::Open(path);
    if (!file) {
        VC_LOGE("fopen %s err.", path.c_str());
        return false;
    }
    // Goes by the size the file system reports, so a file that reports 0 is refused even if
    // reading it would produce data.
    if (file.status().st_size <= 0) {
        VC_LOGE("file %s is empty", path.c_str());
        return false;
    }
    const std::optional<std::string> content = file.ReadAll(maxSize);
    if (!content) {
        VC_LOGE("read %s err: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    // Copying through a C string cuts the text at the first NUL byte: a file holding "ab", a NUL
    // and "cd" gives "ab".
    text.assign(content->c_str());
    return true;
}

}  // namespace vc
