// Creating, copying, moving, linking and removing items. Copies and removals never follow a
// symbolic link; a non-default manager asks its delegate before each item and after a failure.
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManagerSupport.h"

using namespace file_manager_parts;

namespace {

// A delegate of a module's class answers in the module's code: each question to it is a call
// into its module, marked right around the call (platform/dispatch/ModuleCalls.h).
template <class Ask>
bool askDelegate(const FileManagerDelegate& delegate, Ask&& ask) {
    // The marker lives exactly as long as ask() runs, so only the delegate's own code falls inside
    // the call into its module.
    module_calls::ModuleCall call(module_calls::ownerOfObject(&delegate), module_calls::CallKind::question);
    return ask();
}

// One context is shared by the whole recursion of one copy. urlForm picks which delegate overload
// is asked, and a null delegate means no questions at all.
struct CopyContext {
    FileManager& manager;
    std::shared_ptr<FileManagerDelegate> delegate;
    bool urlForm;
    int lastErrno = 0;  // the system's reason for the last item that failed
};

// Copies one item (and what it holds) from src to dst. Returns the first error that the
// delegate (if any) does not let pass.
std::expected<void, Error> copyTree(CopyContext& ctx, const std::string& src, const std::string& dst) {
    // A declined item counts as success and is skipped, including everything inside it.
    if (ctx.delegate) {
        const bool go = askDelegate(*ctx.delegate, [&] {
            return ctx.urlForm ? ctx.delegate->shouldCopyItem(ctx.manager, URL::fileURL(src), URL::fileURL(dst))
                               : ctx.delegate->shouldCopyItem(ctx.manager, src, dst);
        });
        if (!go) return {};
    }
    // Records errno for moveImpl, then lets the delegate decide. When it says go on, the failed
    // item counts as success and its siblings are still copied.
    auto fail = [&](int err) -> std::expected<void, Error> {
        ctx.lastErrno = err;
        Error e = copyError(err, src, dst);
        if (ctx.delegate) {
            const bool goOn = askDelegate(*ctx.delegate, [&] {
                return ctx.urlForm ? ctx.delegate->shouldProceedAfterErrorCopyingItem(ctx.manager, e, URL::fileURL(src),
                                                                                      URL::fileURL(dst))
                                   : ctx.delegate->shouldProceedAfterErrorCopyingItem(ctx.manager, e, src, dst);
            });
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };

    struct stat st {};
    // lstat looks at a link itself, so links are recreated rather than followed.
    if (::lstat(src.c_str(), &st) != 0) return fail(errno);

    if (S_ISDIR(st.st_mode)) {
        // Created 0700 so the contents can be written into it even when the source folder is
        // read-only. The real mode is applied after the children. An existing destination fails
        // here with EEXIST.
        if (::mkdir(dst.c_str(), 0700) != 0) return fail(errno);
        DIR* dir = ::opendir(src.c_str());
        if (dir == nullptr) return fail(errno);
        // Names are gathered and the stream is closed before recursing, so open directory streams
        // do not pile up with depth.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        ::closedir(dir);
        for (const auto& name : names) {
            auto r = copyTree(ctx, src + "/" + name, dst + "/" + name);
            // The first error that is not passed stops the remaining siblings, and this folder
            // then keeps its 0700 mode and current times.
            if (!r) return r;
        }
        ::chmod(dst.c_str(), st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISLNK(st.st_mode)) {
        // readlink does not add a terminator, so the buffer is sized from st_size plus one, or
        // PATH_MAX plus one when lstat reports 0, and then cut to the n bytes read.
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = ::readlink(src.c_str(), target.data(), target.size());
        if (n < 0) return fail(errno);
        target.resize(static_cast<std::size_t>(n));
        if (::symlink(target.c_str(), dst.c_str()) != 0) return fail(errno);
        // AT_SYMLINK_NOFOLLOW sets the times on the new link, not on its target.
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, dst.c_str(), times, AT_SYMLINK_NOFOLLOW);
        return {};
    }
    if (S_ISFIFO(st.st_mode)) {
        // Only the pipe itself is made, with the source's permission bits; no data is read and no
        // times are set.
        if (::mkfifo(dst.c_str(), st.st_mode & 07777) != 0) return fail(errno);
        return {};
    }
    // Sockets, device files and any other kinds go to fail with ENOTSUP.
    if (!S_ISREG(st.st_mode)) return fail(ENOTSUP);

    // Opened without blocking and checked again: the item may have been swapped for a named
    // pipe since it was looked at.
    const int in = ::open(src.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) return fail(errno);
    struct stat opened {};
    if (::fstat(in, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(in);
        return fail(ENOTSUP);
    }
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) & ~O_NONBLOCK);
    // O_EXCL makes an existing destination fail with EEXIST instead of being overwritten; the file
    // stays 0600 until it has been fully written.
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return fail(err);
    }
    char buf[65536];
    int err = 0;
    // Reads retry on EINTR. A read of 0 bytes ends the copy, and any other error stops it with
    // that errno.
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        if (!fullWrite(out, buf, static_cast<std::size_t>(n))) {
            err = errno;
            break;
        }
    }
    ::close(in);
    // Permissions and times are applied only after a complete copy.
    if (err == 0) {
        ::fchmod(out, st.st_mode & 07777);
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // A failing close counts as a failure, since it can report a write that failed late.
    if (::close(out) != 0 && err == 0) err = errno;
    // The partly written destination is unlinked before the delegate is asked, so a passed error
    // leaves no partial file behind.
    if (err != 0) {
        ::unlink(dst.c_str());
        return fail(err);
    }
    return {};
}

// Plays the same role for removals that CopyContext plays for copies, without the recorded errno.
struct RemoveContext {
    FileManager& manager;
    std::shared_ptr<FileManagerDelegate> delegate;
    bool urlForm;
};

// Removes `name` inside the folder `dirfd` without following links; `display` is its path for
// messages and delegate questions.
std::expected<void, Error> removeAt(RemoveContext& ctx, int dirfd, const std::string& name, const std::string& display) {
    // Declining keeps the item and everything in it, and counts as success.
    if (ctx.delegate) {
        const bool go = askDelegate(*ctx.delegate, [&] {
            return ctx.urlForm ? ctx.delegate->shouldRemoveItem(ctx.manager, URL::fileURL(display))
                               : ctx.delegate->shouldRemoveItem(ctx.manager, display);
        });
        if (!go) return {};
    }
    auto fail = [&](int err) -> std::expected<void, Error> {
        Error e = removeError(err, display);
        if (ctx.delegate) {
            const bool goOn = askDelegate(*ctx.delegate, [&] {
                return ctx.urlForm ? ctx.delegate->shouldProceedAfterErrorRemovingItem(ctx.manager, e, URL::fileURL(display))
                                   : ctx.delegate->shouldProceedAfterErrorRemovingItem(ctx.manager, e, display);
            });
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };

    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a link, so it is unlinked and never
    // descended into.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW with O_DIRECTORY makes the open fail if the item has turned into a link or a
        // non-folder since fstatat.
        const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return fail(errno);
        // fdopendir takes over fd, so closedir later closes it. Only when fdopendir fails must fd
        // be closed here.
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        std::vector<std::string> names;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
            names.emplace_back(e->d_name);
        }
        std::expected<void, Error> result;
        for (const auto& child : names) {
            // Children are removed relative to this folder's descriptor, so a rename of a folder
            // higher up in the path does not redirect the removal.
            result = removeAt(ctx, ::dirfd(dir), child, display + "/" + child);
            if (!result) break;
        }
        ::closedir(dir);
        if (!result) return result;
        // If a child was declined, or failed and was let pass, the folder is not empty and this
        // fails. The delegate is then asked about the folder itself.
        if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) return fail(errno);
        return {};
    }
    // Files, links, pipes and every other non-folder are unlinked directly.
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return fail(errno);
    return {};
}

}  // namespace

std::expected<void, Error> FileManager::createDirectory(std::string_view path, bool withIntermediateDirectories,
                                                        const FileCreationAttributes& attributes) {
    const std::string full = stripTrailingSlashes(resolve(path));
    // Without explicit permissions the mode is 0777, reduced by the umask. Explicit permissions
    // are applied again with chmod so the umask cannot reduce them.
    const mode_t mode = attributes.posixPermissions ? *attributes.posixPermissions : 0777;
    auto makeOne = [&](const std::string& p, bool last) -> int {
        if (::mkdir(p.c_str(), mode) == 0) {
            if (attributes.posixPermissions) ::chmod(p.c_str(), mode);
            return 0;
        }
        const int err = errno;
        // With intermediate folders, an existing item is accepted when stat, which follows links,
        // shows a folder. An existing non-folder fails with EEXIST as the last part and with
        // ENOTDIR as an earlier part.
        if (err == EEXIST && (withIntermediateDirectories || !last)) {
            struct stat st {};
            if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
            return last ? EEXIST : ENOTDIR;
        }
        return err;
    };
    if (!withIntermediateDirectories) {
        if (const int err = makeOne(full, true); err != 0) return std::unexpected(createFolderError(err, full));
        return {};
    }
    // Starting at 1 skips the leading '/'. For example, /a/b/c tries /a, then /a/b, then /a/b/c,
    // and any error is reported with the full path.
    std::size_t pos = 1;
    for (;;) {
        const auto slash = full.find('/', pos);
        const bool last = slash == std::string::npos;
        const std::string prefix = last ? full : full.substr(0, slash);
        // For the path "/" the only prefix is "/", which is skipped, so the call succeeds without
        // calling mkdir.
        if (!prefix.empty() && prefix != "/") {
            if (const int err = makeOne(prefix, last); err != 0) {
                return std::unexpected(createFolderError(err, full));
            }
        }
        if (last) break;
        pos = slash + 1;
    }
    return {};
}

std::expected<void, Error> FileManager::createDirectory(const URL& url, bool withIntermediateDirectories,
                                                        const FileCreationAttributes& attributes) {
    // Neither form asks the delegate anything.
    return createDirectory(url.path(), withIntermediateDirectories, attributes);
}

namespace {

// A source path written with a trailing "/" names what a link there points at, as path
// resolution does; without it, the link itself is copied.
std::string copySource(const std::string& full, bool trailingSlash) {
    // For example, "/x/ln/" where ln points to /y/d copies the folder /y/d, while "/x/ln" copies
    // the link. A dangling link fails realpath and is copied as a link.
    const std::string stripped = stripTrailingSlashes(full);
    if (!trailingSlash) return stripped;
    struct stat st {};
    if (::lstat(stripped.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(stripped.c_str(), resolved) != nullptr) return resolved;
    }
    return stripped;
}

}  // namespace

std::expected<void, Error> FileManager::copyItem(std::string_view source, std::string_view destination) {
    // The default manager never asks its delegate.
    CopyContext ctx{*this, isDefault_ ? nullptr : delegate(), false};
    const std::string full = resolve(source);
    // The size check keeps "/" from counting as a path with a trailing slash.
    return copyTree(ctx, copySource(full, full.size() > 1 && full.back() == '/'),
                    stripTrailingSlashes(resolve(destination)));
}

std::expected<void, Error> FileManager::copyItem(const URL& source, const URL& destination) {
    CopyContext ctx{*this, isDefault_ ? nullptr : delegate(), true};
    // In the URL form, hasDirectoryPath plays the role of the trailing slash.
    return copyTree(ctx, copySource(resolve(source.path()), source.hasDirectoryPath()),
                    stripTrailingSlashes(resolve(destination.path())));
}

namespace {

std::expected<void, Error> moveImpl(FileManager& fm, const std::shared_ptr<FileManagerDelegate>& delegate, bool urlForm,
                                    const std::string& src, const std::string& dst) {
    if (delegate) {
        const bool go = askDelegate(*delegate, [&] {
            return urlForm ? delegate->shouldMoveItem(fm, URL::fileURL(src), URL::fileURL(dst))
                           : delegate->shouldMoveItem(fm, src, dst);
        });
        if (!go) return {};
    }
    auto fail = [&](Error e) -> std::expected<void, Error> {
        if (delegate) {
            const bool goOn = askDelegate(*delegate, [&] {
                return urlForm ? delegate->shouldProceedAfterErrorMovingItem(fm, e, URL::fileURL(src), URL::fileURL(dst))
                               : delegate->shouldProceedAfterErrorMovingItem(fm, e, src, dst);
            });
            if (goOn) return {};
        }
        return std::unexpected(std::move(e));
    };
    // RENAME_NOREPLACE makes an existing destination fail with EEXIST instead of being replaced.
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS) {
        // File systems without no-replace renames: check, then rename.
        struct stat st {};
        // lstat does not follow links, so even a dangling link at the destination counts as
        // existing.
        if (::lstat(dst.c_str(), &st) == 0) return fail(moveError(EEXIST, src, dst));
        if (::rename(src.c_str(), dst.c_str()) == 0) return {};
        err = errno;
    }
    // Errors other than EXDEV are reported as they are; EXDEV means the move crosses file systems.
    if (err != EXDEV) return fail(moveError(err, src, dst));
    // Across file systems: copy, then remove the original. A failed copy gives the move its
    // reason (a full disk, say).
    CopyContext cctx{fm, nullptr, urlForm};
    if (auto r = copyTree(cctx, src, dst); !r) {
        // The copy's recorded errno, ENOSPC for a full disk for example, becomes the move's
        // reason; EIO is used when none was recorded.
        return fail(moveError(cctx.lastErrno != 0 ? cctx.lastErrno : static_cast<int>(EIO), src, dst));
    }
    RemoveContext rctx{fm, nullptr, urlForm};
    const std::string parent = parentOf(src);
    // If removing the original fails after a good copy, both copies remain and the failure goes to
    // the delegate as a move error.
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return fail(moveError(errno, src, dst));
    auto r = removeAt(rctx, pfd, lastComponent(src), src);
    ::close(pfd);
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

std::expected<void, Error> FileManager::moveItem(std::string_view source, std::string_view destination) {
    return moveImpl(*this, isDefault_ ? nullptr : delegate(), false, stripTrailingSlashes(resolve(source)),
                    stripTrailingSlashes(resolve(destination)));
}

std::expected<void, Error> FileManager::moveItem(const URL& source, const URL& destination) {
    return moveImpl(*this, isDefault_ ? nullptr : delegate(), true, stripTrailingSlashes(resolve(source.path())),
                    stripTrailingSlashes(resolve(destination.path())));
}

namespace {

std::expected<void, Error> removeImpl(FileManager& fm, const std::shared_ptr<FileManagerDelegate>& delegate, bool urlForm,
                                      const std::string& full) {
    // The root folder and an empty path are refused with EPERM before anything is opened.
    if (full == "/" || full.empty()) return std::unexpected(removeError(EPERM, full));
    const std::string parent = parentOf(full);
    const std::string name = lastComponent(full);
    // A last component of "." or ".." is refused with EINVAL.
    if (name == "." || name == "..") return std::unexpected(removeError(EINVAL, full));
    const int pfd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (pfd < 0) return std::unexpected(removeError(errno, full));
    RemoveContext ctx{fm, delegate, urlForm};
    // The top-level item also goes through removeAt, so the delegate is asked about it as well.
    auto r = removeAt(ctx, pfd, name, full);
    ::close(pfd);
    return r;
}

}  // namespace

std::expected<void, Error> FileManager::removeItem(std::string_view path) {
    return removeImpl(*this, isDefault_ ? nullptr : delegate(), false, stripTrailingSlashes(resolve(path)));
}

std::expected<void, Error> FileManager::removeItem(const URL& url) {
    return removeImpl(*this, isDefault_ ? nullptr : delegate(), true, stripTrailingSlashes(resolve(url.path())));
}

// Makes a hard link. With flags set to 0, linkat links a symbolic link source itself. Only the
// string-form delegate methods are asked.
std::expected<void, Error> FileManager::linkItem(std::string_view source, std::string_view destination) {
    const std::string src = stripTrailingSlashes(resolve(source));
    const std::string dst = stripTrailingSlashes(resolve(destination));
    auto d = isDefault_ ? nullptr : delegate();
    if (d && !askDelegate(*d, [&] { return d->shouldLinkItem(*this, src, dst); })) return {};
    if (::linkat(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), 0) == 0) return {};
    Error e = linkError(errno, src, dst);
    if (d && askDelegate(*d, [&] { return d->shouldProceedAfterErrorLinkingItem(*this, e, src, dst); })) return {};
    return std::unexpected(std::move(e));
}

// The target text is stored exactly as given, without resolving, so a relative target is read
// relative to the link's folder. Only the link's own path is resolved.
std::expected<void, Error> FileManager::createSymbolicLink(std::string_view path, std::string_view destination) {
    const std::string full = stripTrailingSlashes(resolve(path));
    if (::symlink(std::string(destination).c_str(), full.c_str()) == 0) return {};
    return std::unexpected(writeError(errno, full));
}

std::expected<std::string, Error> FileManager::destinationOfSymbolicLink(std::string_view path) const {
    const std::string full = stripTrailingSlashes(resolve(path));
    // The buffer is PATH_MAX plus one, and since readlink adds no terminator, the string is cut to
    // the n bytes returned.
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink(full.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(readError(errno, full));
    target.resize(static_cast<std::size_t>(n));
    return target;
}
