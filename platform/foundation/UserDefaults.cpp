#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileManagerSupport.h"
#include "platform/foundation/LineSink.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyListSerialization.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <chrono>
#include <map>
#include <thread>

#include <fmt/format.h>

namespace {

bool validDomainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (unsigned char c : name) {
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/";
}

std::mutex& nameMutex() {
    static std::mutex m;
    return m;
}
std::string& configuredStandardName() {
    static std::string name;
    return name;
}

std::string executableName() {
    const std::string path = ProcessInfo::processInfo().executablePath();
    if (path.empty()) return "qov";
    auto slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return validDomainName(base) ? base : "qov";
}

// Whether the path rule of every write (FileManagerSupport.h) lets writes go into `path`: its
// part that exists already must not pass through a link or folder of another user below a
// shared folder, or the folders made below it would go where that user points.
// The part of `path` that exists, opened by the path rule of every write; its refusedItem says
// what refused it, if anything.
file_manager_parts::WriteFolder existingPartOf(const std::string& path) {
    std::string existing = path;
    struct stat st {};
    while (existing.size() > 1 && ::lstat(existing.c_str(), &st) != 0) {
        const auto slash = existing.rfind('/');
        existing = slash == 0 || slash == std::string::npos ? "/" : existing.substr(0, slash);
    }
    auto folder = file_manager_parts::openWriteFolder(existing);
    if (folder.fd >= 0) {
        ::close(folder.fd);
        folder.fd = -1;
    }
    return folder;
}

// Makes the folder `path` and every missing one above it, private to the user: 0, or the
// error number of the first that could not be made (ENOTDIR: something else stands there).
int makeFolder(const std::string& path) {
    std::string partial;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string lowerText(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Leading integer of a text, as the platform's text-to-integer conversion reads it.
std::int64_t leadingInteger(const std::string& s) {
    const char* p = s.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(p, &end, 10);
    if (end == p) return 0;
    return v;  // strtoll saturates at the range ends
}

double leadingReal(const std::string& s) {
    const char* p = s.c_str();
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p || !std::isfinite(v)) return 0.0;
    return v;
}

std::int64_t realToInteger(double d) {
    if (!std::isfinite(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<std::int64_t>(d);  // truncates towards zero
}

std::string realText(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    // Shortest form that reads back exactly.
    for (int prec = 1; prec <= 17; ++prec) {
        char t[64];
        std::snprintf(t, sizeof t, "%.*g", prec, d);
        if (std::strtod(t, nullptr) == d) return t;
    }
    return buf;
}

std::string percentDecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Encodes a file path for a "file://" URL: everything but unreserved characters and "/".
std::string percentEncodedPath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One domain: its file and the values last read from or written to it.

class UserDefaults::Domain {
public:
    explicit Domain(std::string name) : name_(std::move(name)) {}

    std::optional<PlistValue> get(const std::string& key) {
        std::lock_guard lock(mutex_);
        refresh();
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }

    PlistDictionary snapshot() {
        std::lock_guard lock(mutex_);
        refresh();
        return values_;
    }

    // Applies one change under the file lock, re-reading first so that another process's
    // changes are kept. The domain is unchanged when the result cannot be written, except when
    // the lock stays taken (see saveUnderLock): then the change is kept in memory, to be
    // written with the next save.
    bool set(const std::string& key, const std::optional<PlistValue>& value) {
        std::lock_guard lock(mutex_);
        return saveUnderLock(key, value);
    }

    // Writes the changes kept in memory, if any; true when none is left unwritten.
    bool saveKept() {
        std::lock_guard lock(mutex_);
        if (kept_.empty()) {
            refresh();
            return true;
        }
        return saveUnderLock(std::nullopt, std::nullopt);
    }

private:
    // Why settings held by a writer that writes the file as it goes (a recording) are not saved.
    static constexpr const char* kHeldByWriter =
        "the file is being written by another program right now (or by a recording of this one); it was left as it "
        "is. Wait until that one has ended, or give XDG_CONFIG_HOME another folder.";

    // Where the settings' folder comes from, said after a reason a save failed for.
    static constexpr const char* kWhereTheFolderIs =
        " (The settings' folder is qov-defaults in $XDG_CONFIG_HOME, or in ~/.config.)";

    // How long a save waits for the file's lock, which another process holds only while it
    // reads, merges and writes the file (a few milliseconds): one that keeps it longer is
    // stopped (a debugger, Ctrl-Z) or stuck, and a save must not hang with it.
    static constexpr auto kLockWait = std::chrono::seconds(2);

    // Saves the domain with the change of `key` (none: only the changes kept in memory) under
    // the file's lock, waited for kLockWait at most. When the lock stays taken, the change
    // joins those kept in memory (reads give them), a line on standard error says so once, and
    // false is returned: the next save, or synchronize(), writes them all. Caller holds mutex_.
    bool saveUnderLock(const std::optional<std::string>& key, const std::optional<PlistValue>& value) {
        const std::string folder = UserDefaults::storeFolder();
        const std::string path = filePath();
        if (const auto refused = existingPartOf(folder); !refused.refusedItem.empty()) {
            // Said as every save the path rule refuses says it, with where the folder comes from.
            tellUser(file_manager_parts::writeFolderRefusal(
                         fmt::format("The settings in '{}' could not be saved: their folder", path), refused) +
                     kWhereTheFolderIs);
            return false;
        }
        if (const int err = makeFolder(folder); err != 0) {
            const std::string advice = file_manager_parts::writeAdvice(err);
            tellNotSaved(path, fmt::format("their folder could not be made: {}.{}{}{}", std::strerror(err),
                                           advice.empty() ? "" : " ", advice, kWhereTheFolderIs));
            return false;
        }
        const int lockFd = openLockFile(path + ".lock");
        if (lockFd < 0) return false;
        struct Unlock {
            int fd;
            ~Unlock() { ::close(fd); }  // closing lets go of the lock
        } unlock{lockFd};
        if (!takeLock(lockFd)) {
            refresh();
            if (key) {
                // A change the file cannot carry is refused now, as it is under the lock: kept,
                // it would make every later save of the domain fail.
                PlistDictionary next = values_;
                if (value) next[*key] = *value;
                else next.erase(*key);
                if (!storableBytes(next)) return false;
                kept_[*key] = value;
                overlayKept();
            }
            if (!toldKept_) {
                toldKept_ = true;
                tellUser(fmt::format("The settings in '{}' could not be saved: another program has held their lock "
                                     "('{}.lock') for {} seconds. The changes are kept in memory and saved with the "
                                     "next change of these settings; they are lost if this program ends before. "
                                     "If no other program is at work on them, end the one that holds the lock.",
                                     path, path, kLockWait.count()));
            }
            return false;
        }

        refresh();
        // Never written over: settings that could not be read may be the user's still, and a
        // file a writer holds is left to it (said here in the settings' own words, before the
        // save would refuse it in words made for files the user names).
        if (const bool held = heldByWriter(path); unreadable_ || held) {
            tellNotSaved(path, held ? kHeldByWriter
                                    : "the file there cannot be read as settings, so it was left as it is. Move it "
                                      "away (the settings then start afresh), or give XDG_CONFIG_HOME another folder.");
            return false;
        }
        PlistDictionary next = values_;  // the file's values with the changes kept in memory
        if (key) {
            if (value) next[*key] = *value;
            else next.erase(*key);
        }
        if (kept_.empty() && key && !value && values_.find(*key) == values_.end()) return true;  // nothing to remove

        const auto bytes = storableBytes(next);
        if (!bytes) return false;
        if (auto written = writeAtomically(path, *bytes); !written) {
            // A writer that holds the file is said in the settings' own words: the save's
            // advice to give another file name is none a user can follow for them.
            tellNotSaved(path, heldByWriter(path) ? std::string(kHeldByWriter)
                                                  : written.error().localizedDescription + kWhereTheFolderIs);
            return false;
        }
        toldNotSaved_.clear();
        values_ = std::move(next);
        stamp_ = statFile(path);
        if (!kept_.empty()) {
            kept_.clear();
            toldKept_ = false;
        }
        return true;
    }

    // Takes the lock of `fd`, waiting kLockWait at most; true when taken, and also on a file
    // system without locks (there is nothing to wait for).
    static bool takeLock(int fd) {
        const auto giveUp = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
            if (errno != EWOULDBLOCK && errno != EINTR) return true;
            if (std::chrono::steady_clock::now() >= giveUp) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The file's bytes for `values`, or none when they cannot be stored: a text XML cannot
    // carry, a real that is not finite, or a file the reader refuses (too large, nested too
    // deeply), which would read back as an empty domain, so that the next change would write
    // over every setting in it.
    static std::optional<std::vector<std::uint8_t>> storableBytes(const PlistDictionary& values) {
        auto bytes = PropertyListSerialization::data(PlistValue(values));
        if (!bytes || !PropertyListSerialization::propertyList(*bytes)) return std::nullopt;
        return std::move(*bytes);
    }

    // Lays the changes kept in memory over the values read from the file.
    void overlayKept() {
        for (const auto& [key, value] : kept_) {
            if (value) values_[key] = *value;
            else values_.erase(key);
        }
    }

    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };

    std::string filePath() const { return UserDefaults::storeFolder() + "/" + name_ + ".plist"; }

    static Stamp statFile(const std::string& path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
        return Stamp{true, st.st_dev, st.st_ino, st.st_size,
                     std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
    }

    // Re-reads the file when it changed since the last read or write. Caller holds mutex_.
    // A file that stands there but cannot be read or parsed reads as an empty domain and is
    // marked unreadable, so that no change is written over what it may still hold; a failed
    // open or read is tried again on the next access.
    void refresh() {
        const std::string path = filePath();
        const Stamp now = statFile(path);
        if (loaded_ && now == stamp_) return;
        loaded_ = true;
        stamp_ = now;
        values_.clear();
        unreadable_ = false;
        if (!now.exists) return;
        unreadable_ = true;
        // Without blocking: the file may have been swapped for a named pipe since the stat.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            if (errno == ENOENT) unreadable_ = false;  // removed since the stat
            else loaded_ = false;
            return;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return;  // unreadable: nothing is written over it
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::vector<std::uint8_t> bytes;
        const std::size_t cap = PropertyListReadLimits{}.maxBytes + 1;
        std::uint8_t buf[16384];
        bool readFailed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) readFailed = true;
            if (n <= 0) break;
            bytes.insert(bytes.end(), buf, buf + n);
            if (bytes.size() > cap) break;  // refused by the parser's size cap
        }
        ::close(fd);
        if (readFailed) {
            loaded_ = false;
            return;
        }
        auto parsed = PropertyListSerialization::propertyList(bytes);
        if (!parsed) return;
        auto* dict = parsed->dictionary();
        if (!dict) return;
        values_ = std::move(*dict);
        unreadable_ = false;
        overlayKept();
    }

    // The settings file goes through the one atomic write of the system (its path rule, a
    // regular file or nothing at the name, the clean-up of killed writes), private to the user.
    static std::expected<void, Error> writeAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
        return FileManager().writeAtomically(
            path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    }

    // Tells the user on standard error that the settings in `path` were not saved, and `why`:
    // once for the same reason until a save goes through, so a failing save at every change
    // says it once.
    void tellNotSaved(const std::string& path, const std::string& why) {
        if (toldNotSaved_ == why) return;
        toldNotSaved_ = why;
        tellUser(fmt::format("The settings in '{}' could not be saved: {}", path, why));
    }

    // Whether a writer that writes the file as it goes (a recording) holds the file at `path`.
    static bool heldByWriter(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held;
    }

    // Opens (making it when missing) the lock file of the domain: a regular file only, never a
    // named pipe or device that stands at its name (opened without blocking, then checked).
    static int openLockFile(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0) return -1;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    std::string name_;
    std::mutex mutex_;
    bool loaded_ = false;
    bool unreadable_ = false;
    Stamp stamp_;
    PlistDictionary values_;  // the file's values, with the changes kept in memory laid over them
    std::map<std::string, std::optional<PlistValue>> kept_;  // changes not written yet (absent: removed)
    bool toldKept_ = false;
    std::string toldNotSaved_;  // the reason last told for a save that did not go through
};

namespace {

// One Domain object per name and store folder, shared by every store of the process.
std::shared_ptr<UserDefaults::Domain> domainNamed(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<UserDefaults::Domain>> registry;
    std::lock_guard lock(m);
    auto& slot = registry[UserDefaults::storeFolder() + "\n" + name];
    if (!slot) slot = std::make_shared<UserDefaults::Domain>(name);
    return slot;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

UserDefaults::UserDefaults(std::string ownName, bool isStandard)
    : ownName_(std::move(ownName)), isStandard_(isStandard) {}

std::string UserDefaults::storeFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = (xdg && *xdg == '/') ? xdg : homeFolder() + "/.config";
    return base + "/qov-defaults";
}

std::string UserDefaults::standardDomainName() {
    std::lock_guard lock(nameMutex());
    if (configuredStandardName().empty()) {
        // The deliverable's identifier names its domain, as on the platform.
        auto id = Bundle::main().bundleIdentifier();
        configuredStandardName() = (id && validDomainName(*id) && *id != globalDomain) ? *id : executableName();
    }
    return configuredStandardName();
}

bool UserDefaults::setStandardDomainName(const std::string& name) {
    if (!validDomainName(name) || name == globalDomain) return false;
    std::lock_guard lock(nameMutex());
    configuredStandardName() = name;
    return true;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static const std::shared_ptr<UserDefaults> store(new UserDefaults(standardDomainName(), true));
    return store;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& suiteName) {
    if (!validDomainName(suiteName) || suiteName == globalDomain || suiteName == standardDomainName()) {
        return nullptr;
    }
    return std::shared_ptr<UserDefaults>(new UserDefaults(suiteName, false));
}

std::string UserDefaults::domainNameForBundle(const Bundle& bundle) {
    if (auto id = bundle.bundleIdentifier(); id && validDomainName(*id) && *id != globalDomain) return *id;
    if (const std::string name = bundle.name(); validDomainName(name) && name != globalDomain) return name;
    return "";
}

std::shared_ptr<UserDefaults> UserDefaults::forBundle(const Bundle& bundle) {
    namespace fs = std::filesystem;
    const auto samePlace = [](const std::string& a, const std::string& b) {
        std::error_code ec;
        return fs::path(a).lexically_normal() == fs::path(b).lexically_normal() || fs::equivalent(a, b, ec);
    };
    if (samePlace(bundle.bundlePath(), Bundle::main().bundlePath())) return standard();
    const std::string name = domainNameForBundle(bundle);
    if (name.empty()) return nullptr;
    if (name == standardDomainName()) return standard();
    // One store per deliverable, so suites added to its search list stay, as on standard().
    static std::mutex m;
    static std::map<std::string, std::shared_ptr<UserDefaults>> stores;
    std::lock_guard lock(m);
    auto& slot = stores[name];
    if (!slot) slot.reset(new UserDefaults(name, true));
    return slot;
}

void UserDefaults::addSuite(const std::string& name) {
    if (!validDomainName(name) || name == globalDomain || name == ownName_) return;
    std::lock_guard lock(mutex_);
    if (std::find(suites_.begin(), suites_.end(), name) == suites_.end()) suites_.push_back(name);
}

void UserDefaults::removeSuite(const std::string& name) {
    std::lock_guard lock(mutex_);
    suites_.erase(std::remove(suites_.begin(), suites_.end(), name), suites_.end());
}

std::vector<std::string> UserDefaults::searchList() const {
    std::vector<std::string> list{ownName_};
    {
        std::lock_guard lock(mutex_);
        list.insert(list.end(), suites_.begin(), suites_.end());
    }
    list.push_back(globalDomain);
    return list;
}

std::vector<std::shared_ptr<UserDefaults::Domain>> UserDefaults::domains() const {
    std::vector<std::shared_ptr<Domain>> result;
    for (const auto& name : searchList()) result.push_back(domainNamed(name));
    return result;
}

std::optional<PlistValue> UserDefaults::objectForKey(const std::string& key) const {
    for (const auto& d : domains()) {
        if (auto v = d->get(key)) return v;
    }
    return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (auto* s = v->string()) return *s;
    if (auto* i = v->integer()) return i->text();
    if (auto* r = v->real()) return realText(*r);
    if (auto* b = v->boolean()) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0;
    if (auto* i = v->integer()) {
        if (auto s = i->int64Value()) return *s;
        return static_cast<std::int64_t>(*i->uint64Value());  // wraps like the platform's cast
    }
    if (auto* r = v->real()) return realToInteger(*r);
    if (auto* b = v->boolean()) return *b ? 1 : 0;
    if (auto* s = v->string()) {
        const std::string l = lowerText(*s);
        if (l == "yes" || l == "true") return 1;
        return leadingInteger(*s);
    }
    return 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return 0.0;
    if (auto d = v->numberAsDouble()) return *d;
    if (auto* b = v->boolean()) return *b ? 1.0 : 0.0;
    if (auto* s = v->string()) {
        const std::string l = lowerText(*s);
        if (l == "yes" || l == "true") return 1.0;
        return leadingReal(*s);
    }
    return 0.0;
}

float UserDefaults::floatForKey(const std::string& key) const { return static_cast<float>(doubleForKey(key)); }

bool UserDefaults::boolForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v) return false;
    if (auto* b = v->boolean()) return *b;
    if (auto d = v->numberAsDouble()) return *d != 0.0;
    if (auto* s = v->string()) {
        const std::string l = lowerText(*s);
        if (l == "yes" || l == "true") return true;
        if (l == "no" || l == "false") return false;
        return leadingInteger(*s) != 0;
    }
    return false;
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->dictionary()) return *v->dictionary();
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (v && v->array()) return *v->array();
    return std::nullopt;
}

std::optional<std::string> UserDefaults::URLStringForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->string()) return std::nullopt;
    const std::string& s = *v->string();
    if (s.empty()) return std::nullopt;
    if (s[0] == '/') return "file://" + percentEncodedPath(s);
    if (s[0] == '~' && (s.size() == 1 || s[1] == '/')) {
        return "file://" + percentEncodedPath(homeFolder() + s.substr(1));
    }
    return s;
}

bool UserDefaults::setObject(const std::optional<PlistValue>& value, const std::string& key) {
    return domainNamed(ownName_)->set(key, value);
}

bool UserDefaults::setURLString(const std::optional<std::string>& url, const std::string& key) {
    if (!url) return setObject(std::nullopt, key);
    if (url->rfind("file://", 0) == 0) {
        std::string rest = url->substr(7);
        // "file://localhost/path" and "file:///path" name the same path.
        if (rest.rfind("localhost/", 0) == 0) rest = rest.substr(9);
        const auto end = rest.find_first_of("?#");
        return setObject(PlistValue(percentDecoded(rest.substr(0, end))), key);
    }
    return setObject(PlistValue(*url), key);
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    PlistDictionary all;
    for (const auto& d : domains()) {
        for (auto& [k, v] : d->snapshot()) all.emplace(k, std::move(v));  // earlier domains win
    }
    return all;
}

bool UserDefaults::synchronize() {
    bool saved = true;
    for (const auto& d : domains()) saved = d->saveKept() && saved;
    return saved;
}
