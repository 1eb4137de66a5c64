#include "LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testsupport {

namespace {
// Only the codes listed get their own reason phrase; any other status is sent with the generic
// word "Status".
const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

int bindLoopback(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname then reads back into `port`.
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}
}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    // The socket stays bound and open, so no other socket takes this port while it refuses
    // connections.
    refusedFd_ = bindLoopback(refusedPort_);
    listenFd_ = bindLoopback(port_);
    // If bind or listen fails, no thread starts and requests to url() get no answer.
    if (listenFd_ >= 0 && ::listen(listenFd_, 16) == 0) {
        thread_ = std::thread([this] { serve(); });
    }
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // serve polls with a 50 ms timeout, so it sees stop_ soon and join returns; only then are the
    // descriptors closed.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (refusedFd_ >= 0) ::close(refusedFd_);
}

std::string LoopbackHttpServer::refusedUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(refusedPort_) + path;
}

void LoopbackHttpServer::route(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

int LoopbackHttpServer::hits(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
}

void LoopbackHttpServer::serve() {
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A slow client can hold up later connections for up to about two seconds.
        handle(fd);
        ::close(fd);
    }
}

void LoopbackHttpServer::handle(int fd) {
    std::string request;
    char buf[4096];
    // Read the request head, waiting at most two seconds in total.
    for (int waited = 0; request.find("\r\n\r\n") == std::string::npos && waited < 2000; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A closed or failing connection gets no response at all.
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
        if (request.size() > 65536) return;
    }
    // For "GET /a?x=1 HTTP/1.1" the path is "/a?x=1", query included, so a route must match it
    // exactly; without two spaces the path stays "/".
    std::string path = "/";
    auto sp1 = request.find(' ');
    auto sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);

    Answer answer{404, "not found", {}};
    {
        std::lock_guard lock(mutex_);
        // Unrouted paths are counted too, before the lookup.
        ++hits_[path];
        auto it = routes_.find(path);
        if (it != routes_.end()) answer = it->second;
    }
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : answer.headers) out += k + ": " + v + "\r\n";
    out += "\r\n";
    out += answer.body;
    // send may write only part of the buffer, so the loop resends the rest; MSG_NOSIGNAL keeps a
    // peer that has gone away from raising SIGPIPE.
    std::size_t sent = 0;
    while (sent < out.size()) {
        ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
}

}  // namespace testsupport
