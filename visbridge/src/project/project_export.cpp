// Export of a project with the geodetic positions of its pictures.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <numbers>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "devutil/gnss_geodesy.h"
#include "files/camera_file_manager.h"
#include "logging/sys_path.h"
#include "project/dir_walk.h"
#include "project/project_manager.h"
#include "taskkit/comm_file.h"
#include "taskkit/file_writer.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

namespace {

// Exports a project: its pictures, a parameter file and a text list of picture positions go into a
// new directory under the export path. ExportProject drives the work. AliasOf and ExportBaseName
// give the directory its name, GetImageList finds the pictures, and TransImagePose loads the image
// group, pairs each pose with a picture through FindImageFile and turns its local offset into a
// geodetic position with CalcImageBlh. AliasOf reads the current project's record under m_mutex,
// and other projects' records come from their files.
constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;
// The device's record partition, which the field book names without it.
constexpr const char* kMediaRoot = "/run/media/mmcblk2p4";

// The alias as one directory name: '/' and control bytes become '_', and so
// do leading dots; the id when nothing is left.
std::string ExportBaseName(const std::string& alias, const std::string& id) {
    // Bytes are replaced one for one: "..a/b" becomes "__a_b", while "v1.2" stays as it is because
    // its dot is not leading.
    std::string base = alias;
    bool leading = true;
    for (char& c : base) {
        const auto byte = static_cast<unsigned char>(c);
        leading = leading && c == '.';
        if (leading || c == '/' || byte < 0x20 || byte == 0x7F) {
            c = '_';
        }
    }
    // Replacing never shortens the text, so the id is used just for an alias that was empty from
    // the start.
    return base.empty() ? id : base;
}

// Without a '/' rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
std::string FileNameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool IsDecimal(std::string_view text) {
    // The empty text needs its own test, because all_of is true for an empty range.
    return !text.empty() &&
           std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "<tow>.jpg" or "<tow>_<sequence>.jpg", as the key-frame task names pictures.
bool IsPictureOf(std::string_view name, std::string_view tow) {
    constexpr std::string_view kJpg = ".jpg";
    if (!name.starts_with(tow) || !name.ends_with(kJpg)) {
        return false;
    }
    // For tow "123456" the name "123456_2.jpg" leaves "_2" and matches; "1234567.jpg" leaves "7"
    // and does not, so a longer number with the same beginning is not mistaken for this one.
    const std::string_view rest = name.substr(tow.size(), name.size() - tow.size() - kJpg.size());
    return rest.empty() || (rest.front() == '_' && IsDecimal(rest.substr(1)));
}

}  // namespace

std::optional<std::string> CProjectManager::AliasOf(const std::string& id) {
    {
        // The current project's alias comes from memory, which can be ahead of proj.inf. The lock
        // ends before the file of another project is read.
        std::lock_guard lock(m_mutex);
        if (id == m_projManagerInfo.uuid) {
            return m_curProjInfo.alias;
        }
    }
    CProjInfo record;
    if (!LoadProjectInfo(id, record)) {
        return std::nullopt;
    }
    return record.alias;
}

int CProjectManager::ExportProject(const std::string& id, std::string& pathOut) {
    if (const RetProjT found = CheckProject(id); found != RET_PROJ_OK) {
        return found;
    }
    // An alias that cannot be read becomes empty text here, which makes ExportBaseName fall back
    // on the id.
    const std::string base = ExportBaseName(AliasOf(id).value_or(std::string()), id);
    const std::string directory =
        CCameraFileManager::GetVcExportPath() + "/" + base + "-" + CVcCommon::GetCurrTimeStr();
    if (!CVcCommon::CreateDir(directory.c_str())) {
        VC_LOGE("create export temp dir fail: %s", directory.c_str());
        return RET_PROJ_FAIL;
    }
    glob_t pictures;
    // glob reports "no match" as an error, so a project without pictures ends here too.
    // GetImageList zeroes the structure first, which keeps globfree valid after a failure.
    if (const int listed = GetImageList(id, pictures); listed != RET_PROJ_OK) {
        VC_LOGE("get image list error: %d", listed);
        globfree(&pictures);
        return listed;
    }
    for (size_t i = 0; i < pictures.gl_pathc; ++i) {
        const std::string source = pictures.gl_pathv[i];
        CCommFile::CopyFile(source, directory + "/" + FileNameOf(source));
    }
    globfree(&pictures);
    CCommFile::CopyFile(CCameraFileManager::GetPhgParamLogPath(VC_CAMERA_FRONT), directory + "/phg_param.yaml");
    // The line count does not influence the result: without a readable image group the export
    // succeeds and has no imgpose.txt.
    TransImagePose(id, directory + "/imgpose.txt");

    const std::string mediaRoot = rx::SysPath(kMediaRoot);
    // With "/run/media/mmcblk2p4" as the root, "/run/media/mmcblk2p4/a/b" is returned as "/a/b". A
    // directory elsewhere is returned whole.
    pathOut = directory.starts_with(mediaRoot) ? directory.substr(mediaRoot.size()) : directory;
    return RET_PROJ_OK;
}

// Returns the number of lines written, 0 when the group cannot be loaded or the file cannot be
// opened.
int CProjectManager::TransImagePose(const std::string& id, const std::string& path) {
    const ImageGroupPtr group = LoadImageGroupInfo(id);
    if (!group) {
        return 0;
    }
    const std::unique_ptr<FILE, int (*)(FILE*)> out(
        aht::OpenWriteStream(path, aht::WriteStart::kEmpty, CCameraFileManager::kFileMode), std::fclose);
    if (!out) {
        VC_LOGE("open %s fail", path.c_str());
        return 0;
    }
    const std::string directory = GetProjectPath(id);
    // The stored origin has its two angles in degrees, the geodesy functions take radians; the
    // third value is a height and is not scaled.
    const double origin[3] = {group->coordinate_zero[0] * kRadiansPerDegree,
                              group->coordinate_zero[1] * kRadiansPerDegree, group->coordinate_zero[2]};
    int lines = 0;
    for (size_t i = 0; i < group->num_img; ++i) {
        const ImageEntry_t* pose = PoseAt(group.get(), i);
        const std::string name = FindImageFile(pose->gpstow, directory);
        // A pose whose picture is gone gets no line, so the result can be smaller than num_img.
        if (name.empty()) {
            continue;
        }
        double position[3];
        CalcImageBlh(origin, pose->position, position);
        // Nine decimals of a degree resolve about 0.1 mm on the ground, in line with the four
        // decimals of the height.
        std::fprintf(out.get(), "%s,%.9f,%.9f,%.4f,%.9f,%.9f,%.9f\n", name.c_str(), position[0] * kDegreesPerRadian,
                     position[1] * kDegreesPerRadian, position[2], pose->attitude[0], pose->attitude[1],
                     pose->attitude[2]);
        ++lines;
    }
    return lines;
}

std::string CProjectManager::FindImageFile(uint32_t gpstow, const std::string& directory) {
    const std::string tow = std::to_string(gpstow);
    std::string found;
    VisitEntries(directory, [&](std::string_view name) {
        if (IsPictureOf(name, tow)) {
            found = name;
        }
        // False once a name is stored, to end the walk. Among several pictures of one tow the
        // directory order decides.
        return found.empty();
    });
    return found;
}

void CProjectManager::CalcImageBlh(const double* origin, const double* enu, double* position) {
    double offset[3];
    double base[3];
    // enu2ecef only rotates the offset into earth-fixed axes, so the origin's own earth-fixed
    // point has to be added before the sum is turned back into angles and height.
    gnss::enu2ecef(origin, enu, offset);
    gnss::pos2ecef(origin, base);
    const double point[3] = {base[0] + offset[0], base[1] + offset[1], base[2] + offset[2]};
    gnss::ecef2pos(point, position);
}

}  // namespace vc
