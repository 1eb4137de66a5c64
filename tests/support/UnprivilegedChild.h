// Runs a piece of a test in a child process under an ordinary user's rights. Root reads any
// file, whatever its mode or owner, so a check of what the process cannot open means nothing
// when the tests run as root (as CI runs them): the child then drops to the user "nobody"
// (65534) first. The child's result comes back as text; a child that fails, hangs for 20
// seconds or cannot drop its rights gives nullopt and a line on standard error.
// [main-thread]: the child uses only the thread that forks it.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process of its own (a mount or a namespace made there stays there),
// with root's rights dropped first when `asOrdinaryUser`; the child's text, or nullopt.
inline std::optional<std::string> runInChild(const std::function<std::string()>& body, bool asOrdinaryUser = false) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(20);
        if (asOrdinaryUser && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0)) {
            std::fputs("runAsOrdinaryUser: could not drop root's rights\n", stderr);
            ::_exit(2);
        }
        const std::string result = body();
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t n = ::write(fds[1], result.data() + done, result.size() - done);
            if (n <= 0) ::_exit(3);
            done += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) break;
        result.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "runInChild: the child ended with status %d\n", status);
        return std::nullopt;
    }
    return result;
}

inline std::optional<std::string> runAsOrdinaryUser(const std::function<std::string()>& body) {
    return runInChild(body, true);
}

}  // namespace testing_support
