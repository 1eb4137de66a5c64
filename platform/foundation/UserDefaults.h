// The user-defaults database: typed settings by key, in named domains, each domain one
// property-list file `${XDG_CONFIG_HOME:-~/.config}/qov-defaults/<domain>.plist`.
//
// - `standard()`: the process's store. Its own domain is named after the running deliverable
//   (see `standardDomainName`); its search list is that domain, then the suites added with
//   `addSuite`, then the global domain "NSGlobalDomain". Sets always write its own domain.
// - `forBundle(bundle)`: the standard store of the deliverable in that bundle, whichever process
//   it runs in: its own domain is named after the bundle's identifier, its search list as
//   above. The running deliverable's is `standard()` itself. Code built into a plug-in asks
//   for its own bundle's store, so a plug-in loaded into another program keeps its settings
//   apart from the program's, as it does when a host loads it elsewhere.
// - `UserDefaults::suite(name)`: a store for a named suite (such as an application group that
//   two deliverables share); its search list is the suite, then the global domain.
//
// Files are written at once on every change, atomically (temporary file, fsync, rename, mode
// 0600) under an advisory lock, after re-reading what another process may have written; every
// read re-reads a file that changed on disk. So two processes can share a suite. A save waits
// 2 seconds at most for the lock (a process stopped while it holds it, in a debugger or with
// Ctrl-Z, holds no save up): then the change is kept in memory (reads give it), a line on
// standard error says so once, the set returns false, and the next save of the domain (or
// synchronize()) writes every change kept. Files are
// parsed as untrusted input (size and nesting caps of PropertyListSerialization); a file that
// cannot be read or does not parse reads as an empty domain and is never written over (sets
// into that domain return false until the file is readable again or removed).
//
// [any-thread]: every call; each domain is guarded by its own lock.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Bundle;

class UserDefaults {
public:
    // Name of the domain every process can read and nobody writes through this class.
    static constexpr const char* globalDomain = "NSGlobalDomain";

    // [any-thread] The process's standard store (one object per process).
    static std::shared_ptr<UserDefaults> standard();

    // [any-thread] A store for the suite `suiteName`; nullptr when the name cannot name a
    // domain (empty, ".", "..", a "/" or a control character in it) or names the process's
    // own domain or the global domain.
    static std::shared_ptr<UserDefaults> suite(const std::string& suiteName);

    // [any-thread] The standard store of the deliverable in `bundle` (one object per domain
    // for the process): `standard()` for the main bundle or a bundle whose domain is the
    // standard one, else a store whose own domain is `domainNameForBundle(bundle)`; nullptr
    // when the bundle gives no usable name.
    static std::shared_ptr<UserDefaults> forBundle(const Bundle& bundle);
    // [any-thread] The domain of a deliverable's own settings: its bundle identifier, else its
    // bundle's name; "" when neither can name a domain.
    static std::string domainNameForBundle(const Bundle& bundle);

    // [any-thread] The standard store's own domain: set by `setStandardDomainName`, else the
    // main bundle's identifier, else the executable's file name.
    static std::string standardDomainName();
    // [main-thread, before first use of standard()] Names the standard domain (the
    // deliverable's identifier). Refused (false) for names `suite` would refuse.
    static bool setStandardDomainName(const std::string& name);

    // [any-thread] Folder of the domain files.
    static std::string storeFolder();

    // [any-thread] Adds `name` to the search list, after the domains already there and
    // before the global domain; a name already listed or refused by `suite` is ignored.
    void addSuite(const std::string& name);
    void removeSuite(const std::string& name);
    std::vector<std::string> searchList() const;

    // Typed reads: the first domain of the search list holding the key answers. A missing key
    // gives nothing / 0 / 0.0 / false; other kinds are converted as the platform does
    // (numbers <-> text, "YES"/"true" as true, reals truncated towards zero for integers).
    std::optional<PlistValue> objectForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::int64_t integerForKey(const std::string& key) const;
    float floatForKey(const std::string& key) const;
    double doubleForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;
    std::optional<PlistDictionary> dictionaryForKey(const std::string& key) const;
    std::optional<PlistArray> arrayForKey(const std::string& key) const;
    // URL as text: a stored absolute path (or "~/...") reads as a "file://" URL; any other
    // stored text is returned as it stands.
    std::optional<std::string> URLStringForKey(const std::string& key) const;

    // Writes into the store's own domain. Absent removes the key. False when the value cannot
    // be stored (a text XML cannot carry, a real that is not finite, a domain that would grow
    // beyond what the reader accepts) or the file cannot be written; the domain is then
    // unchanged. False also when another process keeps the file's lock: the change is then
    // kept in memory and written with the next save (see above).
    bool setObject(const std::optional<PlistValue>& value, const std::string& key);
    bool setValue(const std::optional<PlistValue>& value, const std::string& key) { return setObject(value, key); }
    bool setInteger(std::int64_t value, const std::string& key) { return setObject(PlistValue(value), key); }
    bool setFloat(float value, const std::string& key) { return setObject(PlistValue(value), key); }
    bool setDouble(double value, const std::string& key) { return setObject(PlistValue(value), key); }
    bool setBool(bool value, const std::string& key) { return setObject(PlistValue(value), key); }
    // A "file://" URL is stored as its path, any other URL as its text.
    bool setURLString(const std::optional<std::string>& url, const std::string& key);
    bool removeObjectForKey(const std::string& key) { return setObject(std::nullopt, key); }

    // Every key visible through the search list, each with the value that a read would give.
    PlistDictionary dictionaryRepresentation() const;

    // Changes are written at once; this writes the changes kept in memory while another
    // process held a domain's lock, and re-reads domains changed on disk. False when changes
    // are still not written.
    bool synchronize();

    // The store's own domain name.
    const std::string& domainName() const { return ownName_; }

    class Domain;

private:
    UserDefaults(std::string ownName, bool isStandard);
    std::vector<std::shared_ptr<Domain>> domains() const;

    std::string ownName_;
    bool isStandard_;
    mutable std::mutex mutex_;
    std::vector<std::string> suites_;
};
