#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "devutil/phg_lib.h"

namespace vc {

// The camera library's static file manager. It holds the three roots
// (application: status file, calibration inputs, the algorithm library's
// parameter file; record: projects, raw image logs, exports; debug: logs),
// derives every path from them as root + "/" + name without normalising,
// runs the library's logger "VC_LOG" with a numbered file per start, names
// the calibration and parameter files, reads and writes small whole files and
// frees record space oldest first. Until the host sets them the roots are the
// device's (mapped by rx::SysPath); paths the host gives are used as given.
class CCameraFileManager {
public:
    CCameraFileManager() = delete;

    // Results of GetCalibRawPath and GetCalibMarkPath.
    static constexpr int kCalibPathFound = 0;
    static constexpr int kCalibMarkNotSingle = 1;  // empty name: not exactly one mark file
    static constexpr int kCalibPathMissing = 2;
    // Mode of every file the library writes.
    static constexpr mode_t kFileMode = 0644;

    // ---- Roots ----

    // Taken as given, an empty path included; creates nothing.
    static void SetAppRootPath(const std::string& path);
    // A non-empty path replaces the root; the root in force is then created.
    static void SetRecordDirPath(const std::string& path);
    static void SetHlogDirPath(const std::string& path);

    // ---- The library's log ----

    // Starts "VC_LOG" on {debug}/VC/vc_<counter>_<local time>.log (50 MiB
    // files, 10 kept, written asynchronously, flushed from debug on). A
    // started logger refuses a second start and keeps its file.
    static void InitHlog();
    static void UnInitHlog();
    static void UpdateProgLogLevel(int level);
    // VC_LOG_LEVEL (default 1) and PHG_LOG_LEVEL (default 0); a value with
    // no number in the int range gives the default, with a warning.
    static int GetLogLevel();
    static int GetPhgLogLevel();
    // LOG_POSITION: 2 (file) when unset, 0 when it holds no number.
    static int GetLogPos();
    // This start's number from "vc_log_counter.txt" in the working
    // directory, which is then replaced by a file holding the next one: 0 for
    // a new or damaged file, or for anything but a regular file (1 stored),
    // 0 when the new file cannot be stored. A counter file with other names
    // counts on in a file of its own; the others keep it as it was.
    static int GetRtkLogVer();
    // Removes the counter file: 0, or -1 when it could not be removed.
    static int FactoryReset();
    // Error callback of the calibration recording search: logs, goes on.
    static int GlobErrFun(const char* path, int errnum);

    // ---- Layout ----

    static std::string GetLogDirPath();
    // These create their directory (one level) and return the path even
    // when that fails.
    static std::string GetPhgLogDirPath();
    static std::string GetPhgBufferDirPath();
    static std::string GetKeyFrameDirPath();
    static std::string GetRawDirPath();
    static std::string GetVcExportPath();
    // These create nothing.
    static std::string GetVcStatusPath();
    static std::string GetCalibMarkDirPath();

    // ---- Calibration and parameter files (camera 1 front, 2 bottom) ----

    // "calib_f_" or "calib_b_"; empty, logged, for any other camera.
    static void GetCalibFilePrefix(int cameraId, std::string& prefix);
    // The named recording in {record}/raw, or with an empty name the
    // camera's newest calibration recording there. Names are plain file
    // names only (kCalibPathMissing otherwise).
    static int GetCalibRawPath(int cameraId, const std::string& name, std::string& path);
    // True when the name holds the camera's prefix anywhere.
    static bool CheckCalibRawFileName(int cameraId, const std::string& name);
    // The named mark file in {app}/calib (".yaml" added when missing), or
    // with an empty name the folder's only entry when that is a file. Names
    // are plain file names only (kCalibPathMissing otherwise).
    static int GetCalibMarkPath(const std::string& name, std::string& path);
    // The regular files of {app}/calib joined by ":"; false when the folder
    // cannot be listed.
    static bool GetAllMarkFiles(std::string& names);
    // {app}/calib/phg_init_f.yaml or phg_init_b.yaml; empty for another camera.
    static std::string GetPhgInitParamPath(int cameraId);
    // {record}/keyframe_n/phg_param.yaml or phg_param_b.yaml (the folder is
    // created); empty for another camera.
    static std::string GetPhgParamLogPath(int cameraId);
    // Writes the camera's parameter file from the record.
    static void StorePhgParam(int cameraId, const CameraParameters& parameters);
    // The parameter file's text: an optional title line, width, height and
    // type, and for type 0 the intrinsics, distortion and the 4 x 4
    // transformation row by row.
    static void FormatCameraParam(const CameraParameters& parameters, const std::string& title, std::ostream& out);
    // Moves {app}/phg.yaml to {app}/phg.bak when it exists.
    static void RenamePhgParamFile();

    // ---- Whole files ----

    // Writes the text (replacing the file); false for no text or any failure.
    static bool StoreFile(const std::string& path, const char* data);
    // The file's text up to its first NUL; false for a missing or empty
    // file, anything but a regular file, one of more than maxSize bytes and
    // a failed read.
    static bool ReadFile(const std::string& path, std::string& text, size_t maxSize);

    // ---- Record cleanup (sizes are allocated sizes) ----

    // Removes raw image logs oldest first until `bytes` are freed; 0 empties
    // the raw folder. Returns the bytes freed.
    static size_t DelRawFiles(size_t bytes);
    // Removes whole project folders oldest first until `bytes` are freed (at
    // least one when there is one); 0 removes nothing.
    static size_t DelKeyframeFiles(size_t bytes);
    // Removes the older key-frame folder {record}/keyframe with its content.
    static void DelOldKeyframeDir();

private:
    static std::string AppRoot();
    static std::string RecordRoot();
    static std::string DebugRoot();
    // root + "/" + name, created.
    static std::string MadeDir(const std::string& root, const char* name);
};

}  // namespace vc
