#include "net/http_client.h"

#include <civetweb.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net/tcp_client.h"
#include "taskkit/comm_func.h"
#include "taskkit/unique_fd.h"

namespace {

constexpr const char* kDefaultTrustFile = "/data/misc/korvan/update_ca.pem";
constexpr size_t kErrorSize = 8192;
constexpr int kChunkSize = 8192;
constexpr int kLineBufferSize = 1024;
constexpr int kResponseTimeoutMs = 30000;
constexpr int kStatusOk = 200;
constexpr size_t kLongLine = 10;  // Request2 takes the first line longer than this
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;
constexpr std::string_view kHttp = "http://";
constexpr std::string_view kHttps = "https://";
constexpr std::string_view kDefaultFileName = "index.html";
constexpr std::string_view kPartSuffix = ".part";

// Where a URL points.
struct HttpTarget {
    std::string host;
    int port = kHttpPort;
    bool tls = false;
    std::string path;      // from the first "/" on; "/" when there is none
    std::string fileName;  // the path's last segment, "index.html" for a one-segment path or a trailing "/"
};

bool HasBlankOrControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

std::optional<int> PortNumber(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) {
        return std::nullopt;
    }
    return port;
}

// Splits the URL; nothing for one that may not be requested (a blank or
// control byte inside, no host, a bad port, a file name "." or "..").
std::optional<HttpTarget> SplitUrl(std::string url) {
    CUtil::TrimString(url, " \r\n\"");
    if (HasBlankOrControl(url)) {
        return std::nullopt;
    }
    HttpTarget target;
    std::string_view rest = url;
    if (rest.starts_with(kHttp)) {
        rest.remove_prefix(kHttp.size());
    } else if (rest.starts_with(kHttps)) {
        rest.remove_prefix(kHttps.size());
        target.port = kHttpsPort;
        target.tls = true;
    }
    const size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    target.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
        const auto port = PortNumber(host.substr(colon + 1));
        if (!port) {
            return std::nullopt;
        }
        target.port = *port;
        host = host.substr(0, colon);
    }
    target.host = host;
    const size_t last = target.path.rfind('/');
    target.fileName = last != 0 && last + 1 != target.path.size() ? target.path.substr(last + 1) : kDefaultFileName;
    if (target.host.empty() || target.fileName == "." || target.fileName == "..") {
        return std::nullopt;
    }
    return target;
}

// civetweb with TLS, once per process; released at exit.
void InitLibrary() {
    static const bool initialised = [] {
        mg_init_library(MG_FEATURES_TLS);
        std::atexit([] { mg_exit_library(); });
        return true;
    }();
    (void)initialised;
}

struct ConnectionCloser {
    void operator()(mg_connection* connection) const { mg_close_connection(connection); }
};
using Connection = std::unique_ptr<mg_connection, ConnectionCloser>;

Connection OpenConnection(const HttpTarget& target, const std::string& trustFile, char* error) {
    InitLibrary();
    if (!target.tls) {
        return Connection(mg_connect_client(target.host.c_str(), target.port, 0, error, kErrorSize));
    }
    mg_client_options options{};
    options.host = target.host.c_str();
    options.port = target.port;
    options.server_cert = trustFile.c_str();
    options.host_name = target.host.c_str();
    return Connection(mg_connect_client_secure(&options, error, kErrorSize));
}

// Clears the busy flag on every path out of a transfer.
class BusyMark {
public:
    explicit BusyMark(std::atomic<bool>& busy) : _busy(busy) { _busy = true; }
    ~BusyMark() { _busy = false; }
    BusyMark(const BusyMark&) = delete;
    BusyMark& operator=(const BusyMark&) = delete;

private:
    std::atomic<bool>& _busy;
};

// A download's file: written as "<path>.part", renamed to the path once
// complete; removed when it is not committed.
class PartFile {
public:
    static std::unique_ptr<PartFile> Create(const std::string& dir, const std::string& name) {
        std::string path = dir;
        if (!path.ends_with('/')) {
            path += '/';
        }
        path += name;
        const std::string part = path + std::string(kPartSuffix);
        // The directory may be a USB disk anyone can write to: an entry of
        // that name, a link above all, is removed, never written through.
        unlink(part.c_str());
        aht::UniqueFd fd(open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) {
            return nullptr;
        }
        return std::unique_ptr<PartFile>(new PartFile(std::move(fd), std::move(path), part));
    }

    ~PartFile() {
        if (!_committed) {
            _fd.Close();
            unlink(_part.c_str());
        }
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Write(const char* data, int length) { return aht::WriteAll(_fd.get(), data, static_cast<size_t>(length)); }
    // Flushes, closes and renames: false (the part removed) when one fails.
    bool Commit() {
        if (fsync(_fd.get()) != 0 || !_fd.Close() || rename(_part.c_str(), _path.c_str()) != 0) {
            return false;
        }
        _committed = true;
        return true;
    }

private:
    PartFile(aht::UniqueFd fd, std::string path, std::string part)
        : _fd(std::move(fd)), _path(std::move(path)), _part(std::move(part)) {}

    aht::UniqueFd _fd;
    std::string _path;
    std::string _part;
    bool _committed = false;
};

// Reads a body of `length` bytes into the file (when there is one) and the
// first `size` of them into the buffer (when there is one), telling
// `progress` each new percentage: the bytes copied into the buffer, or -1
// when the body ended early or the file could not be written.
int ReceiveBody(mg_connection* connection, long long length, PartFile* file, char* buf, int size,
                const std::function<void(int)>& progress) {
    char chunk[kChunkSize];
    long long received = 0;
    int copied = 0;
    int lastPercent = 0;
    while (received < length) {
        const int count = mg_read(connection, chunk, kChunkSize);
        if (count <= 0) {
            break;
        }
        if (file != nullptr && !file->Write(chunk, count)) {
            RTK_LOGE("http download write failed: %s.", std::strerror(errno));
            return -1;
        }
        if (buf != nullptr && copied < size) {
            const int taken = std::min(count, size - copied);
            std::memcpy(buf + copied, chunk, static_cast<size_t>(taken));
            copied += taken;
        }
        received += count;
        const int percent = static_cast<int>(received * 100 / length);
        if (percent != lastPercent) {
            RTK_LOGD("http download %lld bytes ===> %d%%", received, percent);
            progress(percent);
            lastPercent = percent;
        }
    }
    if (received < length) {
        RTK_LOGE("http download incomplete: %lld of %lld bytes.", received, length);
        return -1;
    }
    return copied;
}

// Request2's line: the first line of the text that ends with LF and is
// longer than 10 characters without its CR; a line of 1,023 characters or
// more ends the search.
std::optional<std::string_view> FirstLongLine(std::string_view text) {
    for (size_t start = 0;;) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos || end - start >= kLineBufferSize - 1) {
            return std::nullopt;
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            continue;
        }
        RTK_LOGD("http strline size:%zu  buff:%s.", line.size() + 1, CCommFunc::Printable(line).c_str());
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.size() > kLongLine) {
            return line;
        }
    }
}

// A GET whose answer is 200 with a body length.
struct Download {
    Connection connection;  // null when the transfer ends before the body
    long long length = 0;
    int result = 0;  // what the transfer then returns
};

// Sends the GET of the target and reads the answer's head: the download, or
// -1 (no answer, a status other than 200) or 0 (no body length) to end with.
Download OpenDownload(const HttpTarget& target, const std::string& trustFile) {
    char error[kErrorSize] = {};
    Download download{.connection = OpenConnection(target, trustFile, error), .result = -1};
    mg_connection* connection = download.connection.get();
    if (!connection ||
        mg_printf(connection, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n", target.path.c_str(), target.host.c_str()) <= 0 ||
        mg_get_response(connection, error, kErrorSize, kResponseTimeoutMs) < 0) {
        RTK_LOGE("http download request failed.");
        if (error[0] != '\0') {
            RTK_LOGE("%s", error);
        }
        download.connection.reset();
        return download;
    }
    const mg_response_info* response = mg_get_response_info(connection);
    download.length = response->content_length;
    if (response->status_code != kStatusOk) {
        RTK_LOGE("http get response failed, status code: %d.", response->status_code);
        download.connection.reset();
    } else if (download.length < 1) {
        RTK_LOGW("http download invalid length %lld.", download.length);
        download.connection.reset();
        download.result = 0;
    }
    return download;
}

// Reads the body until at least 1 % of it has arrived: the bytes per
// millisecond (a read that took under a microsecond counts as one), or 0
// when a read fails or the body ends before.
int MeasureSpeed(mg_connection* connection, long long length) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    char chunk[kChunkSize];
    long long received = 0;
    while (received * 100 / length < 1) {
        const int count = mg_read(connection, chunk, kChunkSize);
        if (count <= 0) {
            return 0;
        }
        received += count;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    const long long speed = received * 1000 / std::max<long long>(elapsed, 1);
    return static_cast<int>(std::min<long long>(speed, std::numeric_limits<int>::max()));
}

void LogTarget(const char* url, const HttpTarget& target) {
    RTK_LOGI("http request url==>%s", url);
    RTK_LOGI("http request addr:%s, port:%d, path:%s, file:%s.", target.host.c_str(), target.port, target.path.c_str(),
             target.fileName.c_str());
}

// Splits and checks a URL for a request; nothing (logged) when it is refused.
std::optional<HttpTarget> Admit(const char* url, const std::string& trustFile) {
    const std::optional<HttpTarget> target = SplitUrl(url);
    if (!target) {
        RTK_LOGE("http request refused: the URL is malformed or holds a blank or control byte.");
        return std::nullopt;
    }
    LogTarget(url, *target);
    if (target->tls && access(trustFile.c_str(), R_OK) != 0) {
        RTK_LOGE("http request refused: https needs a readable trust file (%s).", trustFile.c_str());
        return std::nullopt;
    }
    return target;
}

}  // namespace

std::string CHttpClient::SaveName(const std::string& url) {
    const std::optional<HttpTarget> target = SplitUrl(url);
    return target ? target->fileName : std::string();
}

CHttpClient::CHttpClient() = default;

CHttpClient::CHttpClient(std::string url) : _url(std::move(url)) {}

CHttpClient::~CHttpClient() = default;

int CHttpClient::SetRouter(CRouter* router) {
    const std::lock_guard lock(_mutex);
    _router = router;
    if (_channel) {
        _channel->MsgRouter(router);
    }
    return 0;
}

int CHttpClient::SetHttpUrl(std::string url) {
    const std::lock_guard lock(_mutex);
    _url = std::move(url);
    return 0;
}

int CHttpClient::SetTrustFile(const std::string& path) {
    const std::lock_guard lock(_mutex);
    _trustFile = path;
    return 0;
}

std::string CHttpClient::TrustFile() const { return _trustFile.empty() ? rx::SysPath(kDefaultTrustFile) : _trustFile; }

struct CHttpClient::Transfer {
    Transfer(std::unique_lock<std::mutex> held, std::atomic<bool>& busy, HttpTarget url, std::string trust)
        : lock(std::move(held)), mark(busy), target(std::move(url)), trustFile(std::move(trust)) {}

    std::unique_lock<std::mutex> lock;  // released last
    BusyMark mark;
    const HttpTarget target;
    const std::string trustFile;
};

std::unique_ptr<CHttpClient::Transfer> CHttpClient::Begin(const char* url) {
    if (_busy || url == nullptr) {
        return nullptr;
    }
    std::unique_lock lock(_mutex);
    std::string trustFile = TrustFile();
    std::optional<HttpTarget> target = Admit(url, trustFile);
    if (!target) {
        return nullptr;
    }
    return std::make_unique<Transfer>(std::move(lock), _busy, std::move(*target), std::move(trustFile));
}

int CHttpClient::Request(const char* url, const char* dir, char* buf, int size) {
    const std::unique_ptr<Transfer> transfer = Begin(url);
    if (!transfer) {
        return -1;
    }
    const HttpTarget& target = transfer->target;
    const Download download = OpenDownload(target, transfer->trustFile);
    if (!download.connection) {
        return download.result;
    }
    const long long length = download.length;
    RTK_LOGI("http download length %lld.", length);
    std::unique_ptr<PartFile> file;
    if (dir != nullptr) {
        // A body that cannot be saved is no download: whatever lies under its
        // name was not fetched.
        file = PartFile::Create(dir, target.fileName);
        if (!file) {
            RTK_LOGE("http open savefile failed: %s.", std::strerror(errno));
            return -1;
        }
    }

    const int copied = ReceiveBody(download.connection.get(), length, file.get(), buf, size,
                                   [this](int percent) { PostProgress(percent); });
    if (copied < 0) {
        return -1;
    }
    if (file && !file->Commit()) {
        RTK_LOGE("http download could not keep the file: %s.", std::strerror(errno));
        return -1;
    }
    RTK_LOGI("http download complete.");
    return copied;
}

int CHttpClient::Request2(const char* url, const char* /*dir*/, char* out, int size) {
    const std::unique_ptr<Transfer> transfer = Begin(url);
    if (!transfer) {
        return -1;
    }
    const HttpTarget& target = transfer->target;
    RTK_LOGI("http client_conn ready to connect.");
    char error[kErrorSize] = {};
    const Connection connection = OpenConnection(target, transfer->trustFile, error);
    RTK_LOGI("%s", error);
    if (connection) {
        RTK_LOGI("http client_conn get.");
        // The path keeps its own slash behind the one of the format: the
        // account server expects the request target this way.
        mg_printf(connection.get(), "GET /%s HTTP/1.1\r\nHost: %s\r\n\r\n", target.path.c_str(), target.host.c_str());
        char body[kLineBufferSize] = {};
        const int result = get_response2(connection.get(), body, kLineBufferSize - 1, error, kErrorSize);
        RTK_LOGI("http response ret:%d  buff:%s.", result, CCommFunc::Printable(body).c_str());
        RTK_LOGI("http response ebuff:%s.", error);
        const mg_response_info* response = mg_get_response_info(connection.get());
        const auto line =
            response != nullptr && response->status_code == kStatusOk ? FirstLongLine(body) : std::nullopt;
        if (line && out != nullptr && size > 1) {
            const size_t taken = std::min(line->size(), static_cast<size_t>(size - 1));
            std::memcpy(out, line->data(), taken);
            RTK_LOGI("http strline  buff:%s.", CCommFunc::Printable(std::string_view(out, taken)).c_str());
        }
    }
    RTK_LOGI("http download complete.");
    return 0;
}

int CHttpClient::TestSpeed(const char* url) {
    const std::unique_ptr<Transfer> transfer = Begin(url);
    if (!transfer) {
        return -1;
    }
    const Download download = OpenDownload(transfer->target, transfer->trustFile);
    if (!download.connection) {
        return download.result;
    }
    RTK_LOGI("http download length %lld.", download.length);
    const int speed = MeasureSpeed(download.connection.get(), download.length);
    RTK_LOGI("http download complete.");
    return speed;
}

int CHttpClient::Connect() {
    const std::lock_guard lock(_mutex);
    if (_url.empty()) {
        return -1;
    }
    const std::optional<HttpTarget> target = SplitUrl(_url);
    if (!target || target->tls) {
        RTK_LOGE("http connect refused: the URL is malformed or asks for https.");
        return -1;
    }
    if (_channel && _channel->IsOpen()) {
        return -1;
    }
    _channel = std::make_unique<CTcpClient>(CONNID_HTTP);
    _channel->MsgRouter(_router);
    // A failed connect closes the channel again, so that the next Connect
    // may try anew; the caller learns of it from its first transfer.
    if (_channel->Open() == 0 && _channel->Connect(target->host, static_cast<unsigned int>(target->port)) != 0) {
        RTK_LOGE("http connect to %s:%d failed.", target->host.c_str(), target->port);
        _channel->Close();
    }
    return 0;
}

int CHttpClient::Disconnect() {
    const std::lock_guard lock(_mutex);
    if (_channel) {
        _channel->Close();
    }
    return 0;
}

int CHttpClient::TimedRead(char* buf, int size, unsigned long timeoutUs) {
    const std::lock_guard lock(_mutex);
    return _channel ? _channel->TimedRead(buf, size, timeoutUs) : -1;
}

int CHttpClient::TimedWrite(const char* data, int len, unsigned long timeoutUs) {
    const std::lock_guard lock(_mutex);
    return _channel ? _channel->TimedWrite(data, len, timeoutUs) : -1;
}

int CHttpClient::get_response2(mg_connection* connection, char* buffer, int length, char* error, size_t errorSize) {
    error[0] = '\0';
    if (connection == nullptr) {
        std::snprintf(error, errorSize, "Internal error");
        return 0;
    }
    if (mg_get_response(connection, error, errorSize, kResponseTimeoutMs) < 0) {
        return 0;
    }
    return std::max(mg_read(connection, buffer, static_cast<size_t>(length)), 0);
}

void CHttpClient::PostProgress(int percent) {
    if (_router != nullptr) {
        _router->SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_UPGRADE_PROGRESS,
                                                   reinterpret_cast<const char*>(&percent),
                                                   static_cast<int>(sizeof percent), DEVT_COMM, CONNID_HTTP));
    }
}
