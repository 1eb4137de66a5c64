/*
 * Runs HTTP, HTTPS and file transfers through libcurl, with one detached worker thread per task.
 * The session's factory methods build a task, wrap its handler with module_calls::asModuleCall and
 * store a weak self pointer. resume then starts a worker that calls the subclass's run, and run
 * gives perform a sink for the body bytes. perform uses one curl easy handle per hop, checks each
 * hop's URL against the loading policy, follows redirects itself, and turns curl results and
 * callback flags into Error values. Cancellation is an atomic flag that the progress callback
 * polls.
 */
#include "platform/foundation/URLSession.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/dispatch/ModuleCalls.h"

namespace {

// Runs curl's process-wide setup exactly once, even when several workers start together.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(std::int64_t code, std::string text) { return Error{NSURLErrorDomain, code, std::move(text)}; }

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool isLoopbackHost(const std::string& hostIn) {
    std::string host = lower(hostIn);
    if (host == "localhost" || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 in dotted form.
    unsigned a, b, c, d;
    char tail;
    if (std::sscanf(host.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) == 4)
        return a == 127 && b < 256 && c < 256 && d < 256;
    return false;
}

struct CheckedURL {
    std::string scheme;  // lower case: http, https or file
};

// Parses `text` and applies the loading policy. Returns the scheme or the refusal.
std::optional<Error> checkURL(const std::string& text, CheckedURL& out) {
    // The guard frees curl's URL handle on every return. Policy: https and file pass, http passes
    // only for a loopback host, and any other scheme is refused.
    CURLU* u = curl_url();
    if (!u) return urlError(NSURLErrorUnknown, "Out of memory.");
    struct Free { CURLU* u; ~Free() { curl_url_cleanup(u); } } guard{u};
    if (text.empty() || curl_url_set(u, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return urlError(NSURLErrorBadURL, "bad URL");
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
        return urlError(NSURLErrorUnsupportedURL, "unsupported URL");
    out.scheme = lower(scheme);
    curl_free(scheme);
    if (out.scheme == "https" || out.scheme == "file") return std::nullopt;
    if (out.scheme != "http") return urlError(NSURLErrorUnsupportedURL, "unsupported URL");
    char* host = nullptr;
    std::string h;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        h = host;
        curl_free(host);
    }
    if (!isLoopbackHost(h)) {
        return urlError(NSURLErrorAppTransportSecurityRequiresSecureConnection,
                        "The resource could not be loaded because the App Transport Security "
                        "policy requires the use of a secure connection.");
    }
    return std::nullopt;
}

// Maps curl failures to URL error codes and messages. url appears only in the missing-file
// message; unmapped codes carry curl's own text.
Error curlFailure(CURLcode rc, const std::string& url) {
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return urlError(NSURLErrorCannotFindHost, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT:
        return urlError(NSURLErrorCannotConnectToHost, "Could not connect to the server.");
    case CURLE_OPERATION_TIMEDOUT:
        return urlError(NSURLErrorTimedOut, "The request timed out.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return urlError(NSURLErrorServerCertificateUntrusted,
                        "The certificate for this server is invalid.");
    case CURLE_SSL_CONNECT_ERROR:
        return urlError(NSURLErrorSecureConnectionFailed,
                        "An SSL error has occurred and a secure connection to the server cannot be made.");
    case CURLE_FILE_COULDNT_READ_FILE:
        return urlError(NSURLErrorFileDoesNotExist, "The file \xE2\x80\x9C" + url +
                                                        "\xE2\x80\x9D couldn\xE2\x80\x99t be opened because there is no such file.");
    case CURLE_FILESIZE_EXCEEDED:
        return urlError(NSURLErrorDataLengthExceedsMaximum, "resource exceeds maximum size");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return urlError(NSURLErrorNetworkConnectionLost, "The network connection was lost.");
    case CURLE_UNSUPPORTED_PROTOCOL:
        return urlError(NSURLErrorUnsupportedURL, "unsupported URL");
    case CURLE_URL_MALFORMAT:
        return urlError(NSURLErrorBadURL, "bad URL");
    default:
        return urlError(NSURLErrorUnknown, std::string("An unknown error occurred (") + curl_easy_strerror(rc) + ").");
    }
}

// Shared by the body, header and progress callbacks through curl's user pointer. It lives on
// perform's stack for a single hop.
struct TransferState {
    const std::function<bool(const char*, std::size_t)>* sink = nullptr;
    const std::atomic<bool>* cancelled = nullptr;
    std::int64_t limit = 0;
    std::int64_t received = 0;
    bool tooLarge = false;
    bool sinkFailed = false;
    std::map<std::string, std::string> headers;
};

// Returning 0 makes curl stop with a write error, and the flags tell perform which error to report
// instead. Example: limit 100, received 90, a 20-byte chunk sets tooLarge and writes nothing.
// Redirect bodies count against the limit even though hopSink drops them.
size_t onBody(char* ptr, size_t size, size_t n, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t bytes = size * n;
    if (st->received + static_cast<std::int64_t>(bytes) > st->limit) {
        st->tooLarge = true;
        return 0;  // aborts the transfer
    }
    st->received += static_cast<std::int64_t>(bytes);
    if (!(*st->sink)(ptr, bytes)) {
        st->sinkFailed = true;
        return 0;
    }
    return bytes;
}

// Called once per header line, including the status line and the blank closing line. A status line
// starts a fresh map, so only the last answer's headers remain. Names are lower-cased and values
// trimmed, and a repeated name keeps its last value: "Content-Type:  text/html\r\n" gives
// "content-type" = "text/html".
size_t onHeader(char* ptr, size_t size, size_t n, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t bytes = size * n;
    std::string line(ptr, bytes);
    if (line.rfind("HTTP/", 0) == 0) st->headers.clear();  // a new answer (redirect hop)
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        auto first = value.find_first_not_of(" \t");
        auto last = value.find_last_not_of(" \t\r\n");
        value = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
        st->headers[name] = value;
    }
    return bytes;
}

// A nonzero return aborts the transfer, so cancel() takes effect at the next progress tick. This
// callback only runs because NOPROGRESS is set to 0.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* st = static_cast<TransferState*>(user);
    return st->cancelled->load() ? 1 : 0;
}

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

}  // namespace

// Example: domain D, code -1001 and text T give: Error Domain=D Code=-1001 "T".
std::string errorDescription(const Error& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
           error.localizedDescription + "\"";
}

// ---------------------------------------------------------------------------------------------

URLSessionTask::URLSessionTask(URLRequest request, URLSessionConfiguration config)
    : request_(std::move(request)), config_(std::move(config)) {}

// Only the first call starts a worker. A task with no self_ (not made by a URLSession factory)
// never starts. The thread's shared_ptr keeps the task alive through run.
void URLSessionTask::resume() {
    module_calls::HostCall host;  // host code a module calls
    if (resumed_.exchange(true)) return;
    auto self = self_.lock();
    if (!self) return;
    // The worker holds the task until its handler has run.
    std::thread([self] { self->run(); }).detach();
}

// Only sets the flag. An unstarted task fails at perform's first check; a running one stops at the
// next progress tick. Either way the handler gets the cancelled error.
void URLSessionTask::cancel() { cancelled_ = true; }

URLSessionTask::Outcome URLSessionTask::perform(const std::function<bool(const char*, std::size_t)>& sink) {
    globalInit();
    std::string url = request_.url;
    for (int hop = 0;; ++hop) {
        if (cancelled_) return {std::nullopt, urlError(NSURLErrorCancelled, "cancelled")};
        CheckedURL checked;
        // Runs on every hop, so a redirect from https to non-loopback http is refused like a first
        // request.
        if (auto refused = checkURL(url, checked)) return {std::nullopt, *refused};

        CURL* curl = curl_easy_init();
        if (!curl) return {std::nullopt, urlError(NSURLErrorUnknown, "Out of memory.")};
        struct Free { CURL* c; ~Free() { curl_easy_cleanup(c); } } guard{curl};

        TransferState st;
        st.sink = &sink;
        st.cancelled = &cancelled_;
        st.limit = config_.maxResponseBytes;
        // Example: 0.5 gives 1 and 30.9 gives 30. The value bounds connecting and stalls below 1
        // byte/s, not the whole transfer.
        const long timeoutSeconds = std::max(1L, static_cast<long>(request_.timeoutInterval));
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Limits curl to the scheme that checkURL approved.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, checked.scheme.c_str());
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, checked.scheme.c_str());
        // Redirects go through the hop loop so that each target passes checkURL.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals, which is needed on worker threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeoutSeconds);
        // Lets curl refuse a declared oversize body early; onBody also enforces the limit when no
        // size is declared.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(config_.maxResponseBytes));
        // An empty string accepts every encoding curl supports. The write callback receives
        // decoded bytes, so the limit applies to decoded data.
        curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "QOV Dudurod");
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &st);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

        // A redirect's body is not part of the answer: drop it once the status is known.
        bool httpScheme = checked.scheme != "file";
        // Captures curl and sink by reference, which is valid because the lambda is used only
        // during this hop's curl_easy_perform.
        std::function<bool(const char*, std::size_t)> hopSink = sink;
        if (httpScheme) {
            hopSink = [&](const char* p, std::size_t n) {
                long code = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
                if (isRedirect(code)) return true;  // discarded
                return sink(p, n);
            };
            st.sink = &hopSink;
        }

        const CURLcode rc = curl_easy_perform(curl);
        // Checks cancel first, then the callback flags, then rc. An aborting callback also makes
        // rc nonzero, and the specific reason must win over curl's generic error.
        if (cancelled_) return {std::nullopt, urlError(NSURLErrorCancelled, "cancelled")};
        if (st.tooLarge) return {std::nullopt, urlError(NSURLErrorDataLengthExceedsMaximum, "resource exceeds maximum size")};
        if (st.sinkFailed) return {std::nullopt, urlError(NSURLErrorCannotCreateFile, "The download could not be written.")};
        if (rc != CURLE_OK) return {std::nullopt, curlFailure(rc, url)};

        URLResponse response;
        response.url = url;
        char* ctype = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &ctype) == CURLE_OK && ctype) {
            std::string t = ctype;
            // "Text/HTML; charset=utf-8" gives "text/html".
            response.mimeType = lower(t.substr(0, t.find(';')));
        }
        // Stays -1 when the length is unknown.
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) {
            response.expectedContentLength = length;
        }
        // File transfers end here with no HTTP part.
        if (!httpScheme) return {response, std::nullopt};

        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        // A redirect with a Location header is followed. One without it falls through and is
        // returned as the final response.
        if (isRedirect(code)) {
            char* next = nullptr;
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
            if (next && *next) {
                // With maxRedirects 2, hops 0 and 1 follow their redirects and a third redirect is
                // refused.
                if (hop >= config_.maxRedirects) {
                    return {std::nullopt, urlError(NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects")};
                }
                url = next;
                continue;
            }
        }
        // Moves the headers out because st ends with this hop.
        response.http = HTTPURLResponse{static_cast<int>(code), std::move(st.headers)};
        return {response, std::nullopt};
    }
}

// ---------------------------------------------------------------------------------------------

URLSessionDataTask::URLSessionDataTask(URLRequest r, URLSessionConfiguration c, Handler h)
    : URLSessionTask(std::move(r), std::move(c)), handler_(std::move(h)) {}

// Collects the whole body in memory, bounded by maxResponseBytes. On error the body is dropped and
// only the error reaches the handler.
void URLSessionDataTask::run() {
    std::vector<std::uint8_t> body;
    auto outcome = perform([&](const char* p, std::size_t n) {
        body.insert(body.end(), reinterpret_cast<const std::uint8_t*>(p), reinterpret_cast<const std::uint8_t*>(p) + n);
        return true;
    });
    if (!handler_) return;
    if (outcome.error) handler_(std::nullopt, std::nullopt, outcome.error);
    else handler_(std::move(body), std::move(outcome.response), std::nullopt);
}

URLSessionDownloadTask::URLSessionDownloadTask(URLRequest r, URLSessionConfiguration c, Handler h)
    : URLSessionTask(std::move(r), std::move(c)), handler_(std::move(h)) {}

void URLSessionDownloadTask::run() {
    // Uses the configured folder first, then TMPDIR, then /tmp.
    std::string dir = config_.temporaryDirectory;
    if (dir.empty()) {
        const char* t = std::getenv("TMPDIR");
        dir = (t && *t) ? t : "/tmp";
    }
    std::string path = dir + "/qov-download-XXXXXX.tmp";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    // mkstemps replaces "XXXXXX" and keeps the 4-character ".tmp" suffix.
    const int fd = mkstemps(name.data(), 4);  // created 0600
    if (fd < 0) {
        if (handler_) handler_(std::nullopt, std::nullopt,
                               urlError(NSURLErrorCannotCreateFile, "The download could not be written."));
        return;
    }
    path.assign(name.data());
    // Writes until the whole chunk is done, retrying partial writes and EINTR. Any other failure
    // returns false, which perform reports as a write error.
    auto outcome = perform([fd](const char* p, std::size_t n) {
        while (n) {
            const ssize_t w = ::write(fd, p, n);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    });
    // A failed close turns a successful download into a write error. An earlier transfer error is
    // kept.
    const bool closed = ::close(fd) == 0;
    if (!outcome.error && !closed) {
        outcome.error = urlError(NSURLErrorCannotCreateFile, "The download could not be written.");
    }
    // The file is unlinked as soon as the handler returns, and also after an error, so the handler
    // must move or copy it before returning.
    if (handler_) {
        if (outcome.error) handler_(std::nullopt, std::nullopt, outcome.error);
        else handler_(path, std::move(outcome.response), std::nullopt);
    }
    ::unlink(path.c_str());  // gone once the handler has had its chance
}

// ---------------------------------------------------------------------------------------------

URLSession::URLSession(URLSessionConfiguration config) : config_(std::move(config)) {}

// Created once with the default configuration and shared by every caller.
std::shared_ptr<URLSession> URLSession::shared() {
    static const auto session = std::make_shared<URLSession>();
    return session;
}

std::shared_ptr<URLSessionDataTask> URLSession::dataTask(URLRequest request, URLSessionDataTask::Handler handler) {
    auto task = std::make_shared<URLSessionDataTask>(std::move(request), config_,
                                                     module_calls::asModuleCall(std::move(handler)));
    // Lets resume keep the task alive on its worker thread.
    task->self_ = task;
    return task;
}

std::shared_ptr<URLSessionDownloadTask> URLSession::downloadTask(URLRequest request,
                                                                 URLSessionDownloadTask::Handler handler) {
    auto task = std::make_shared<URLSessionDownloadTask>(std::move(request), config_,
                                                         module_calls::asModuleCall(std::move(handler)));
    // Same as for data tasks: lets resume hold the task until its worker finishes.
    task->self_ = task;
    return task;
}
