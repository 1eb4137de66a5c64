// A scratch folder for one fuzz process, on the memory file system when there is one (the
// targets write and fsync files on every input). The process's data and settings folders point
// into it, so no run touches the user's own files. Removed when the process ends normally.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace fuzzing {

inline const std::filesystem::path& scratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
            std::string pattern = std::string(base) + "/qov-fuzz-XXXXXX";
            if (!::mkdtemp(pattern.data())) std::abort();
            path = pattern;
            ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
        }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    };
    static Folder folder;
    return folder.path;
}

}  // namespace fuzzing
