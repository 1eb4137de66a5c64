// What the component registry keeps about plug-in modules between starts, in the user's cache
// folder ${XDG_CACHE_HOME:-~/.cache}/<main bundle's name>: the verdicts of module trials
// ("plug-in-trials") and the crash records of modules that crashed a program
// (AudioComponentRegistry+CrashRecord.h). Each file is a header line and one line per module:
// a kind word, the module file's identity, its path and a reason, separated by tabs, texts
// escaped. A module is known by the identity of its file (path, device, inode, size,
// modification and change times), so a file replaced, rewritten or touched is judged anew.
// The folder and its files are used only when they are the user's own: an item that is a link,
// that belongs to another user (root excepted) or that group or others may write to is neither
// read nor written (one line on standard error says so, once per item, with what is lost
// meanwhile and how to mend it).
// Used by the module trials and the crash records; [any-thread, not render].
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audio_component_trial {

// One state of a file: a file replaced, rewritten, touched or re-linked gets another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at `path` (links followed); nothing when it cannot be read.
std::optional<FileIdentity> identify(const std::string& path);

// One line of a file the registry keeps: what is known (`kind`) of the module file at `path`
// in the state `identity`, and why.
struct RememberedLine {
    std::string kind;
    FileIdentity identity;
    std::string path;
    std::string why;
};

// The lines of a kept file's text whose first line is `header` and whose kind is one of
// `kinds`; a damaged line is left out, another header gives none. At most 512 lines are read.
std::vector<RememberedLine> parseRemembered(std::string_view text, std::string_view header,
                                            const std::vector<std::string_view>& kinds);
// The text of one line, its line break included.
std::string rememberedLineText(const RememberedLine& line);

// The most of a file the registry keeps that is read.
inline constexpr std::size_t kMaximumRememberedBytes = 1u << 20;

// Reads the kept file at `path` (a regular file, no link followed) into `text`: 0, or the errno
// of the failure (EFBIG: larger than `maximum` bytes; EISDIR: no regular file).
int readKeptFile(const std::string& path, std::size_t maximum, std::string& text);
// The same for the file `name` in the folder open as `folder` (or AT_FDCWD), with its
// modification time in `modified` when given.
int readKeptFileAt(int folder, const std::string& name, std::size_t maximum, std::string& text,
                   timespec* modified = nullptr);

// Text from outside (a trial program's reason, a kept file's text) made safe for one line of a
// terminal: control characters (C0, DEL and the C1 range) become '?', and it is cut at 400 bytes.
std::string oneLine(std::string_view text);

// A path (or other name from outside) for a line of text, quoted so that it stays one piece a
// person can read and paste into a shell: '/a/b c' as it is; with control characters, quotes,
// backslashes or bytes that are no UTF-8 in it, $'...' with those escaped (\n, \t, \x1b, \', \\),
// so that no line break, tab or terminal escape passes through.
std::string quotedPath(std::string_view path);

// The user's cache folder of this program; empty when none is known.
std::string cacheFolder();
// Why the cache folder, or an item in it, at `path` may not be used, or nothing when it may (or
// is not there): it must be no link, belong to root or to us and not be writable by group or
// others; so another user can neither plant what is read nor steer the writes elsewhere.
std::optional<std::string> distrustCacheItem(const std::string& path);
// The kinds of items the registry keeps in the cache folder, for the line that says one is not
// used.
enum class CacheItem { folder, trials, crashRecord };
// Says once per process, for each item and reason, that it is not used, and why, what is lost
// meanwhile (for the folder: trials are not remembered and crashes not recorded; for the trials
// file: trials are not remembered; a crash record refuses nothing) and how to mend it.
void reportDistrust(CacheItem item, const std::string& path, const std::string& why);
// Why a folder could not be made (the system's words and what stood in the way: "Permission
// denied: you may not write to '/home/u'"), and how to mend it.
struct FolderNotMade {
    std::string cause;
    std::string mend;
};
// The cache folder (made first with `create`, with the folders above it that are missing) when
// it can be trusted, reported when not; empty when there is none to use. Where it could not be
// made, `notMade` says why.
std::string trustedCacheFolder(bool create, std::optional<FolderNotMade>* notMade = nullptr);

}  // namespace audio_component_trial
