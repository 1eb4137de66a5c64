// A tiny HTTP/1.1 server on 127.0.0.1 for tests of URL loading. It serves fixed answers by
// path, one request per connection, on a thread of its own, and stops in its destructor.
// Every wait is bounded, so a broken client cannot hang a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class LoopbackHttpServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // extra header lines
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Sets the answer for `path` (e.g. "/file.zip"); unknown paths answer 404 "not found".
    void route(const std::string& path, Answer answer);
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;
    std::uint16_t port() const { return port_; }
    // Number of requests served so far, per path.
    int hits(const std::string& path) const;

    // A loopback port that refuses connections: the server keeps it bound but never listens
    // on it, so no other program can take it while the server lives.
    std::uint16_t refusedPort() const { return refusedPort_; }
    // "http://127.0.0.1:<refusedPort>" followed by `path`.
    std::string refusedUrl(const std::string& path) const;

private:
    void serve();
    void handle(int fd);

    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    int refusedFd_ = -1;
    std::uint16_t refusedPort_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, int> hits_;
    std::thread thread_;
};

}  // namespace testsupport
