// Runs a program of the build as a child process for a test: arguments, extra environment,
// standard output and error captured in files, waiting with a deadline (the child is killed
// when it passes), and signals sent while it runs.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

class ProgramRun {
public:
    // Starts `program` with `args`; `env` entries replace or add variables (an empty value
    // removes the variable). Output goes to `outputPrefix`.out and .err.
    ProgramRun(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& outputPrefix,
               const std::string& workingDirectory = {})
        : outPath_(outputPrefix + ".out"), errPath_(outputPrefix + ".err") {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto eq = entry.find('=');
            if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty()) vars.erase(k);
            else vars[k] = v;
        }
        std::vector<std::string> envText;
        for (const auto& [k, v] : vars) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText{program};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argText) argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~ProgramRun() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            int s = 0;
            ::waitpid(pid_, &s, 0);
        }
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id (-1 when it could not be started).
    pid_t pid() const { return pid_; }

    // Waits until the child ends; its exit status, -1 when it was killed by a signal or by
    // the deadline.
    int wait(double seconds = 120.0) {
        if (status_) return *status_;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (true) {
            int s = 0;
            const pid_t r = ::waitpid(pid_, &s, WNOHANG);
            if (r == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                return *status_;
            }
            if (r < 0 || std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &s, 0);
                status_ = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Waits until standard output holds `text` (true) or the child ended or time ran out.
    bool waitForOutput(const std::string& text, double seconds = 60.0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            int s = 0;
            if (::waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
                return output().find(text) != std::string::npos;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void signal(int sig) {
        if (pid_ > 0 && !status_) ::kill(pid_, sig);
    }

    std::string output() const { return slurp(outPath_); }
    std::string errors() const { return slurp(errPath_); }
    std::vector<std::string> outputLines() const {
        std::vector<std::string> lines;
        std::istringstream in(output());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string outPath_, errPath_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The LSAN_OPTIONS for a child whose standard error a test compares exactly: the leak
// checker of the sanitizer build keeps checking but does not list the suppressions it used
// (the font library's, whenever text was drawn) at exit.
inline std::string lsanOptionsForExactErrors() {
    const char* given = std::getenv("LSAN_OPTIONS");
    const std::string options = given ? given : "";
    return options + (options.empty() ? "" : ":") + "print_suppressions=0";
}

// The lines that start with any of `prefixes`, in their order.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                  const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const auto& l : lines) {
        for (const auto& p : prefixes) {
            if (l.starts_with(p)) {
                out.push_back(l);
                break;
            }
        }
    }
    return out;
}

}  // namespace testing_support
