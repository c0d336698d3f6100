// Pictures, project data and parameter files the command task sends to the
// field book: thumbnails and key-frame pictures, full pictures behind a
// thumbnail, key-frame downloads, the project list, selection, deletion and
// export, image groups and camera parameter files.
#include <glob.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "common/vc_common.h"
#include "common/vc_log.h"
#include "files/camera_file_manager.h"
#include "hb/task_vision_hb.h"
#include "hb/vision_requests.h"
#include "taskkit/comm_func.h"
#include "taskkit/cost_util.h"
#include "taskkit/regular_file.h"

namespace vc {

namespace {

constexpr size_t kUploadHead = sizeof(CameraUploadMsg);
// The record head and the data behind it share one buffer, so the data may take 8388608 - 112
// bytes.
constexpr size_t kMaxUploadData = CTaskVisionHb::kUploadBufferSize - kUploadHead;  // 8388496
constexpr size_t kReadChunk = 102400;
// The algorithm's parameter log: text of some KiB; more is no such log.
constexpr size_t kParamFileMax = 16 << 20;
constexpr auto kKeyframePause = std::chrono::milliseconds(50);

int64_t NowUs() { return CCommFunc::getCurrUs(); }

// Bounded: the field holds 79 bytes and a NUL.
void SetUploadName(CameraUploadMsg& record, const std::string& name) {
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name.data(), std::min(name.size(), sizeof record.name - 1));
}

// Writes no terminator: an id of N or more characters fills the whole field. Shorter ids end in
// zeros because the callers pass zero-initialised structures.
template <size_t N>
void CopyId(char (&field)[N], const std::string& id) {
    std::memcpy(field, id.data(), std::min(id.size(), N));
}

}  // namespace

// The frame lies in a buffer that the next build may reuse, so it is sent at once and the sender
// takes its copy. A length of 0 or a null frame sends nothing.
void CTaskVisionHb::SendBuilt(const std::function<uint32_t(unsigned char**)>& build) {
    unsigned char* frame = nullptr;
    const uint32_t length = build(&frame);  // sets frame
    if (length > 0 && frame != nullptr) {
        SendMsgToHb(frame, static_cast<int>(length));
    }
}

// ---- Pictures from memory ----

void CTaskVisionHb::DispatchUploadPictureMsg(const CCameraMsg& msg) {
    // Tested before the packing, so no JPEG is encoded while the upload link is down.
    if (!transfer_->GetUploadLinkStatus()) {
        return;
    }
    // Key frames go out regardless of the photo switch; thumbnails need it on.
    const bool keyFrame = msg.CameraMsgType() == CAMERA_MSG_UPLOAD;
    if (!keyFrame && !model_->isSendPhotoToHb()) {
        return;
    }
    PackThumbJpgToHb(msg, keyFrame);
    // PackThumbJpgToHb returns no result; a data length still at 0 is how it reports that the
    // picture was dropped.
    if (UploadRecord().dataLength >= 1) {
        photoSender_->SendOnePhotoData(&UploadRecord());
    }
}

void CTaskVisionHb::PackThumbJpgToHb(const CCameraMsg& msg, bool isKeyFrame) {
    const int64_t start = NowUs();
    CameraUploadMsg& record = UploadRecord();
    // Clears just the head of the buffer. With the data length at 0 from here on, each early
    // return below leaves a record that will not be sent.
    std::memset(&record, 0, sizeof record);
    FrameMsgHead head{};
    if (static_cast<size_t>(msg.Size()) < sizeof head) {
        return;
    }
    std::memcpy(&head, msg.GetDataAddr(), sizeof head);
    // The factor 3 is the bytes per pixel, so 640 x 480 needs 921600 bytes. Both the size the head
    // claims and the bytes really present are checked, because the encoder reads by width and
    // height alone. The size check above keeps the subtraction from wrapping.
    const uint64_t pixels = uint64_t{head.width} * head.height * 3;
    if (head.size != pixels || pixels > static_cast<size_t>(msg.Size()) - sizeof head) {
        VC_LOGE("frame message of %d bytes does not hold %ux%u pixels", msg.Size(), head.width, head.height);
        return;
    }
    const std::string name =
        CCameraModel::BuildFileName(static_cast<int>(head.sequence), static_cast<long>(head.gpsTowMs), ".jpg");
    // Seconds and microseconds merge into one value: 12 s and 500000 us give 12500000.
    const int64_t captureUs = head.seconds * 1000000 + head.microseconds;
    const int64_t age = start - captureUs;
    // Stale thumbnails are dropped before the costly encoding; an age of exactly 100000 us, a
    // tenth of a second, still passes. Key frames are exempt and go out however old they are.
    if (!isKeyFrame && age > kThumbnailMaxAgeUs) {
        VC_LOGE("discard beacuse keep too long: diff=%ld, sequence=%d, gpstow=%ld", static_cast<long>(age),
                static_cast<int>(head.sequence), static_cast<long>(head.gpsTowMs));
        return;
    }
    // The vector is a member so that its memory is reused from picture to picture; it must be
    // emptied before the encoder fills it.
    jpeg_.clear();
    model_->EncodedRawDataAndResize(reinterpret_cast<char*>(msg.GetDataAddr() + sizeof head),
                                    static_cast<int>(head.width), static_cast<int>(head.height),
                                    static_cast<int>(head.type), jpeg_);
    record.uploadType = VC_UPLOAD_MEMORY_PICTURE;
    record.keyFrame = isKeyFrame ? 1 : 0;
    // The head counts towards the limit. The type fields are already set at this point, but the
    // data length is still 0, so the caller sends nothing.
    if (jpeg_.size() + kUploadHead > kUploadBufferSize) {
        VC_LOGE("allocMemLen out of range: %d. bufsize: %d.", static_cast<int>(jpeg_.size() + kUploadHead),
                static_cast<int>(kUploadBufferSize));
        return;
    }
    SetUploadName(record, name);
    // The JPEG must sit directly behind the head, as the sender is given nothing but the record's
    // address.
    std::memcpy(upload_.data() + kUploadHead, jpeg_.data(), jpeg_.size());
    const int64_t encodeUs = NowUs() - start;
    record.encodeUs = encodeUs;
    // Makes the record sendable, so it is set after the picture bytes are in place.
    record.dataLength = static_cast<uint32_t>(jpeg_.size());
    VC_LOGD("gpstow = %ld, EncodeCost = %ld, size = %d, isKeyFrame=%d, toCapture = %ld",
            static_cast<long>(head.gpsTowMs), static_cast<long>(encodeUs), static_cast<int>(jpeg_.size()),
            isKeyFrame ? 1 : 0, static_cast<long>(NowUs() - captureUs));
}

// ---- Files from disk ----

int CTaskVisionHb::SendBufferDiskKeyFrameToHb(const std::string& name, const std::string& path) {
    if (path.empty() || name.empty()) {
        return VISION_RSP_PIC_NOT_FOUND;
    }
    const int64_t start = NowUs();
    FILE* file = aht::OpenRegularStream(path);
    if (file == nullptr) {
        VC_LOGE("fopen %s err.", path.c_str());
        return VISION_RSP_PIC_NOT_FOUND;
    }
    struct stat info {};
    // The size is taken from the open stream, so it belongs to the file being read even if the
    // path is replaced meanwhile. The limit here is the whole buffer without the head; the read
    // loop applies the tighter one.
    if (fstat(fileno(file), &info) != 0 || info.st_size <= 0 || info.st_size > static_cast<off_t>(kUploadBufferSize)) {
        VC_LOGE("iKeyFrameLen error, iKeyFrameLen: %d, file: %s.", static_cast<int>(info.st_size), path.c_str());
        std::fclose(file);
        return VISION_RSP_PIC_SIZE_INVALID;
    }
    // Same buffer as the thumbnails use. Whoever fills it has to finish sending before it is
    // filled again, so both paths belong on one thread.
    CameraUploadMsg& record = UploadRecord();
    std::memset(&record, 0, sizeof record);
    size_t total = 0;
    bool ended = false;
    // A short read marks the end of the file. A file of 250000 bytes takes reads of 102400, 102400
    // and 45200; one of 204800 bytes needs a third read that returns 0.
    while (total < kMaxUploadData) {
        const size_t want = std::min(kReadChunk, kMaxUploadData - total);
        const size_t got = std::fread(upload_.data() + kUploadHead + total, 1, want, file);
        total += got;
        if (got < want) {
            ended = true;
            break;
        }
    }
    std::fclose(file);
    // The data area filled up before a short read was seen. A file of exactly 8388496 bytes ends
    // here too, so the largest one accepted is a byte smaller.
    if (!ended) {
        VC_LOGE("error: file data exceed max");
        return VISION_RSP_PIC_SIZE_INVALID;
    }
    record.dataLength = static_cast<uint32_t>(total);
    record.uploadType = VC_UPLOAD_DISK_FILE;
    SetUploadName(record, name);
    const int64_t read = NowUs();
    // The size was above 0 earlier, so a total of 0 means nothing could be read after all; that
    // counts as sent without calling the sender.
    const int sent = total >= 1 ? photoSender_->SendOnePhotoData(&record) : CHbSendPhotoHelper::kSent;
    VC_LOGD("[%s]: readCost=%ld, sendCost=%ld, size=%ld", name.c_str(), static_cast<long>(read - start),
            static_cast<long>(NowUs() - read), static_cast<long>(total));
    // A transfer broken off is a failure the caller answers.
    return sent == CHbSendPhotoHelper::kSent ? VISION_RSP_OK : VISION_RSP_FAIL;
}

void CTaskVisionHb::CheckPutRawMsgToUploadQueueFromBuffMsg(const unsigned char* payload, uint32_t length) {
    const std::string name = ParseDetailPictureName(payload, length);
    // The name comes straight from the payload and has not been checked yet, so it is made
    // printable for the log.
    VC_LOGD("Get Detail picture by thumbnail: %s", CCommFunc::Printable(name).c_str());
    model_->SetPicUploadSwitch(0);
    const std::string project = model_->getProjManager().GetCurProjectPath();
    // A name that is no plain file name, or too long for the name field, is
    // never looked up.
    int result = VISION_RSP_PIC_NOT_FOUND;
    // The name is joined to a directory, so it is checked first: "../x" would lead out of the
    // project. With no current project the path would start at the root directory.
    if (IsDetailPictureName(name) && !project.empty()) {
        result = SendBufferDiskKeyFrameToHb(name, project + "/" + name);
    }
    // A picture that was sent is itself the answer. Failures get a response with the name, so that
    // the field book can match it to its request.
    if (result != VISION_RSP_OK) {
        SendBuilt([&](unsigned char** frame) {
            return model_->getHbCmdGen().GenRawPngReqRsp(name, static_cast<VisionRspCodeT>(result), frame);
        });
    }
}

// ---- Projects ----

void CTaskVisionHb::HandleDownloadKeyframeReq(const unsigned char* payload, uint32_t length) {
    const std::optional<std::string> id = ParseProjectId(payload, length);
    if (!id) {
        SendCommonRspMsgSync(VISION_CMD_DOWNLOAD_KEYFRAME, 0, VISION_RSP_INVALID);
        return;
    }
    model_->SetPicUploadSwitch(0);
    // Zeroed so that globfree is valid on the failure path even if the lookup filled in nothing.
    glob_t found{};
    const int result = model_->getProjManager().GetImageList(*id, found);
    if (result != 0) {
        globfree(&found);
        VC_LOGE("GetImageList fail: %d", result);
        SendCommonRspMsgSync(VISION_CMD_DOWNLOAD_KEYFRAME, 0, CCameraModel::TransProjOperCode(result));
        return;
    }
    // Announces the number of files found, ahead of the pictures. Files that fail in the loop are
    // skipped without an answer, so fewer may follow.
    SendBuilt([&](unsigned char** frame) {
        return model_->getHbCmdGen().GenDownloadKeyframeRsp(static_cast<uint32_t>(found.gl_pathc), frame);
    });
    VC_LOGI("begin send keyframe, count = %ld", static_cast<long>(found.gl_pathc));
    int sent = 0;
    for (size_t i = 0; i < found.gl_pathc; ++i) {
        const std::string path = found.gl_pathv[i];
        // The part after the last slash becomes the name: "/p/a.jpg" gives "a.jpg". Without a
        // slash, rfind returns npos, which plus 1 wraps to 0 and keeps the whole string. The pause
        // follows pictures that were sent, not failed ones.
        if (SendBufferDiskKeyFrameToHb(path.substr(path.rfind('/') + 1), path) == VISION_RSP_OK) {
            ++sent;
            std::this_thread::sleep_for(kKeyframePause);
        }
    }
    globfree(&found);
    VC_LOGI("end send keyframe, count = %d", sent);
    // The result is ignored here: missing group data is logged but does not turn the finished
    // download into a failure.
    if (model_->IsHandHasPcl()) {
        DownloadImgGroupInfo(*id);
    }
}

void CTaskVisionHb::HandleDownloadProjectListReq() {
    std::vector<std::unique_ptr<CProjInfo>> projects;
    model_->getProjManager().GetProjectList(projects);
    CHbCmdGen& gen = model_->getHbCmdGen();
    // An empty list is still answered, with a total and number of 0 and a default project, so the
    // field book is not left waiting.
    if (projects.empty()) {
        SendBuilt([&](unsigned char** frame) { return gen.GenProjListMsg(0, 0, CProjInfo{}, frame); });
        return;
    }
    const auto total = static_cast<uint32_t>(projects.size());
    // One frame per project, numbered from 1: three projects go out as 1, 2 and 3 of 3. Each frame
    // is sent before the next is built.
    for (uint32_t i = 0; i < total; ++i) {
        SendBuilt([&](unsigned char** frame) { return gen.GenProjListMsg(total, i + 1, *projects[i], frame); });
    }
}

void CTaskVisionHb::HandleProjectReq(uint32_t command, const unsigned char* payload, uint32_t length) {
    const std::optional<std::string> id = ParseProjectId(payload, length);
    if (!id) {
        SendCommonRspMsgSync(static_cast<int>(command), 0, VISION_RSP_INVALID);
        return;
    }
    CProjectManager& projects = model_->getProjManager();
    // Whatever is not the select command removes the project, so the caller must pass no other
    // commands than select and delete here.
    const int result =
        command == VISION_CMD_SELECT_PROJ ? projects.SelectProject(*id, true) : projects.RemoveProject(*id);
    // The id is returned on failure as well, next to the translated result code.
    ProjectCommRspMsg content{};
    CopyId(content.projectId, *id);
    SendBuilt([&](unsigned char** frame) {
        return model_->getHbCmdGen().GenProjCommRsp(command, CCameraModel::TransProjOperCode(result), content, frame);
    });
}

void CTaskVisionHb::HandleExportProjectReq(const unsigned char* payload, uint32_t length) {
    const std::optional<std::string> id = ParseProjectId(payload, length);
    // Stricter than the other project requests, which refuse an unreadable id but leave an empty
    // one to the project manager.
    if (!id || id->empty()) {
        SendCommonRspMsgSync(VISION_CMD_EXPORT_PROJ, 0, VISION_RSP_INVALID);
        return;
    }
    CCostUtil cost;
    cost.setStart();
    std::string path;
    const int result = model_->getProjManager().ExportProject(*id, path);
    ProjectExpRspMsg content{};
    CopyId(content.projectId, *id);
    const VisionRspCodeT code = result == 0 ? VISION_RSP_OK : CCameraModel::TransProjOperCode(result);
    // After a failed export the path field stays all zeros.
    if (result == 0) {
        CopyId(content.exportPath, path);
    }
    SendBuilt([&](unsigned char** frame) { return model_->getHbCmdGen().GenProjExpRsp(code, content, frame); });
    VC_LOGD("export ret=%d, cost: %d, path: %s", result, cost.setEnd() / 1000, path.c_str());
}

void CTaskVisionHb::HandleDownloadImgGroupInfo(const unsigned char* payload, uint32_t length) {
    const std::optional<std::string> id = ParseProjectId(payload, length);
    if (!id) {
        SendCommonRspMsgSync(VISION_CMD_DOWNLOAD_IMG_GROUP, 0, VISION_RSP_INVALID);
        return;
    }
    const int result = DownloadImgGroupInfo(*id);
    // Success gets no common response, since the group data already sent is the answer.
    if (result != 0) {
        SendCommonRspMsgSync(VISION_CMD_DOWNLOAD_IMG_GROUP, 0, CCameraModel::TransProjOperCode(result));
    }
}

// Shared by the explicit request and the end of a key-frame download. It leaves answering to the
// caller, because only the explicit request reports a failure.
int CTaskVisionHb::DownloadImgGroupInfo(const std::string& projectId) {
    aht::unique_buffer group;
    const int result = model_->getProjManager().ReadImageGroupInfo(projectId, group);
    if (result == 0 && group.length() > 0) {
        SendImgGroupInfo(projectId, group.data(), group.length());
        return 0;
    }
    VC_LOGE("no image group info");
    return result;
}

void CTaskVisionHb::SendImgGroupInfo(const std::string& projectId, const char* data, size_t length) {
    if (data == nullptr || length == 0) {
        return;
    }
    ImageGroupInfoMsgHead head{};
    // Covers the raw data alone, not the head that carries it.
    head.crc = CVcCommon::Crc32(reinterpret_cast<const unsigned char*>(data), static_cast<int>(length));
    // Copies one byte less than the field holds, so the zeroed last byte ends the string; CopyId
    // does not keep that byte.
    std::memcpy(head.projectId, projectId.data(), std::min(projectId.size(), sizeof head.projectId - 1));
    // The data goes out whole, as packet 1 of 1, whatever its length.
    head.packetCount = 1;
    head.packetNumber = 1;
    head.dataLength = length;
    VC_LOGD("checksum = %u, projId=%s, totalCount=%u, curIndex=%u, msgLen=%ld", head.crc, projectId.c_str(),
            head.packetCount, head.packetNumber, static_cast<long>(length));
    unsigned char* frame = nullptr;
    const uint32_t built = model_->getHbCmdGen().GenImgGroupInfoHeadMsg(head, &frame);
    // The head goes first because it carries the length and checksum of the raw bytes that follow
    // as a separate send. If it cannot be built, the data is held back too, as the receiver could
    // not tell what it is.
    if (built > 0) {
        SendMsgToHb(frame, static_cast<int>(built));
        SendMsgToHb(reinterpret_cast<const unsigned char*>(data), static_cast<int>(length));
    }
}

void CTaskVisionHb::HandleCameraParamFileQuery(uint32_t command) {
    // Needed because the choice below takes anything but the front command as the bottom camera.
    if (command != VISION_CMD_PARAM_FILE_FRONT && command != VISION_CMD_PARAM_FILE_BOTTOM) {
        VC_LOGE("msg type not support here: %d", static_cast<int>(command));
        return;
    }
    const int camera = command == VISION_CMD_PARAM_FILE_FRONT ? VC_CAMERA_FRONT : VC_CAMERA_BOTTOM;
    std::string content;
    // The size limit is 16 << 20, or 16777216 bytes. A failed read is logged and no frame is sent.
    if (!CCameraFileManager::ReadFile(CCameraFileManager::GetPhgParamLogPath(camera), content, kParamFileMax)) {
        VC_LOGE("read camera params file fail");
        return;
    }
    unsigned char* frame = nullptr;
    const uint32_t built = model_->getHbCmdGen().GenCameraParamsFileHeadMsg(command, content, &frame);
    // Same order as for image groups: the head built from the content, then the bare file bytes.
    // Nothing may be sent between the two.
    if (built > 0) {
        SendMsgToHb(frame, static_cast<int>(built));
        SendMsgToHb(reinterpret_cast<const unsigned char*>(content.data()), static_cast<int>(content.size()));
    }
}

}  // namespace vc
