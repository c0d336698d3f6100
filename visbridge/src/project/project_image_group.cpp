// The image group file: its records, backups, change detection and reads.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "project/project_manager.h"
#include "taskkit/comm_file.h"
#include "taskkit/file_writer.h"
#include "taskkit/regular_file.h"
#include "visbridge/vc_vocabulary.h"

namespace vc {

namespace {

// Turns an image group into a file of typed, sized records and back, and keeps that file together
// with numbered backups. A report enters at UpdateImageGroupInfo, which copies it, compares it
// with the cached one in TakeIntoCache, serializes it and hands the bytes to StoreImageGroupInfo.
// Reading goes through ReadImageGroupInfo, which falls back on the backups, and then
// ParseImageGroupInfo. Two field tables drive both writing and parsing, so the two directions stay
// in step. m_fileMutex keeps reads and writes of file contents apart, and m_mutex guards the
// current project's quality.
static_assert(std::endian::native == std::endian::little, "the file's numbers are the record's own bytes");

// The count record and the pose start record are not in the tables because they act on the parser
// itself: one creates the group, the other moves on to the next pose.
constexpr uint32_t kRecordCount = 1;
constexpr uint32_t kRecordPoseStart = 6;
// Four bytes of type, then four bytes of payload size.
constexpr size_t kRecordHeadSize = 8;
// The foot is a bare type value without a size, so it is shorter than a record head.
constexpr size_t kFootSize = sizeof(VC_FILE_FOOT_END);
constexpr size_t kBackupsKept = 5;  // besides the one just written
constexpr const char* kBackupPrefix = "imggroup_";

// One record of the file and the field it holds: `size` bytes at `offset`
// of the group (or of a pose). Reading takes a value whole when `element` is
// 0 (a longer record is skipped), else as many whole elements as the record
// holds and the field has room for.
struct GroupField {
    uint32_t type;
    size_t offset;
    size_t size;
    size_t element;
};

// In the order they are written, after the count record.
constexpr GroupField kGroupFields[] = {
    {2, offsetof(ImageGroupInfo_t, coordinate_zero), sizeof ImageGroupInfo_t::coordinate_zero, sizeof(double)},
    {3, offsetof(ImageGroupInfo_t, quality), sizeof ImageGroupInfo_t::quality, 0},
    {4, offsetof(ImageGroupInfo_t, landmark_id), sizeof ImageGroupInfo_t::landmark_id, 0},
    {12, offsetof(ImageGroupInfo_t, cloud_id), sizeof ImageGroupInfo_t::cloud_id, 0},
    {5, offsetof(ImageGroupInfo_t, path), sizeof ImageGroupInfo_t::path, 1},
};

// Each pose: the start record, then these.
constexpr GroupField kPoseFields[] = {
    {7, offsetof(ImageEntry_t, gpstow), sizeof ImageEntry_t::gpstow, 0},
    {8, offsetof(ImageEntry_t, position), sizeof ImageEntry_t::position, sizeof(double)},
    {9, offsetof(ImageEntry_t, attitude), sizeof ImageEntry_t::attitude, sizeof(double)},
    {10, offsetof(ImageEntry_t, covariance), sizeof ImageEntry_t::covariance, sizeof(double)},
    {11, offsetof(ImageEntry_t, extra), sizeof ImageEntry_t::extra, sizeof(double)},
};

// 222 + 412 n bytes, the foot included.
constexpr size_t FileSize(size_t poses) {
    // The count record takes 8 + 2 bytes and the foot 4, which makes 14; the five group fields
    // with their heads add 208, for 222 in all.
    size_t size = kRecordHeadSize + sizeof ImageGroupInfo_t::num_img + kFootSize;
    for (const GroupField& field : kGroupFields) {
        size += kRecordHeadSize + field.size;
    }
    // The start record is a head alone. With the five pose fields and their heads a pose takes 412
    // bytes, so a group of three poses fills 222 + 3 * 412 = 1458 bytes.
    size_t pose = kRecordHeadSize;
    for (const GroupField& field : kPoseFields) {
        pose += kRecordHeadSize + field.size;
    }
    return size + poses * pose;
}
// Pins the layout: a changed field size in the structs stops the build instead of quietly changing
// the file format.
static_assert(FileSize(0) == 222 && FileSize(1) == 222 + 412);
// The count is a 16-bit number, so no group needs more than 222 + 412 * 65535 = 27000642 bytes.
constexpr size_t kMaxFileSize = FileSize(UINT16_MAX);

const GroupField* FindField(std::span<const GroupField> fields, uint32_t type) {
    const auto found = std::ranges::find(fields, type, &GroupField::type);
    return found == fields.end() ? nullptr : &*found;
}

// base is the start of the group for a group field and of the pose for a pose field; the table's
// offsets count from there.
void AppendField(std::string& out, const GroupField& field, const void* base) {
    out += CProjectManager::SerializeDataNo(field.type, static_cast<uint32_t>(field.size));
    out += CProjectManager::SerializeData(static_cast<const char*>(base) + field.offset, field.size);
}

// Copies what the record holds of the field (see GroupField).
void ReadField(const GroupField& field, const char* data, uint32_t size, void* base) {
    // For a field of three doubles a record of 20 bytes gives 20 / 8 * 8 = 16 bytes, two whole
    // doubles, and one of 40 bytes is cut to 24. With element 0 a shorter record fills just the
    // first bytes. Bytes of the field that are not covered keep their value.
    const size_t taken = field.element == 0 ? (size <= field.size ? size : 0)
                                            : std::min<size_t>(size / field.element * field.element, field.size);
    std::memcpy(static_cast<char*>(base) + field.offset, data, taken);
}

uint32_t LoadU32(const char* bytes) {
    uint32_t value = 0;
    // Copied instead of read through a pointer, because the two-byte payload of the count record
    // leaves the records after it off a four-byte boundary.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The number after "imggroup_" in a backup's name; 0 for any other name.
unsigned long long BackupNumber(const std::string& name) {
    unsigned long long number = 0;
    if (name.starts_with(kBackupPrefix)) {
        const char* digits = name.c_str() + std::strlen(kBackupPrefix);
        // "imggroup_12" gives 12, and so does "imggroup_12.old", since parsing stops at the first
        // non-digit. Without digits, or with a number too large for the type, from_chars leaves
        // the 0.
        std::from_chars(digits, name.c_str() + name.size(), number);
    }
    return number;
}

using UniqueFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// Walks the records of an image group file (see ParseImageGroupInfo).
class GroupParser {
public:
    // Returns null when no usable count record was met. Data that ends early or is damaged further
    // on gives the group as filled up to that point.
    ImageGroupPtr Take(const char* bytes, size_t length) {
        size_t at = 0;
        // at never passes length, so the subtraction cannot wrap. Four bytes are enough to go on,
        // because the foot has no size after it.
        while (length - at >= kFootSize) {
            const uint32_t type = LoadU32(bytes + at);
            // Data without a foot ends the loop as well: ReadImageGroupInfo cuts the foot off when
            // it has checked it, and leaves it in place otherwise.
            if (type == VC_FILE_FOOT_END || length - at < kRecordHeadSize) {
                break;
            }
            const uint32_t size = LoadU32(bytes + at + sizeof type);
            at += kRecordHeadSize;
            // Compared with the bytes left and not as at + size against length, so that a huge
            // size cannot wrap around. What was read before it is kept.
            if (size > length - at) {
                VC_LOGE("record size %u beyond the %zu bytes left", size, length - at);
                break;
            }
            Apply(type, bytes + at, size);
            at += size;
        }
        return std::move(group_);
    }

private:
    // The count record has to come first, as it allocates the group that the other records fill;
    // records ahead of it are logged and dropped.
    void Apply(uint32_t type, const char* data, uint32_t size) {
        if (type == kRecordCount) {
            StartGroup(data, size);
            return;
        }
        if (!group_) {
            VC_LOGE("image group info pointer is null");
            return;
        }
        if (type == kRecordPoseStart) {
            // Poses carry no index of their own: the n-th start record selects slot n - 1. Starts
            // beyond num_img are counted, but their fields are ignored by the range test below.
            ++pose_;
        } else if (const GroupField* field = FindField(kGroupFields, type)) {
            ReadField(*field, data, size, group_.get());
        } else if (const GroupField* poseField = FindField(kPoseFields, type)) {
            // A group of no images keeps its one pose slot empty: what a
            // file says of poses it does not count is not written again.
            if (pose_ >= 0 && static_cast<size_t>(pose_) < group_->num_img) {
                ReadField(*poseField, data, size, PoseAt(group_.get(), static_cast<size_t>(pose_)));
            }
        } else {
            // An unknown type does no harm to the rest, since Take steps over its payload by the
            // size.
            VC_LOGE("no data type: %d, size=%d", static_cast<int>(type), static_cast<int>(size));
        }
    }

    void StartGroup(const char* data, uint32_t size) {
        // A payload longer than the count is ignored and creates no group. A shorter one fills the
        // low bytes: one byte of value 5 means 5 images, an empty payload means 0.
        if (size > sizeof(uint16_t)) {
            return;
        }
        uint16_t count = 0;
        std::memcpy(&count, data, size);
        // A further count record starts again with a new group and drops the one filled so far,
        // which is why the pose index is reset with it.
        group_ = NewImageGroup(count);
        pose_ = -1;
    }

    // Owned here until Take moves it out to the caller; each buffer is parsed by a parser of its
    // own.
    ImageGroupPtr group_;
    long pose_ = -1;  // the pose records 7 to 11 fill; -1 before the first start record
};

}  // namespace

// ---- File bytes ----

std::string CProjectManager::SerializeDataNo(uint32_t type, uint32_t size) {
    // Type 2 with size 24 becomes the bytes 02 00 00 00 18 00 00 00.
    std::string head(kRecordHeadSize, '\0');
    std::memcpy(head.data(), &type, sizeof type);
    std::memcpy(head.data() + sizeof type, &size, sizeof size);
    return head;
}

std::string CProjectManager::SerializeData(const void* data, size_t length) {
    // The explicit length keeps zero bytes inside the data; a null pointer gives an empty string
    // whatever the length.
    return data == nullptr ? std::string() : std::string(static_cast<const char*>(data), length);
}

// Appends to out without clearing it, and leaves it as it is for a null group.
void CProjectManager::SerializeImageGroupInfo(const ImageGroupInfo_t* group, std::string& out) {
    if (group == nullptr) {
        return;
    }
    // The final size is known beforehand, so the many small appends below need no further
    // allocation.
    out.reserve(out.size() + FileSize(group->num_img));
    out += SerializeDataNo(kRecordCount, sizeof group->num_img);
    out += SerializeData(&group->num_img, sizeof group->num_img);
    for (const GroupField& field : kGroupFields) {
        AppendField(out, field, group);
    }
    for (size_t i = 0; i < group->num_img; ++i) {
        // Size 0: the record only marks where a pose begins.
        out += SerializeDataNo(kRecordPoseStart, 0);
        for (const GroupField& field : kPoseFields) {
            AppendField(out, field, PoseAt(group, i));
        }
    }
    // Written last, so that a file whose end is missing can be told from a complete one when
    // ReadImageGroupInfo checks the foot.
    out += SerializeData(&VC_FILE_FOOT_END, kFootSize);
}

ImageGroupPtr CProjectManager::ParseImageGroupInfo(const char* bytes, size_t length) {
    if (bytes == nullptr || length == 0) {
        return nullptr;
    }
    return GroupParser().Take(bytes, length);
}

// Collects the whole text first and logs it in one call.
void CProjectManager::PrintImageGroupInfo(const ImageGroupInfo_t* group) {
    if (group == nullptr) {
        return;
    }
    std::string text;
    const auto add = [&text](const char* format, auto... values) {
        // Each formatted piece is cut at 63 characters, so text of unknown length, such as the
        // path, has to be appended directly.
        char piece[64];
        std::snprintf(piece, sizeof piece, format, values...);
        text += piece;
    };
    const auto addList = [&](const double* values, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            add("%.9f, ", values[i]);
        }
        text += '\n';
    };
    add("num_images =%d\n", group->num_img);
    text += "coordinate_zero = ";
    addList(group->coordinate_zero, 3);
    add("quality = %.4f\n", group->quality);
    add("landmark_id_ctrl = %d\n", static_cast<int>(group->landmark_id));
    // strnlen stops at the end of the array, because a path that fills it has no terminating zero.
    text += "path = " + std::string(group->path, strnlen(group->path, sizeof group->path)) + "\n";
    for (size_t i = 0; i < group->num_img; ++i) {
        const ImageEntry_t* pose = PoseAt(group, i);
        add("pose index = %zu\n", i);
        add("----gpstow = %u\n", pose->gpstow);
        text += "----position = ";
        addList(pose->position, 3);
        text += "----attitude = ";
        addList(pose->attitude, 3);
        text += "----covariance = \n";
        // The 36 covariance values are printed as six rows of six.
        for (size_t row = 0; row < 6; ++row) {
            addList(pose->covariance + row * 6, 6);
        }
    }
    VC_LOGT("%s", text.c_str());
}

// ---- Reports of the algorithm library ----

CProjectManager::GroupChange CProjectManager::TakeIntoCache(const ImageGroupInfo_t& group, const std::string& id) {
    // Noted before the cache is created, because the first report counts as changed in every
    // respect whatever its values are.
    const bool first = !m_groupCache;
    if (first) {
        m_groupCache.emplace();
    }
    ImageGroupCache_t& cache = *m_groupCache;
    // The maximum keeps a count of 0 from wrapping: 0 images look at slot 0, which exists even
    // then, and 3 images look at slot 2.
    const ImageEntry_t& lastPose = *PoseAt(&group, std::max<size_t>(group.num_img, 1) - 1);
    const auto landmark = static_cast<int32_t>(group.landmark_id);
    const auto cloud = static_cast<int32_t>(group.cloud_id);
    // Poses are compared by their count and the bytes of the last one, not pose by pose. Quality
    // takes no part in the comparison.
    const GroupChange change{
        .uuid = first || id != cache.uuid,
        .idCtrl = first || landmark != cache.landmarkIdCtrl || cloud != cache.cloudId,
        .pose =
            first || group.num_img != cache.numImages || std::memcmp(&lastPose, &cache.lastPose, sizeof lastPose) != 0,
    };
    if (change.uuid) {
        cache.uuid = id;
    }
    if (change.idCtrl) {
        cache.landmarkIdCtrl = landmark;
        cache.cloudId = cloud;
    }
    if (change.pose) {
        cache.numImages = group.num_img;
        cache.lastPose = lastPose;
    }
    return change;
}

// The three outputs are written only when the report is accepted and differs from the cached one;
// each early return leaves them as the caller set them. changedOut is false when nothing but the
// landmark or cloud id changed.
void CProjectManager::UpdateImageGroupInfo(const void* record, size_t length, std::string& fileOut, std::string& idOut,
                                           bool& changedOut) {
    uint16_t count = 0;
    // The length is tested twice: first for a group without poses, so that the count can be read
    // at all, then for as many poses as that count claims. This keeps the copy below within the
    // record.
    if (record != nullptr && length >= ImageGroupRecordSize(0)) {
        std::memcpy(&count, static_cast<const char*>(record) + offsetof(ImageGroupInfo_t, num_img), sizeof count);
    }
    if (record == nullptr || length < ImageGroupRecordSize(count)) {
        VC_LOGE("image group record of %zu bytes is short", record == nullptr ? 0 : length);
        return;
    }
    // An aligned copy of the record, which may sit anywhere in a message.
    const ImageGroupPtr group = NewImageGroup(count);
    if (!group) {
        return;
    }
    std::memcpy(group.get(), record, ImageGroupRecordSize(count));

    // The project is the path's last component, looked for under the
    // key-frame root only, whatever directory the path names.
    const std::string path(group->path, strnlen(group->path, sizeof group->path));
    const std::string id = path.substr(path.rfind('/') + 1);
    // Checked before the id is joined to a directory: an empty component or ".." does not have the
    // form of an id and ends here.
    if (!IsProjectId(id)) {
        VC_LOGE("image group path names no project: %s", path.c_str());
        return;
    }
    const std::string directory = GetProjectPath(id);
    if (access(directory.c_str(), F_OK) != 0) {
        VC_LOGE("cant find project dir: %s", directory.c_str());
        return;
    }
    VC_LOGD("update project: %s, current project: %s, quality=%.2f", id.c_str(), GetCurProject().c_str(),
            group->quality);

    // Comes after the checks, so a rejected report leaves the cache alone and cannot hide a later
    // valid one.
    const GroupChange change = TakeIntoCache(*group, id);
    // A report repeating the cached ids, count and last pose is not written again, even if its
    // quality differs.
    if (!change.uuid && !change.idCtrl && !change.pose) {
        VC_LOGD("Image group info not changed, return");
        return;
    }
    VC_LOGD("UuidChange=%d, IdCtrlChanged=%d, PoseChanged=%d", change.uuid, change.idCtrl, change.pose);
    idOut = id;
    changedOut = change.pose || change.uuid;
    // SerializeImageGroupInfo appends, so anything the caller left in the string has to go first.
    fileOut.clear();
    SerializeImageGroupInfo(group.get(), fileOut);
    StoreImageGroupInfo(fileOut, directory);

    // Decided under the lock and acted on after it: StoreCurProjectInfo takes m_storeMutex and
    // then m_mutex, so calling it with m_mutex held would break that order.
    bool storeQuality = false;
    {
        std::lock_guard lock(m_mutex);
        if (id == m_projManagerInfo.uuid && group->quality != m_curProjInfo.quality) {
            VC_LOGD("update quality in file: %.2f", group->quality);
            m_curProjInfo.quality = group->quality;
            // Groups of other types change the quality in memory only; it reaches proj.inf with
            // the next store of the current record.
            storeQuality = group->type == 3;
        }
    }
    if (storeQuality) {
        VC_LOGI("update quality in file");
        StoreCurProjectInfo();
    }
}

// ---- Files ----

bool CProjectManager::StoreImageGroupInfo(const std::string& bytes, const std::string& directory) {
    // The result speaks for imggroup.inf alone. Trouble with the backup is logged and does not
    // change it.
    const bool stored = SaveImageGroupInfo(bytes.data(), bytes.size(), directory + "/imggroup.inf");
    const std::string backups = directory + "/imggroup_bak";
    if (!CVcCommon::CreateDir(backups.c_str())) {
        VC_LOGE("create img group bak directory fail");
    }
    std::vector<CFileStat> candidates;
    // Listed before the new backup is written, so the list holds earlier backups only and the
    // newest of them is in front.
    GetImageGroupBakFiles(backups, candidates);
    // Unsigned: a number at the end of the range wraps to 0 and restarts at 1.
    const unsigned long long number =
        candidates.empty() ? 1 : std::max(BackupNumber(candidates.front().name) + 1, 1ULL);
    const std::string backup = backups + "/" + kBackupPrefix + std::to_string(number);
    SaveImageGroupInfo(bytes.data(), bytes.size(), backup);
    VC_LOGT("save bak file: %s", backup.c_str());
    // The list is newest first, so with 7 earlier backups the entries 5 and 6 are deleted, and
    // five of them stay beside the new one.
    for (size_t i = kBackupsKept; i < candidates.size(); ++i) {
        const std::string old = backups + "/" + candidates[i].name;
        VC_LOGT("delete bak file: %s", old.c_str());
        unlink(old.c_str());
    }
    return stored;
}

// Callers depend on the order: StoreImageGroupInfo takes the next number from the front and
// deletes from the back, and ReadImageGroupInfo tries the front first.
void CProjectManager::GetImageGroupBakFiles(const std::string& directory, std::vector<CFileStat>& list) {
    CCommFile::GetFirstLevelFilesInDir(directory, 1, "imggroup_*", list);
    // Newest first; backups written within one tick of the file system's
    // clock share their time, and then the higher number is the newer.
    std::ranges::sort(list, [](const CFileStat& a, const CFileStat& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec) {
            return a.mtime.tv_sec > b.mtime.tv_sec;
        }
        if (a.mtime.tv_nsec != b.mtime.tv_nsec) {
            return a.mtime.tv_nsec > b.mtime.tv_nsec;
        }
        return BackupNumber(a.name) > BackupNumber(b.name);
    });
}

bool CProjectManager::SaveImageGroupInfo(const char* bytes, size_t length, const std::string& path) {
    if (path.empty()) {
        VC_LOGE("image group path is empty");
        return false;
    }
    // The same mutex is held while a file is read, so a read and a write through this class do not
    // overlap.
    std::lock_guard lock(m_fileMutex);
    if (!aht::ReplaceFile(path, std::string_view(bytes, length), CCameraFileManager::kFileMode)) {
        VC_LOGE("write %s fail: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

// On success the buffer holds the file's bytes, without the foot when checkFoot is set. After a
// failure it may hold part of a file, so callers reset its length.
bool CProjectManager::ReadImageGroupInfo(const std::string& path, bool checkFoot, aht::unique_buffer& buffer) {
    const UniqueFile file(aht::OpenRegularStream(path), std::fclose);
    if (!file) {
        VC_LOGE("fopen %s err.", path.c_str());
        return false;
    }
    std::lock_guard lock(m_fileMutex);
    // A failed seek or tell gives -1, which the next test rejects together with an empty file.
    long size = std::fseek(file.get(), 0, SEEK_END) == 0 ? std::ftell(file.get()) : -1;
    if (size < 1) {
        VC_LOGE("file<%s> is empty, return", path.c_str());
        return false;
    }
    if (checkFoot) {
        // A file of nothing but a foot holds no records and is refused like a shorter one.
        if (size <= static_cast<long>(kFootSize)) {
            VC_LOGE("error: file size <= file end size");
            return false;
        }
        if (std::fseek(file.get(), -static_cast<long>(kFootSize), SEEK_END) != 0) {
            VC_LOGE("error: fseek file end");
            return false;
        }
        uint32_t foot = 0;
        if (std::fread(&foot, sizeof foot, 1, file.get()) != 1) {
            VC_LOGE("error: read file end");
            return false;
        }
        if (foot != VC_FILE_FOOT_END) {
            VC_LOGE("error: file end check: %x", foot);
            return false;
        }
        VC_LOGE("file end check success");
        // The foot is not handed on: of a file of 1458 bytes the first 1454 are read below.
        size -= static_cast<long>(kFootSize);
    }
    // Bounds the allocation and also makes the cast to 32 bits exact.
    if (static_cast<size_t>(size) > kMaxFileSize) {
        VC_LOGE("file<%s> of %ld bytes is larger than any image group", path.c_str(), size);
        return false;
    }
    const auto wanted = static_cast<uint32_t>(size);
    // The capacity must exceed the data by one byte for the closing zero, so a buffer of exactly
    // the wanted size is replaced too.
    if (buffer.capacity() <= wanted) {
        buffer = aht::unique_buffer(wanted + 1);
    }
    // The zero sits behind the data and is not counted in the length.
    buffer.data()[wanted] = '\0';
    std::rewind(file.get());
    const size_t got = std::fread(buffer.data(), 1, wanted, file.get());
    // Set to what was really read, also when that is less than wanted.
    buffer.set_length(static_cast<uint32_t>(got));
    if (got < wanted) {
        VC_LOGE("read image error: %d_%d", static_cast<int>(got), static_cast<int>(wanted));
        return false;
    }
    VC_LOGD("read data size=%d", static_cast<int>(wanted));
    return true;
}

// Tries imggroup.inf first and then the backups from newest to oldest. Once the project check has
// passed, every failure leaves the buffer with length 0; a failed check does not touch it.
RetProjT CProjectManager::ReadImageGroupInfo(const std::string& id, aht::unique_buffer& buffer) {
    if (const RetProjT found = CheckProject(id); found != RET_PROJ_OK) {
        return found;
    }
    const std::string backups = GetImageGroupInfoBakPath(id);
    // StoreImageGroupInfo creates the backup directory and writes files with a foot, so where the
    // directory exists the foot is required. Without it the file is taken as it is and there is
    // nothing to fall back on.
    const bool checkFoot = access(backups.c_str(), F_OK) == 0;
    VC_LOGI("is check end = %d", checkFoot ? 1 : 0);
    if (ReadImageGroupInfo(GetImageGroupInfoPath(id), checkFoot, buffer) && !buffer.empty()) {
        VC_LOGI("get data from imggroup.inf, %p - %d", static_cast<const void*>(buffer.data()),
                static_cast<int>(buffer.length()));
        return RET_PROJ_OK;
    }
    buffer.set_length(0);
    if (!checkFoot) {
        VC_LOGE("img group info is null, but no bak file");
        return RET_PROJ_FAIL;
    }
    std::vector<CFileStat> candidates;
    GetImageGroupBakFiles(backups, candidates);
    if (candidates.empty()) {
        VC_LOGE("no bak file in bak dir, return null");
        return RET_PROJ_FAIL;
    }
    for (const CFileStat& candidate : candidates) {
        const std::string path = backups + "/" + candidate.name;
        VC_LOGT("try get group info from %s", path.c_str());
        // Backups must have their foot, so one that was cut short is passed over in favour of the
        // next older one.
        if (ReadImageGroupInfo(path, true, buffer) && !buffer.empty()) {
            VC_LOGI("get img group info success from %s", path.c_str());
            return RET_PROJ_OK;
        }
        buffer.set_length(0);
    }
    VC_LOGE("no valid bak file, return null");
    return RET_PROJ_FAIL;
}

// Null covers every failure alike: no such project, no readable file, or bytes without a usable
// count record.
ImageGroupPtr CProjectManager::LoadImageGroupInfo(const std::string& id) {
    aht::unique_buffer buffer;
    if (ReadImageGroupInfo(id, buffer) != RET_PROJ_OK || buffer.empty()) {
        return nullptr;
    }
    return ParseImageGroupInfo(buffer.data(), buffer.length());
}

}  // namespace vc
