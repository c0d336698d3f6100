#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CRouter;
class CTcpClient;
struct mg_connection;

// HTTP/1.1 GET over civetweb's client calls, for the firmware upgrade (a
// version text, an MD5 file, the package) and the correction-service account
// text. A URL reads "[http://|https://]host[:port][/path]"; the saved file is
// named after the path's last segment ("index.html" for a path of one
// segment or ending in "/").
//
// https checks the server's certificate chain against the trust file (the
// update server's certificate or its private CA): without a readable trust
// file an https request is refused. civetweb checks the chain, not the host
// name. A URL with a blank or control byte inside is refused before anything
// is sent.
//
// One transfer at a time per client: a request that finds one running
// returns -1 at once; the calls run on the caller's thread and block.
//
// Besides the transfers, a connection-oriented mode: Connect opens a plain
// TCP channel to the host of the client's own URL, over which the owner
// exchanges bytes with TimedWrite and TimedRead until Disconnect.
class CHttpClient {
public:
    CHttpClient();
    // The URL of the connection-oriented mode.
    explicit CHttpClient(std::string url);
    virtual ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Receiver of the download progress: CCmdMsg(CMD_SYS,
    // SYS_CMD_UPGRADE_PROGRESS, the percentage as a native int) from
    // CONNID_HTTP to DEVT_COMM, through SendMsg, each time the percentage
    // changes (1 to 100). 0.
    // Also the router of the connection's channel. 0.
    int SetRouter(CRouter* router);
    // Replaces the URL of the connection-oriented mode. 0.
    int SetHttpUrl(std::string url);
    // The trust file of https requests; by default
    // /data/misc/korvan/update_ca.pem (system path). 0.
    int SetTrustFile(const std::string& path);

    // Downloads the URL into the directory (when given) and into the buffer
    // (its first `size` bytes of the body, not terminated: pass a zeroed
    // one). The file is written as "<name>.part", created anew (whatever
    // entry had that name is removed first, a link never followed), and
    // renamed when the whole body has arrived; an incomplete body removes it. Returns the bytes
    // copied into the buffer; 0 for a response without length or with
    // length 0 (no file is written); -1 when refused or busy, on a failed
    // connection, a status other than 200, an incomplete body, a file that
    // cannot be created (the body is then not read) or a failed file write.
    int Request(const char* url, const char* dir, char* buf, int size);
    // The name Request saves the URL's body under; empty for a URL it
    // refuses.
    static std::string SaveName(const std::string& url);
    // Fetches the URL ("GET /<path>", the path with its own leading slash)
    // and copies the first body line longer than 10 characters that ends
    // with LF (without CR LF, not terminated, at most size - 1 bytes) into
    // `out`; a response other than 200, or no such line, leaves `out` as it
    // was. `dir` is not used. -1 when refused or busy, else 0.
    int Request2(const char* url, const char* dir, char* out, int size);
    // Downloads the URL until at least 1 % of its length has arrived and
    // returns the speed in bytes per millisecond (at least 1 once a byte
    // arrived); 0 for a response without length, a failed read or a body
    // that ends before 1 %; -1 as for Request.
    int TestSpeed(const char* url);

    // Opens the channel to the URL's host and port (80 by default) and
    // connects, blocking. 0, also when the connect fails (the channel then
    // stays closed); -1 without a URL, for a malformed or https URL (the
    // channel carries no TLS) or while a channel is open.
    int Connect();
    // Closes the channel, if there is one. 0.
    int Disconnect();
    // The channel's TimedRead and TimedWrite (time-outs in microseconds):
    // their results, -1 without a channel.
    int TimedRead(char* buf, int size, unsigned long timeoutUs);
    int TimedWrite(const char* data, int len, unsigned long timeoutUs);

private:
    // A running transfer: holds the lock and the busy mark.
    struct Transfer;

    // Starts a transfer of the URL: nothing (logged) while one runs, for no
    // URL or a refused one.
    std::unique_ptr<Transfer> Begin(const char* url);
    // Reads a response head from the connection and then up to `length`
    // body bytes into `buffer`: the body bytes read, or 0 with the reason
    // in `error` when no head came.
    static int get_response2(mg_connection* connection, char* buffer, int length, char* error, size_t errorSize);
    void PostProgress(int percent);
    std::string TrustFile() const;

    std::atomic<bool> _busy{false};
    std::string _url;
    std::mutex _mutex;  // held for a whole transfer and around every use of the channel
    CRouter* _router = nullptr;
    std::unique_ptr<CTcpClient> _channel;
    std::string _trustFile;
};
