#pragma once

#include <cstdint>

namespace vc {

// Base of every message that moves between the camera library's tasks;
// always held by std::shared_ptr.
class CVcMsg {
public:
    // What MsgType() returns for each kind.
    static constexpr int kBaseMsg = 0;
    static constexpr int kCameraMsg = 1;
    static constexpr int kImgGroupMsg = 2;

    CVcMsg(int destination, int source);
    // A copy keeps the birth time; it has no destination or source (-1).
    CVcMsg(const CVcMsg& other);
    CVcMsg& operator=(const CVcMsg& other);
    virtual ~CVcMsg() = default;

    virtual int MsgSrc() const { return source_; }
    virtual int MsgDst() const { return destination_; }
    virtual int MsgType() const { return kBaseMsg; }
    virtual void SetSrc(int source) { source_ = source; }
    virtual void SetDst(int destination) { destination_ = destination; }

    // Monotonic clock at construction in ms; 0 when it could not be read.
    uint64_t BirthTime() const { return birthMs_; }

private:
    int destination_;
    int source_;
    uint64_t birthMs_;
};

// A message with a zeroed buffer from CCameraPool and a camera message type
// (CameraMsgTypeT) that selects its handler. The buffer goes back to the
// pool with the message, on whatever thread drops the last reference.
class CCameraMsg : public CVcMsg {
public:
    // No buffer when size is below 1 (Size() is then 0).
    CCameraMsg(int size, int type, int destination, int source);
    // Copies are deep: a buffer of their own with the same bytes.
    CCameraMsg(const CCameraMsg& other);
    CCameraMsg& operator=(const CCameraMsg& other);
    ~CCameraMsg() override;

    int MsgType() const override { return kCameraMsg; }

    unsigned char* GetDataAddr() const { return buffer_; }
    unsigned char* GetBuff() const { return buffer_; }
    int Size() const { return size_; }
    int CameraMsgType() const { return type_; }
    void UpdateMsgProps(int type, int destination, int source);

private:
    void TakeBuffer(int size);
    void ReleaseBuffer();

    unsigned char* buffer_ = nullptr;
    int size_ = 0;
    int type_;
};

}  // namespace vc
