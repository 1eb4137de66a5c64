// Opening web addresses: only https addresses with a host are handed on, to xdg-open started
// through posix_spawnp with an argument list (never a shell, so nothing in the address can
// become a command or an option). The completion handler hears, on the main queue, true once
// the opener has the address (it ended well, or still runs as the browser itself). Without a
// screen there is no browser to show the page: the address is written to standard error for
// the user instead. Messages for the user carry the running program's name, as its own do.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationTesting.h"

extern char** environ;

namespace {

// How long a worker watches the opener before it lets it run on unwatched.
constexpr std::chrono::seconds kOpenerWatchTime{5};

// Set by tests only (main thread).
std::string& openerOverride() {
    static std::string program;
    return program;
}

// "qov-dudurod: ..." (the name of the program file; the kernel's short name cuts long ones).
void tell(const std::string& message) {
    std::string name = ProcessInfo::processInfo().executablePath();
    if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty()) name = ProcessInfo::processInfo().processName();
    writeLine(name + ": " + message, OutputStream::standardError);
}

void complete(std::function<void(bool, const std::string&)> handler, bool success, std::string why = {}) {
    if (!handler) return;
    DispatchQueue::main().async([handler = std::move(handler), success, why = std::move(why)] { handler(success, why); });
}

}  // namespace

void testing_support::useURLOpener(std::string program) { openerOverride() = std::move(program); }

void UIApplication::open(const URL& url, const std::map<std::string, std::any>&,
                         std::function<void(bool)> completionHandler) {
    // The caller's handler keeps its owner (a module's code runs as the module's).
    completionHandler = module_calls::asModuleCall(std::move(completionHandler));
    std::function<void(bool, const std::string&)> handler;
    if (completionHandler) {
        handler = [completionHandler = std::move(completionHandler)](bool success, const std::string&) {
            completionHandler(success);
        };
    }
    openTellingWhy(url, std::move(handler));
}

void UIApplication::openTellingWhy(const URL& url, std::function<void(bool, const std::string&)> completionHandler) {
    module_calls::HostCall host;
    completionHandler = module_calls::asModuleCall(std::move(completionHandler));
    const std::string address = url.absoluteString();
    if (url.scheme() != "https" || url.host().empty()) {
        tell("not opening \"" + address + "\": only secure web addresses (https) are opened.");
        complete(std::move(completionHandler), false, "only secure web addresses (https) are opened");
        return;
    }
    const std::string program = openerOverride().empty() ? std::string("xdg-open") : openerOverride();
    if (openerOverride().empty() && !hasScreen()) {
        tell("no screen to show a web page; open this address in a browser: " + address);
        complete(std::move(completionHandler), false, "there is no screen to show it");
        return;
    }

    // The opener gets no input and keeps our output streams.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string arg0 = program;
    std::string arg1 = address;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    // Signals a program may ignore for itself (a closed pipe, a file-size limit) take their
    // default action again in the opener.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    startWithDefaultSignalActions(attributes);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        tell("could not start " + program + " to open a web page (" + std::strerror(rc) +
             "); open this address in a browser: " + address);
        complete(std::move(completionHandler), false,
                 program + " could not be started (" + std::strerror(rc) +
                     "); it hands web pages to your browser (Debian: apt-get install xdg-utils)");
        return;
    }
    // The opener normally hands the page to the browser and ends; some run the browser in the
    // foreground instead. A worker watches it for a few seconds (reaping it when it ends, so no
    // zombie is left) and then lets it be, so shutdown never waits on a browser.
    DispatchQueue::global().async([pid, program, address, handler = std::move(completionHandler)]() mutable {
        const auto deadline = std::chrono::steady_clock::now() + kOpenerWatchTime;
        int status = 0;
        pid_t r = 0;
        for (;;) {
            r = ::waitpid(pid, &status, WNOHANG);
            if (r != 0 && !(r < 0 && errno == EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Still running: the browser has the page.
        const bool ok = r == 0 || (r == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (!ok) {
            tell(program + " could not open " + address);
        }
        complete(std::move(handler), ok, ok ? std::string() : program + " could not hand it to a browser");
    });
}
