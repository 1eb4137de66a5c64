// A folder tree written as one file, so a fuzz input can describe the plug-in folders a scan
// reads: folders, files, links and named pipes, each with its mode and owner. The text form:
//
//   --entry file 0644 Dudurod.appex/Info.plist
//   <the file's bytes>
//   --entry link 0777 Dudurod.appex/module.so -> ../Other.appex/module.so
//   --entry dir 0775:1000 Other.appex
//
// Every entry starts at a line "--entry <kind> <mode>[:<owner>] <path>[ -> <target>]"; a file's
// bytes run to the next such line (the newline before it is not part of them). Paths are
// relative to the scanned folder ("." is the folder itself); a path that starts with
// "@outside/" lies in a sibling folder beside it, for links that lead out. Paths with ".." or
// an empty component, and link targets that would leave the scratch folder, are skipped, so
// nothing is ever written or linked outside it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

struct FolderEntry {
    enum class Kind { folder, file, link, pipe };
    Kind kind = Kind::file;
    unsigned mode = 0644;
    int owner = -1;  // a user id to give the item, -1 for the running user
    std::string path;
    std::string target;  // links
    std::string bytes;   // files
};

std::vector<FolderEntry> parseFolderArchive(std::string_view text);
std::string writeFolderArchive(const std::vector<FolderEntry>& entries);

// Builds the entries under `scratch`: the scanned folder is `scratch`/plugins (made first,
// mode 0755), the sibling `scratch`/outside. Missing parent folders are made 0755. Items that
// cannot be made are left out. Returns the scanned folder.
std::filesystem::path buildFolderArchive(const std::vector<FolderEntry>& entries, const std::filesystem::path& scratch);

}  // namespace fuzzing
