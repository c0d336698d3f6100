#include "iobase/uart.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <type_traits>

#include "iobase/base_io_monitor.h"
#include "iobase/fd_wait.h"
#include "logging/logger_helper.h"

namespace {

constexpr size_t kReadBufferSize = 65536;

struct SpeedEntry {
    int baud;
    speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {110, B110},       {300, B300},       {600, B600},       {1200, B1200},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

struct CharSizeEntry {
    int dataBits;
    tcflag_t size;
};

constexpr CharSizeEntry kCharSizes[] = {{5, CS5}, {6, CS6}, {7, CS7}, {8, CS8}};

// Control and input flags a parity character sets and clears.
struct ParityEntry {
    char parity;
    tcflag_t controlSet;
    tcflag_t controlClear;
    tcflag_t inputSet;
    tcflag_t inputClear;
};

constexpr ParityEntry kParities[] = {
    {'N', 0, PARENB, 0, INPCK},
    {'O', PARENB | PARODD, 0, INPCK, 0},
    {'E', PARENB, PARODD, INPCK, 0},
    {'S', 0, PARENB | CSTOPB, 0, 0},
};

struct FlushEntry {
    int selector;
    int queue;
};

constexpr FlushEntry kFlushes[] = {{1, TCIFLUSH}, {2, TCOFLUSH}, {3, TCIOFLUSH}};

// The entry whose field holds the key; null when there is none.
template <class Entry, size_t N, class Key>
const Entry* Find(const Entry (&table)[N], Key Entry::*field, std::type_identity_t<Key> key) {
    const auto entry =
        std::find_if(std::begin(table), std::end(table), [&](const Entry& e) { return e.*field == key; });
    return entry == std::end(table) ? nullptr : entry;
}

bool BadArguments(const void* data, int length) { return data == nullptr || length <= 0; }

// The descriptor's file status with O_NONBLOCK for as long as the object
// lives: a blocking write on a terminal waits until every byte is taken.
class NonBlocking {
public:
    explicit NonBlocking(int fd) : _fd(fd), _flags(::fcntl(fd, F_GETFL)) {
        if (_flags >= 0) {
            ::fcntl(fd, F_SETFL, _flags | O_NONBLOCK);
        }
    }
    ~NonBlocking() {
        if (_flags >= 0) {
            ::fcntl(_fd, F_SETFL, _flags);
        }
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    int _fd;
    int _flags;
};

// The serial devices the channels of the process have open, by device
// number: a link or another path to the same device is the same device.
// Two channels on one device would each take bytes meant for the other.
class OpenDevices {
public:
    // Never destroyed: a channel that lives in a static object lets go of
    // its device at exit, after the function statics are gone.
    static OpenDevices& Instance() {
        static auto* const devices = new OpenDevices;
        return *devices;
    }

    // Takes the device for the channel; false, with the log line, when
    // another channel has it.
    bool Take(dev_t device, const CUart* channel, const std::string& path) {
        const std::lock_guard lock(mutex_);
        const auto [holder, taken] = holders_.try_emplace(device, Holder{channel, channel->GetName(), path});
        if (!taken && holder->second.channel != channel) {
            RTK_LOGE("uart %s refused: the device is open on %s (%s).", path.c_str(), holder->second.name.c_str(),
                     holder->second.path.c_str());
            return false;
        }
        return true;
    }

    // Lets go of every device the channel has.
    void Release(const CUart* channel) {
        const std::lock_guard lock(mutex_);
        std::erase_if(holders_, [channel](const auto& entry) { return entry.second.channel == channel; });
    }

private:
    struct Holder {
        const CUart* channel;
        std::string name;
        std::string path;
    };
    std::mutex mutex_;
    std::map<dev_t, Holder> holders_;
};

}  // namespace

CUart::CUart(const std::string& path) : CBaseIo(IO_TYPE_UART, 0, false), _readBuffer(kReadBufferSize) {
    _path = path;
    RTK_LOGD("Uart init on port: %s", _path.c_str());
}

CUart::~CUart() {
    RemoveFromIoList();
    OpenDevices::Instance().Release(this);
    RTK_LOGI("CUart::~CUart()");
}

int CUart::Open() {
    RTK_LOGD("start open");
    if (!_path.empty()) {
        Close();
        SetHandle(::open(_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    const int fd = GetHandle();
    if (fd < 0) {
        RTK_LOGE("uart %s open failed.", _path.c_str());
        return -1;
    }
    // A path from the settings may name any file: only a terminal takes the
    // port's settings and bytes, never a partition, a FIFO or a plain file.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || tcgetattr(fd, &_saved) != 0) {
        RTK_LOGE("uart %s refused: not a terminal.", _path.c_str());
        ::close(TakeHandle());
        return -1;
    }
    if (!OpenDevices::Instance().Take(status.st_rdev, this, _path)) {
        ::close(TakeHandle());
        return -1;
    }
    _settings = termios{};
    setSpeed(&_settings, _speed);
    setParity(&_settings, _dataBits, _stopBits, _parity);
    tcsetattr(fd, TCSANOW, &_settings);
    tcflush(fd, TCIOFLUSH);
    RTK_LOGD("uart[%s] open, fd=%d", _path.c_str(), fd);
    return 0;
}

int CUart::Close() {
    CloseTaken(TakeHandle());
    return 0;
}

void CUart::CloseTaken(int fd) {
    if (fd < 0) {
        return;
    }
    // The number is free for reuse once closed: a read still running on the
    // monitor thread would read another file.
    CBaseIoMonitor::instance()->awaitServiceEnd(this);
    RTK_LOGD("uart[%s] close, fd=%d", _path.c_str(), fd);
    tcsetattr(fd, TCSANOW, &_saved);
    ::close(fd);
    OpenDevices::Instance().Release(this);
}

int CUart::Read(char* buffer, int length) {
    const int fd = GetHandle();
    if (fd < 0 || BadArguments(buffer, length)) {
        return -1;
    }
    return static_cast<int>(::read(fd, buffer, static_cast<size_t>(length)));
}

int CUart::Write(const char* data, int length) {
    const int fd = GetHandle();
    if (fd < 0 || BadArguments(data, length)) {
        return -1;
    }
    int written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        written += static_cast<int>(n);
    }
    return written;
}

int CUart::TimedRead(char* buffer, int length, unsigned long timeoutUs) {
    const int fd = GetHandle();
    if (fd < 0 || BadArguments(buffer, length)) {
        return -1;
    }
    const int ready = WaitForFd(fd, POLLIN, timeoutUs);
    if (ready < 1) {
        return ready;
    }
    return static_cast<int>(::read(fd, buffer, static_cast<size_t>(length)));
}

int CUart::TimedWrite(const char* data, int length, unsigned long timeoutUs) {
    const int fd = GetHandle();
    if (fd < 0 || BadArguments(data, length)) {
        return -1;
    }
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::microseconds(timeoutUs);
    const NonBlocking nonBlocking(fd);
    int written = 0;
    while (written < length) {
        // The time-out is for a far end that takes nothing, not for a
        // writer that ran late: past it the port is still tried once,
        // without a wait.
        const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
        const int ready = WaitForFd(
            fd, POLLOUT, static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count()));
        if (ready < 1) {
            RTK_LOGE("CUart::TimedWrite. select error. rval: %d", ready);
            break;
        }
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            RTK_LOGE("CUart::TimedWrite. write fail. wsize: %d", static_cast<int>(n));
            break;
        }
        written += static_cast<int>(n);
        if (left == Clock::duration::zero()) {
            break;
        }
    }
    return written;
}

int CUart::Flush(int selector) {
    const int fd = GetHandle();
    const FlushEntry* flush = Find(kFlushes, &FlushEntry::selector, selector);
    if (fd < 0 || flush == nullptr) {
        return fd;
    }
    return tcflush(fd, flush->queue);
}

int CUart::EventCB(IoEvent event) {
    if (event == IO_EVENT_CLOSE || event == IO_EVENT_EXCEPT) {
        RTK_LOGE("Recieve Bad Event %d.", event);
        Close();
        return -1;
    }
    if (event != IO_EVENT_READ) {
        return -1;
    }
    const size_t limit = std::min(_readBuffer.size(), ReadLimit(_readBuffer.size()));
    if (limit == 0) {
        return 0;
    }
    std::fill(_readBuffer.begin(), _readBuffer.end(), '\0');
    errno = 0;  // decide on this read's error only
    const int count = Read(_readBuffer.data(), static_cast<int>(limit));
    const int error = errno;
    if (count > 0) {
        Dispatch(_readBuffer.data(), count);
        DumpData(_readBuffer.data(), count);
        return count;
    }
    if (count < 0 && (error == EAGAIN || error == EINTR)) {
        return count;
    }
    RTK_LOGE("Read failed, close.");
    Close();
    return count;
}

int CUart::SetSpeed(int baud) {
    _speed = baud;
    return 0;
}

int CUart::SetParity(int dataBits, int stopBits, int parity) {
    _dataBits = dataBits;
    _stopBits = stopBits;
    _parity = parity;
    return 0;
}

int CUart::SetTimed(int tenths) {
    _readTimeout = tenths;
    _settings.c_cc[VTIME] = static_cast<cc_t>(tenths);
    if (const int fd = GetHandle(); fd >= 0) {
        tcsetattr(fd, TCSANOW, &_settings);
    }
    return 0;
}

speed_t CUart::termiosSpeed(int baud) {
    const SpeedEntry* entry = Find(kSpeeds, &SpeedEntry::baud, baud);
    return entry == nullptr ? B0 : entry->constant;
}

void CUart::setSpeed(termios* settings, int baud) {
    if (settings == nullptr || !IsOpen()) {
        return;
    }
    cfsetispeed(settings, termiosSpeed(baud));
    cfsetospeed(settings, termiosSpeed(baud));
}

void CUart::setParity(termios* settings, int dataBits, int stopBits, int parity) {
    if (settings == nullptr || !IsOpen()) {
        return;
    }
    settings->c_cflag &= ~CSIZE;
    if (const CharSizeEntry* size = Find(kCharSizes, &CharSizeEntry::dataBits, dataBits)) {
        settings->c_cflag |= size->size;
    } else {
        RTK_LOGE("Unsupported databits: %d\n", dataBits);
    }
    const char upper = static_cast<char>(std::toupper(parity & 0xFF));
    if (const ParityEntry* entry = Find(kParities, &ParityEntry::parity, upper)) {
        settings->c_cflag = (settings->c_cflag & ~entry->controlClear) | entry->controlSet;
        settings->c_iflag = (settings->c_iflag & ~entry->inputClear) | entry->inputSet;
    }
    if (stopBits == 1) {
        settings->c_cflag &= ~CSTOPB;
    } else if (stopBits == 2) {
        settings->c_cflag |= CSTOPB;
    } else {
        RTK_LOGE("Unsupported stopbits: %d\n", stopBits);
    }
    settings->c_cflag &= ~CRTSCTS;
    settings->c_cflag |= CLOCAL | CREAD;
    settings->c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
    settings->c_iflag &= ~(IXON | IXOFF | INLCR | ICRNL);
    settings->c_oflag &= ~OPOST;
    settings->c_cc[VMIN] = 1;
    settings->c_cc[VTIME] = static_cast<cc_t>(_readTimeout);
}
