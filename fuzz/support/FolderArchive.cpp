/*
 * Reads and writes the archive text form as a list of FolderEntry values, and builds those entries
 * as real items on disk. parseFolderArchive cuts the text at each marker line and hands the rest
 * of that line to parseHeader; writeFolderArchive writes entries back in the same form.
 * buildFolderArchive first empties and remakes the plugins and outside folders under the scratch
 * folder. It then checks each entry's path with safeNames, resolves the entry's folder through
 * canonical and inside, and checks link targets with safeTarget before making the item. Entries
 * that fail a check or cannot be made are skipped, and later entries are still built.
 */
#include "fuzz/support/FolderArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

namespace fuzzing {

namespace fs = std::filesystem;

namespace {

// The parser and the writer both use this marker, so written text parses back into the same
// entries.
constexpr std::string_view kMarker = "--entry ";
// A path with this prefix is built under scratch/outside instead of the scanned folder, with the
// prefix removed first.
constexpr std::string_view kOutside = "@outside/";

// Reads a header after the marker: a kind word, an octal mode with an optional ":owner", then the
// path, and for a link " -> target". For example, "link 0777:5 a/b -> ../c" gives a link with mode
// 0777, owner 5, path "a/b" and target "../c". It returns false for an unknown kind, an unreadable
// mode, a link without an arrow or an empty path, and the caller then drops the entry.
bool parseHeader(std::string_view line, FolderEntry& e) {
    // Takes the text up to the first space and moves line past it; with no space left, the whole
    // rest is the word and line becomes empty.
    auto word = [&line]() {
        const auto space = line.find(' ');
        std::string_view w = line.substr(0, space);
        line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        return w;
    };
    const std::string_view kind = word();
    if (kind == "dir") e.kind = FolderEntry::Kind::folder;
    else if (kind == "file") e.kind = FolderEntry::Kind::file;
    else if (kind == "link") e.kind = FolderEntry::Kind::link;
    else if (kind == "fifo") e.kind = FolderEntry::Kind::pipe;
    else return false;
    const std::string_view mode = word();
    const auto colon = mode.find(':');
    const std::string_view bits = mode.substr(0, colon);
    // The mode is read in base 8, so a mode that does not start with an octal digit drops the
    // entry.
    if (std::from_chars(bits.data(), bits.data() + bits.size(), e.mode, 8).ec != std::errc{}) return false;
    // Only permission bits survive, so 04755 becomes 0755.
    e.mode &= 0777;
    if (colon != std::string_view::npos) {
        const std::string_view owner = mode.substr(colon + 1);
        // A bad or negative owner does not drop the entry; the owner falls back to -1, the running
        // user.
        if (std::from_chars(owner.data(), owner.data() + owner.size(), e.owner).ec != std::errc{} || e.owner < 0) {
            e.owner = -1;
        }
    }
    if (e.kind == FolderEntry::Kind::link) {
        // The path ends at the first " -> "; everything after it, including any later arrows, is
        // the target.
        const auto arrow = line.find(" -> ");
        if (arrow == std::string_view::npos) return false;
        e.path = line.substr(0, arrow);
        e.target = line.substr(arrow + 4);
    } else {
        e.path = line;
    }
    return !e.path.empty();
}

// The entry's path split into names, or nothing when a name is empty, "." or "..".
bool safeNames(std::string_view path, std::vector<std::string>& names) {
    // "." names the base folder itself and yields no names, which the builder treats as the folder
    // itself.
    if (path == ".") return true;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        // Refusing these names keeps every item below its base folder, with no climbing and no
        // collapsed components.
        if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return false;
        names.emplace_back(name);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        // A trailing slash, as in "a/", would leave an empty last name and is refused.
        if (slash != std::string_view::npos && path.empty()) return false;
    }
    return true;
}

// The check is purely lexical and follows no links, so callers pass canonical paths. A relative
// result that starts with "..", or an empty result, counts as outside.
bool inside(const fs::path& path, const fs::path& folder) {
    const auto rel = path.lexically_relative(folder);
    return !rel.empty() && *rel.begin() != "..";
}

// A link target of leading ".." names and then plain names only, which from the link's real
// folder stays inside `scratch`; false otherwise.
bool safeTarget(const std::string& target, const fs::path& realFolder, const fs::path& scratch) {
    // Absolute targets are refused outright.
    if (target.empty() || target[0] == '/' || target.find('\0') != std::string::npos) return false;
    fs::path at = realFolder;
    bool climbing = true;
    std::string_view rest = target;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Empty and "." names, as in "a//b" or "./x", do not move the position.
        if (name.empty() || name == ".") continue;
        // A ".." is allowed only before the first plain name, and each one must leave the position
        // at or under scratch. For example, from scratch/plugins/A the target "../../outside/x"
        // climbs to scratch/plugins and then to scratch, which passes. "../../../x" climbs to the
        // parent of scratch and is refused.
        if (name == "..") {
            if (!climbing) return false;
            at = at.parent_path();
            if (at != scratch && !inside(at, scratch)) return false;
        } else {
            climbing = false;
        }
    }
    return true;
}

}  // namespace

// Text before the first marker line is ignored. A marker counts only at the very start of the text
// or right after a newline.
std::vector<FolderEntry> parseFolderArchive(std::string_view text) {
    std::vector<FolderEntry> out;
    std::size_t at = text.starts_with(kMarker) ? 0 : text.find(std::string("\n").append(kMarker));
    // The match starts at the newline before the marker, so at is stepped past that newline.
    if (at != 0 && at != std::string_view::npos) ++at;
    while (at != std::string_view::npos && at < text.size()) {
        const std::size_t lineEnd = text.find('\n', at);
        const std::size_t headEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        const std::string_view line = text.substr(at + kMarker.size(), headEnd - at - kMarker.size());
        // next is the newline before the following marker. A file's bytes therefore cannot hold a
        // line that starts with the marker, because such a line begins a new entry.
        std::size_t next = lineEnd == std::string_view::npos ? std::string_view::npos
                                                             : text.find(std::string("\n").append(kMarker), lineEnd);
        FolderEntry e;
        if (parseHeader(line, e)) {
            // A file's bytes: after its line, up to the newline before the next entry.
            if (e.kind == FolderEntry::Kind::file && lineEnd != std::string_view::npos && next != lineEnd) {
                const std::size_t end = next == std::string_view::npos ? text.size() : next;
                e.bytes = text.substr(lineEnd + 1, end - lineEnd - 1);
            }
            out.push_back(std::move(e));
        }
        // Steps past the newline so that at lands on the next marker.
        at = next == std::string_view::npos ? next : next + 1;
    }
    return out;
}

// Writes the inverse of the parser: header, newline, the file's bytes, and a newline before each
// following marker. That separating newline is exactly the one the parser leaves out of the bytes.
std::string writeFolderArchive(const std::vector<FolderEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += '\n';
        out += kMarker;
        switch (e.kind) {
            case FolderEntry::Kind::folder: out += "dir "; break;
            case FolderEntry::Kind::file: out += "file "; break;
            case FolderEntry::Kind::link: out += "link "; break;
            case FolderEntry::Kind::pipe: out += "fifo "; break;
        }
        char mode[8];
        // The mode is written in octal with a '0' put in front, so 0644 is written as "0644" and 0
        // as "00"; both parse back to the same value.
        const auto end = std::to_chars(mode, mode + sizeof mode, e.mode & 0777, 8).ptr;
        out += '0';
        out.append(mode, end);
        // An owner of -1 is left out, and the parser then keeps its default of -1.
        if (e.owner >= 0) out += ':' + std::to_string(e.owner);
        out += ' ';
        out += e.path;
        if (e.kind == FolderEntry::Kind::link) out += " -> " + e.target;
        out += '\n';
        out += e.bytes;
    }
    return out;
}

fs::path buildFolderArchive(const std::vector<FolderEntry>& entries, const fs::path& scratch) {
    const fs::path root = scratch / "plugins";
    const fs::path outside = scratch / "outside";
    std::error_code ec;
    // The previous tree is removed on every call, so items from earlier inputs do not pile up;
    // errors from the removal are ignored.
    fs::remove_all(root, ec);
    fs::remove_all(outside, ec);
    ::mkdir(root.c_str(), 0755);
    ::chmod(root.c_str(), 0755);
    ::mkdir(outside.c_str(), 0755);
    // Ownership is changed only when running as root, since lchown to another user fails
    // otherwise.
    const bool root_user = ::geteuid() == 0;

    for (const FolderEntry& e : entries) {
        std::string_view path = e.path;
        fs::path base = root;
        if (path.starts_with(kOutside)) {
            base = outside;
            path.remove_prefix(kOutside.size());
        }
        std::vector<std::string> names;
        if (!safeNames(path, names)) continue;
        fs::path item = base;
        // Missing intermediate folders are made; a failure here (for example, the folder already
        // exists) is ignored, and canonical below catches folders that are really missing.
        for (std::size_t i = 0; i + 1 < names.size(); ++i) {
            item /= names[i];
            ::mkdir(item.c_str(), 0755);
        }
        if (!names.empty()) item /= names.back();
        // The item's folder, with every link on the way followed, must lie in the scratch folder.
        const fs::path realFolder = fs::canonical(names.empty() ? item : item.parent_path(), ec);
        if (ec || (realFolder != scratch && !inside(realFolder, scratch))) continue;

        bool made = false;
        switch (e.kind) {
            case FolderEntry::Kind::folder:
                // With no names the entry is the base folder itself, which counts as made so that
                // its mode and owner still apply. The added 0700 keeps the folder open to the
                // running user so that later entries can be made inside it.
                made = names.empty() || ::mkdir(item.c_str(), 0700) == 0;
                if (made) ::chmod(item.c_str(), e.mode | 0700);
                break;
            case FolderEntry::Kind::file: {
                if (names.empty()) break;
                // O_EXCL and O_NOFOLLOW make open fail on any existing item at that name,
                // including a link made by an earlier entry, so no bytes are written through a
                // link.
                const int fd = ::open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                if (fd < 0) break;
                std::size_t done = 0;
                while (done < e.bytes.size()) {
                    const ssize_t n = ::write(fd, e.bytes.data() + done, e.bytes.size() - done);
                    // A failed or zero-length write stops the loop, and the file keeps whatever
                    // was written so far.
                    if (n <= 0) break;
                    done += std::size_t(n);
                }
                ::fchmod(fd, e.mode);
                ::close(fd);
                made = true;
                break;
            }
            case FolderEntry::Kind::link:
                // The target is checked from the real, link-resolved folder that the link will sit
                // in.
                made = !names.empty() && safeTarget(e.target, realFolder, scratch) &&
                       ::symlink(e.target.c_str(), item.c_str()) == 0;
                break;
            case FolderEntry::Kind::pipe:
                made = !names.empty() && ::mkfifo(item.c_str(), 0600) == 0;
                if (made) ::chmod(item.c_str(), e.mode);
                break;
        }
        // lchown changes the item itself even when it is a link, and a gid of -1 leaves the group
        // as it is; a failure is ignored.
        if (made && root_user && e.owner >= 0) (void)::lchown(item.c_str(), uid_t(e.owner), gid_t(-1));
    }
    return root;
}

}  // namespace fuzzing
