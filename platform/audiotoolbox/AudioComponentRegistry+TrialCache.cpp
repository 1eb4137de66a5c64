// The files the component registry keeps in the user's cache folder: their lines, the trust
// rules of the folder and its items (see AudioComponentRegistry+TrialCache.h).
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "platform/dispatch/LineSink.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerSupport.h"

namespace audio_component_trial {
namespace {

// How the reason for an item on a share that shows every item as one user's begins, and what
// mends it.
constexpr std::string_view kSquashedWhy = "it lies";
constexpr const char* kSquashedMend =
    "set XDG_CACHE_HOME to a folder of your own on a local disk (on such a share every user's items show the same "
    "owner, so anyone there may change what is kept)";

constexpr std::size_t kMaximumLines = 512;
constexpr std::size_t kMaximumReasonBytes = 400;

// Texts with '%', tabs, line breaks and other control bytes are written as %XX.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') out += fmt::format("%{:02X}", byte);
        else out.push_back(c);
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

// The length of the UTF-8 character at the start of `text` (its code point in `code`), or 0
// when the bytes there are no well-formed UTF-8 character.
std::size_t utf8Length(std::string_view text, char32_t& code) {
    if (text.empty()) return 0;
    const auto first = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (first < 0x80) {
        code = first;
        return 1;
    } else if ((first & 0xe0) == 0xc0) {
        length = 2, code = first & 0x1f, minimum = 0x80;
    } else if ((first & 0xf0) == 0xe0) {
        length = 3, code = first & 0x0f, minimum = 0x800;
    } else if ((first & 0xf8) == 0xf0) {
        length = 4, code = first & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xc0) != 0x80) return 0;
        code = (code << 6) | (next & 0x3f);
    }
    if (code < minimum || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    return length;
}

// C0 controls (line breaks, tabs, the escape that starts a terminal's control sequences), DEL
// and the C1 controls, which terminals also act on.
bool isControl(char32_t code) { return code < 0x20 || (code >= 0x7f && code < 0xa0); }

template <class Number>
bool number(std::string_view text, Number& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

std::string oneLine(std::string_view text) {
    text = text.substr(0, kMaximumReasonBytes);
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Length(text.substr(i), code);
        if (length == 0) {
            // A byte of no UTF-8 character: shown as it is (a terminal shows a placeholder),
            // unless it is one a terminal of 8-bit characters takes for a control.
            const auto byte = static_cast<unsigned char>(text[i]);
            out.push_back(byte >= 0x80 && byte < 0xa0 ? '?' : text[i]);
            ++i;
        } else if (isControl(code)) {
            out.push_back('?');
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

std::string quotedPath(std::string_view path) {
    bool plain = true;
    for (std::size_t i = 0; i < path.size() && plain;) {
        char32_t code = 0;
        const std::size_t length = utf8Length(path.substr(i), code);
        plain = length > 0 && !isControl(code) && code != '\'' && code != '\\';
        i += length;
    }
    if (plain) return "'" + std::string(path) + "'";
    std::string out = "$'";
    for (std::size_t i = 0; i < path.size();) {
        char32_t code = 0;
        const std::size_t length = utf8Length(path.substr(i), code);
        if (length > 0 && !isControl(code)) {
            if (code == '\'' || code == '\\') out.push_back('\\');
            out.append(path.substr(i, length));
            i += length;
            continue;
        }
        const std::size_t bytes = length > 0 ? length : 1;
        for (std::size_t b = 0; b < bytes; ++b) {
            const auto byte = static_cast<unsigned char>(path[i + b]);
            if (byte == '\n') out += "\\n";
            else if (byte == '\t') out += "\\t";
            else out += fmt::format("\\x{:02x}", byte);
        }
        i += bytes;
    }
    out.push_back('\'');
    return out;
}

std::vector<RememberedLine> parseRemembered(std::string_view text, std::string_view header,
                                            const std::vector<std::string_view>& kinds) {
    std::vector<RememberedLine> lines;
    const auto firstBreak = text.find('\n');
    if (firstBreak == std::string_view::npos || text.substr(0, firstBreak) != header) return lines;
    text.remove_prefix(firstBreak + 1);
    while (!text.empty() && lines.size() < kMaximumLines) {
        const auto lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) break;  // a line cut short
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (fields.size() != 8 || std::find(kinds.begin(), kinds.end(), fields[0]) == kinds.end()) continue;
        RememberedLine r;
        r.kind = std::string(fields[0]);
        auto path = unescape(fields[6]);
        auto why = unescape(fields[7]);
        if (!number(fields[1], r.identity.device) || !number(fields[2], r.identity.inode) ||
            !number(fields[3], r.identity.size) || !number(fields[4], r.identity.modifiedNs) ||
            !number(fields[5], r.identity.changedNs) || !path || path->empty() || path->front() != '/' || !why) {
            continue;
        }
        r.path = std::move(*path);
        r.why = oneLine(*why);
        lines.push_back(std::move(r));
    }
    return lines;
}

int readKeptFile(const std::string& path, std::size_t maximum, std::string& text) {
    return readKeptFileAt(AT_FDCWD, path, maximum, text);
}

int readKeptFileAt(int folder, const std::string& name, std::size_t maximum, std::string& text, timespec* modified) {
    text.clear();
    // Without O_NONBLOCK, opening a named pipe waits for a writer that may never come.
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    if (modified) *modified = st.st_mtim;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (static_cast<std::size_t>(n) > maximum - text.size()) return EFBIG;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string rememberedLineText(const RememberedLine& r) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.kind, r.identity.device, r.identity.inode, r.identity.size,
                       r.identity.modifiedNs, r.identity.changedNs, escape(r.path), escape(r.why));
}

std::string cacheFolder() {
    const auto caches = FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask);
    return caches.empty() ? std::string() : caches.front().path();
}

std::optional<std::string> distrustCacheItem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // nothing there (a file above it)
        return "it cannot be read";
    }
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (st.st_uid != 0 && st.st_uid != ::getuid()) {
        // On a file system that shows every item as one user's, this user's new ones included (a
        // network share that maps every user to one), the owner tells nobody apart: any user of
        // the share may have put or changed what is kept there, and a folder made afresh would
        // show the same owner. Only a cache on another disk helps.
        const std::string folder = S_ISDIR(st.st_mode) ? path : path.substr(0, path.rfind('/'));
        const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool squashed = fd >= 0 && file_manager_parts::madeItemsShowAs(fd, st.st_uid, st.st_dev);
        if (fd >= 0) ::close(fd);
        if (squashed) {
            return fmt::format("{} on a file system that shows every item as uid {}'s, yours included (a network "
                               "share that maps every user to one)",
                               kSquashedWhy, st.st_uid);
        }
        return "it belongs to another user";
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return std::nullopt;
}

void reportDistrust(CacheItem item, const std::string& path, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(path + '\n' + why).second) return;
    }
    std::string line;
    switch (item) {
    case CacheItem::folder: {
        // What to do depends on what is wrong with it; the program makes the folder anew where
        // there is none.
        std::string mend;
        if (why == "others may write to it") {
            mend = fmt::format("make it writable by you alone (chmod go-w {})", quotedPath(path));
        } else if (why == "it is a link") {
            mend = fmt::format("remove the link (rm {}); the next start makes a folder of your own there", quotedPath(path));
        } else if (why.starts_with(kSquashedWhy)) {
            mend = kSquashedMend;
        } else if (why == "it belongs to another user") {
            mend = "have it removed (it is not yours); the next start makes a folder of your own there";
        } else {
            mend = "make it a folder of your own that only you may write to";
        }
        line = fmt::format(
            "AudioComponentRegistry: the cache folder {} is not used: {}. Until it is mended, plug-in trials are not "
            "remembered (each start tries the plug-ins again) and crashes of plug-ins are not recorded (a plug-in that "
            "crashes the program is not refused at the next start). To mend it, {}.",
            quotedPath(path), why, mend);
        break;
    }
    case CacheItem::trials: {
        std::string mend;
        if (why == "others may write to it") {
            mend = fmt::format("make it writable by you alone (chmod go-w {})", quotedPath(path));
        } else if (why == "it is a link") {
            mend = fmt::format("remove the link (rm {}); the next start writes a file of your own there", quotedPath(path));
        } else if (why.starts_with(kSquashedWhy)) {
            mend = kSquashedMend;
        } else if (why == "it belongs to another user") {
            mend = fmt::format("remove it (rm {}, it is not yours); the next start writes a file of your own there",
                               quotedPath(path));
        } else {
            mend = "make it a file of your own that only you may write to";
        }
        line = fmt::format("AudioComponentRegistry: the remembered plug-in trials in {} are not used: {}. Until it is "
                           "mended, plug-in trials are not remembered (each start tries the plug-ins again). To mend it, {}.",
                           quotedPath(path), why, mend);
        break;
    }
    case CacheItem::crashRecord:
        // Whatever it says, it refuses nothing; a crash of a plug-in leaves a record of its own.
        line = fmt::format("AudioComponentRegistry: the crash record {} is not used: {}. It refuses no plug-in; remove it "
                           "(rm {}).",
                           quotedPath(path), why, quotedPath(path));
        break;
    }
    writeLine(line, OutputStream::standardError);
}

namespace {

// Makes the folder `folder` and the folders above it that are missing (only you may write to
// those it makes); nothing when it stands then, or why it could not be made and how to mend it:
// the first folder that could not be made names the cause (the folder above it is not yours to
// write to, lies on a read-only disk, a file stands in its place, the disk is full).
std::optional<FolderNotMade> makeFolder(const std::string& folder) {
    std::vector<std::string> missing;
    std::string at = folder;
    while (!at.empty() && at != "/") {
        struct stat st {};
        if (::lstat(at.c_str(), &st) == 0) break;
        if (errno != ENOENT && errno != ENOTDIR) break;  // found out when the folder is opened
        missing.push_back(at);
        const auto slash = at.rfind('/');
        at = slash == 0 ? std::string("/") : slash == std::string::npos ? std::string() : at.substr(0, slash);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0700) == 0 || errno == EEXIST) continue;
        const int error = errno;
        const auto slash = it->rfind('/');
        const std::string above = slash == 0 ? std::string("/") : it->substr(0, slash);
        const std::string where = quotedPath(above);
        switch (error) {
        case EACCES:
        case EPERM:
            return FolderNotMade{fmt::format("{}: you may not write to {}", std::strerror(error), where),
                                 fmt::format("make {} writable for you (chmod u+w {}, or ask its owner), or set "
                                             "XDG_CACHE_HOME to a folder of your own",
                                             where, where)};
        case EROFS:
            return FolderNotMade{fmt::format("{}: {} lies on a disk that may not be written", std::strerror(error), where),
                                 "set XDG_CACHE_HOME to a folder of your own on a disk you may write to"};
        case ENOSPC:
        case EDQUOT:
            return FolderNotMade{fmt::format("{}: the disk that holds {} is full", std::strerror(error), where),
                                 "make room on that disk"};
        case ENOTDIR:
            return FolderNotMade{fmt::format("{}: a file stands where a folder on its way should be", std::strerror(error)),
                                 "move away the file that stands in the folder's way, or set XDG_CACHE_HOME to a folder of "
                                 "your own"};
        default:
            return FolderNotMade{std::strerror(error),
                                 fmt::format("make sure you may write to {}, or set XDG_CACHE_HOME to a folder of your own",
                                             where)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string trustedCacheFolder(bool create, std::optional<FolderNotMade>* notMade) {
    const std::string folder = cacheFolder();
    if (notMade) notMade->reset();
    if (folder.empty()) return folder;
    if (create) {
        auto why = makeFolder(folder);
        if (why && notMade) *notMade = std::move(*why);
    }
    if (auto why = distrustCacheItem(folder)) {
        reportDistrust(CacheItem::folder, folder, *why);
        return {};
    }
    return folder;
}

}  // namespace audio_component_trial
