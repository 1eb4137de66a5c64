// The pre-order folder walk handed out by FileManager::enumerator.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerSupport.h"

using namespace file_manager_parts;

// One open folder of the walk; the stack holds one level for each folder from the root down to the
// one being read.
struct DirectoryEnumerator::Level {
    DIR* dir = nullptr;
    std::string prefix;  // relative path of this folder plus "/", empty at the top
};

// Closes the folders still open when the walk is dropped before it ends; levels that nextObject
// finished were already closed and popped.
DirectoryEnumerator::~DirectoryEnumerator() {
    for (auto& l : stack_) {
        if (l.dir) ::closedir(l.dir);
    }
}

std::optional<std::string> DirectoryEnumerator::nextObject() {
    // The item returned last was a folder, so it is opened now, relative to its parent's
    // descriptor and without following a link, so that its entries come next and the walk stays
    // pre-order.
    if (descendPending_ && !stack_.empty()) {
        descendPending_ = false;
        const int fd = ::openat(::dirfd(stack_.back().dir), currentName_.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            if (DIR* d = ::fdopendir(fd)) {
                stack_.push_back(Level{d, currentPath_ + "/"});
            } else {
                ::close(fd);
            }
        }
        // A folder that vanished or cannot be opened is simply not descended into.
    }
    descendPending_ = false;
    while (!stack_.empty()) {
        Level& top = stack_.back();
        errno = 0;
        // readdir returns null both at the end of a folder and on failure; either way this level
        // is closed and the parent's reading resumes.
        dirent* e = ::readdir(top.dir);
        if (e == nullptr) {
            ::closedir(top.dir);
            stack_.pop_back();
            continue;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        auto attrs = readAttributes(::dirfd(top.dir), e->d_name);
        if (!attrs) continue;  // removed since the folder was read
        currentName_ = e->d_name;
        currentPath_ = top.prefix + currentName_;
        currentAttributes_ = std::move(attrs);
        // The stack depth: 1 for entries of the root, 2 for entries inside one of its folders.
        level_ = static_cast<int>(stack_.size());
        descendPending_ = currentAttributes_->type == FileType::directory;
        return currentPath_;
    }
    currentAttributes_.reset();
    return std::nullopt;
}

// Drains whatever is left of the walk, so items already taken through nextObject are not included.
std::vector<std::string> DirectoryEnumerator::allObjects() {
    std::vector<std::string> all;
    while (auto next = nextObject()) all.push_back(std::move(*next));
    return all;
}

std::unique_ptr<DirectoryEnumerator> FileManager::enumerator(std::string_view path) const {
    const std::string full = resolve(path);
    const int fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<DirectoryEnumerator> e(new DirectoryEnumerator);
    e->stack_.push_back(DirectoryEnumerator::Level{dir, {}});
    // The root's own attributes are read by its full path; if that read fails they stay empty and
    // the walk still goes on.
    e->rootAttributes_ = readAttributes(AT_FDCWD, full.c_str());
    return e;
}
