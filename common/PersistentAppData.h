// A small settings store over the user-defaults database: typed set and get by key on one of
// three stores (the deliverable's own defaults, the suite of the application group that the
// plug-in and its container app share, or the combined view of both), converters between a
// rectangle and a dictionary, and a diagnostic dump.
//
// `combined` is the standard store after the group suite was added to its search list: gets
// find the deliverable's own keys first, then the group's; sets always write the deliverable's
// own domain. Only `shared` writes reach the group suite.
//
// Every get and set is [any-thread] (the stores lock per domain); the dump prints straight to
// standard output on the caller's thread.
#pragma once

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/CGGeometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Identifier of the application group both deliverables belong to; the name of their shared
// defaults suite and of their shared container.
extern const std::string sharedContainer;

// The defaults store additions. [any-thread]
namespace UserDefaultsGroups {
// The standard store of the deliverable this code is built into (its own settings domain,
// named by its own bundle, also when a plug-in runs inside another program's process).
std::shared_ptr<UserDefaults> deliverable();
// A new store object for the suite named by `sharedContainer` on every call (nullptr only if
// the name were refused, which a valid identifier never is).
std::shared_ptr<UserDefaults> shared();
// The deliverable's standard store, after adding the `sharedContainer` suite to its search
// list (again on every call; the list never holds it twice).
std::shared_ptr<UserDefaults> combined();
}  // namespace UserDefaultsGroups

class PersistentAppData {
public:
    enum class Storage : std::int64_t { defaults = 0, shared = 1, combined = 2 };
    // [any-thread] Storage from its raw value; nothing for any other value.
    static std::optional<Storage> storageFromRawValue(std::int64_t raw);

    // [any-thread] Fills the three stores (which adds the group suite to the standard store's
    // search list).
    PersistentAppData();
    virtual ~PersistentAppData() = default;

    // [any-thread] The one shared instance, made on first use.
    static std::shared_ptr<PersistentAppData> sharedInstance();

    virtual void setString(const std::string& key, const std::string& value, Storage _for = Storage::defaults);
    virtual std::optional<std::string> getString(const std::string& key, Storage from = Storage::defaults);
    virtual void setInteger(const std::string& key, std::int64_t value, Storage _for = Storage::defaults);
    virtual std::int64_t getInteger(const std::string& key, Storage from = Storage::defaults);
    virtual void setFloat(const std::string& key, float value, Storage _for = Storage::defaults);
    virtual float getFloat(const std::string& key, Storage from = Storage::defaults);
    virtual void setBool(const std::string& key, bool value, Storage _for = Storage::defaults);
    virtual bool getBool(const std::string& key, Storage from = Storage::defaults);
    virtual void setURL(const std::string& key, const std::optional<URL>& value, Storage _for = Storage::defaults);
    virtual std::optional<URL> getUrl(const std::string& key, Storage from = Storage::defaults);
    // Only property-list values can be stored; absent removes the key.
    virtual void setObject(const std::string& key, const std::optional<PlistValue>& value,
                           Storage _for = Storage::defaults);
    virtual std::optional<PlistValue> getObject(const std::string& key, Storage from = Storage::defaults);

    // [any-thread] Prints every entry of the standard, the shared and the combined store.
    virtual void dumpout();

    // [any-thread] "left", "top", "width", "height" of the standardised rectangle, each narrowed
    // to a 32-bit float (stored as property-list reals).
    static PlistDictionary frameToDictionary(const CGRect& frame);
    // [any-thread] The rectangle stored under `key` in the default storage of `sharedInstance`;
    // nothing when there is none or the value is not a dictionary of 32-bit float numbers.
    // Missing entries keep x 0, y 0, width 100, height 100.
    static std::optional<CGRect> dictionaryToFrame(const std::string& key);

    const std::shared_ptr<UserDefaults> defaults;
    const std::shared_ptr<UserDefaults> shared;
    const std::shared_ptr<UserDefaults> combined;

private:
    UserDefaults* store(Storage storage) const;
};

// [any-thread] The text a value shows in the dump (the platform's object description).
std::string plistDescription(const PlistValue& value, int indent = 0);
