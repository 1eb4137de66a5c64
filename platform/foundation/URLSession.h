// URL loading: data and download tasks, as the URL-session interface offers them, on libcurl.
// Used by the image loaders and the file download. Each task runs on a worker thread of its
// own and calls its completion handler there (the session's background "queue"), never on the
// main thread.
//
// Policy: https to any host; http only to a loopback host (for local tests and tools); file
// URLs are read directly (their response is not an HTTP response). TLS peer and host checks
// are always on. Redirects are followed by hand, at most `maxRedirects`, and every hop must
// pass the same policy. Bodies above `maxResponseBytes` fail the task. A download lands in a
// private temporary file (mode 0600) that is deleted once its handler returns.
#pragma once

#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Error domain and codes of URL loading failures.
inline constexpr const char* NSURLErrorDomain = "NSURLErrorDomain";
enum NSURLErrorCode : std::int64_t {
    NSURLErrorUnknown = -1,
    NSURLErrorCancelled = -999,
    NSURLErrorBadURL = -1000,
    NSURLErrorTimedOut = -1001,
    NSURLErrorUnsupportedURL = -1002,
    NSURLErrorCannotFindHost = -1003,
    NSURLErrorCannotConnectToHost = -1004,
    NSURLErrorNetworkConnectionLost = -1005,
    NSURLErrorHTTPTooManyRedirects = -1007,
    NSURLErrorResourceUnavailable = -1008,
    NSURLErrorBadServerResponse = -1011,
    NSURLErrorAppTransportSecurityRequiresSecureConnection = -1022,
    NSURLErrorFileDoesNotExist = -1100,
    NSURLErrorDataLengthExceedsMaximum = -1103,
    NSURLErrorSecureConnectionFailed = -1200,
    NSURLErrorServerCertificateUntrusted = -1202,
    NSURLErrorCannotCreateFile = -3000,
};

// A request: absolute URL text, the protocol's own cache policy, an idle time-out.
struct URLRequest {
    enum class CachePolicy { useProtocolCachePolicy };

    std::string url;
    CachePolicy cachePolicy = CachePolicy::useProtocolCachePolicy;
    double timeoutInterval = 60.0;  // seconds without progress before the task fails
};

// Extra fields of an answer that came over HTTP(S).
struct HTTPURLResponse {
    int statusCode = 0;
    std::map<std::string, std::string> headerFields;  // names in lower case
};

struct URLResponse {
    std::string url;                       // final URL after redirects
    std::string mimeType;                  // may be empty
    std::int64_t expectedContentLength = -1;
    std::optional<HTTPURLResponse> http;   // absent for file URLs
};

struct URLSessionConfiguration {
    int maxRedirects = 10;
    std::int64_t maxResponseBytes = std::int64_t{256} << 20;  // 256 MiB
    // Folder for download files; empty means $TMPDIR, else /tmp.
    std::string temporaryDirectory;

    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
};

class URLSessionTask {
public:
    virtual ~URLSessionTask() = default;
    // [any-thread] Starts the transfer once; later calls do nothing.
    void resume();
    // [any-thread] Stops the transfer; the handler reports NSURLErrorCancelled.
    void cancel();

protected:
    URLSessionTask(URLRequest request, URLSessionConfiguration config);
    virtual void run() = 0;  // on the task's worker thread

    struct Outcome {
        std::optional<URLResponse> response;
        std::optional<Error> error;
    };
    // Runs the transfer, writing the body through `sink` (false stops it).
    Outcome perform(const std::function<bool(const char*, std::size_t)>& sink);

    URLRequest request_;
    URLSessionConfiguration config_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> resumed_{false};
    std::weak_ptr<URLSessionTask> self_;
    friend class URLSession;
};

class URLSessionDataTask final : public URLSessionTask {
public:
    using Handler = std::function<void(std::optional<std::vector<std::uint8_t>> data,
                                       std::optional<URLResponse> response,
                                       std::optional<Error> error)>;
    URLSessionDataTask(URLRequest r, URLSessionConfiguration c, Handler h);

private:
    void run() override;
    Handler handler_;
};

class URLSessionDownloadTask final : public URLSessionTask {
public:
    // `location` is the path of the temporary file; it is removed after the handler returns,
    // so a handler that wants the bytes moves or copies the file.
    using Handler = std::function<void(std::optional<std::string> location,
                                       std::optional<URLResponse> response,
                                       std::optional<Error> error)>;
    URLSessionDownloadTask(URLRequest r, URLSessionConfiguration c, Handler h);

private:
    void run() override;
    Handler handler_;
};

class URLSession {
public:
    explicit URLSession(URLSessionConfiguration config = URLSessionConfiguration::defaultSessionConfiguration());

    // [any-thread] The process-wide session with the default configuration.
    static std::shared_ptr<URLSession> shared();

    // [any-thread] Tasks start suspended; call resume().
    std::shared_ptr<URLSessionDataTask> dataTask(URLRequest request, URLSessionDataTask::Handler handler);
    std::shared_ptr<URLSessionDownloadTask> downloadTask(URLRequest request,
                                                         URLSessionDownloadTask::Handler handler);

    const URLSessionConfiguration& configuration() const { return config_; }

private:
    URLSessionConfiguration config_;
};

// Text form of an error as the platform's full description shows it:
// Error Domain=<domain> Code=<code> "<localizedDescription>".
std::string errorDescription(const Error& error);
