/*
 * Wraps three user-defaults stores behind a Storage selector: the deliverable's own defaults, a
 * suite shared by name, and the deliverable's defaults with that suite added. Each typed setter
 * and getter picks its store through store() and forwards. A null store turns a write into nothing
 * and a read into zero, false or nullopt. The rest dumps every store as plist-like text and
 * converts a view frame to and from a dictionary of four floats.
 */
#include "common/PersistentAppData.h"

#include "common/Folders.h"
#include "platform/foundation/LineSink.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>

// Suite name used both for the shared store and for the suite added to the combined store.
const std::string sharedContainer = "group.com.zrkt.qov-dudurod";

namespace UserDefaultsGroups {

std::shared_ptr<UserDefaults> shared() { return UserDefaults::suite(sharedContainer); }

std::shared_ptr<UserDefaults> deliverable() {
    auto own = UserDefaults::forBundle(deliverableBundle());
    // Falls back to the standard defaults when the bundle yields none.
    return own ? own : UserDefaults::standard();
}

std::shared_ptr<UserDefaults> combined() {
    // combined goes through deliverable, so when the bundle has no defaults of its own, the suite
    // is added to the standard defaults object.
    auto standard = deliverable();
    // With the suite added, a key missing from the deliverable's own domain is looked up in the
    // shared suite.
    standard->addSuite(sharedContainer);
    return standard;
}

}  // namespace UserDefaultsGroups

std::optional<PersistentAppData::Storage> PersistentAppData::storageFromRawValue(std::int64_t raw) {
    // Only raw values 0, 1 and 2 map to a Storage; anything else, such as -1 or 3, yields nullopt.
    if (raw < 0 || raw > 2) return std::nullopt;
    return static_cast<Storage>(raw);
}

// All three stores are fetched once, when the object is built, and held for its lifetime.
PersistentAppData::PersistentAppData()
    : defaults(UserDefaultsGroups::deliverable()), shared(UserDefaultsGroups::shared()), combined(UserDefaultsGroups::combined()) {}

std::shared_ptr<PersistentAppData> PersistentAppData::sharedInstance() {
    // A function-local static, built on the first call and returned unchanged afterwards; the
    // language initializes it once even under concurrent first calls.
    static const auto instance = std::make_shared<PersistentAppData>();
    return instance;
}

UserDefaults* PersistentAppData::store(Storage storage) const {
    switch (storage) {
    case Storage::defaults: return defaults.get();
    case Storage::shared: return shared.get();
    // Any value other than defaults or shared, including one cast from an out-of-range integer,
    // selects the combined store.
    default: return combined.get();
    }
}

// With a null store every setter does nothing and every getter returns its empty value: nullopt,
// 0, 0.0f or false.
void PersistentAppData::setString(const std::string& key, const std::string& value, Storage _for) {
    if (auto* s = store(_for)) s->setValue(PlistValue(value), key);
}
std::optional<std::string> PersistentAppData::getString(const std::string& key, Storage from) {
    auto* s = store(from);
    return s ? s->stringForKey(key) : std::nullopt;
}
void PersistentAppData::setInteger(const std::string& key, std::int64_t value, Storage _for) {
    if (auto* s = store(_for)) s->setInteger(value, key);
}
std::int64_t PersistentAppData::getInteger(const std::string& key, Storage from) {
    auto* s = store(from);
    return s ? s->integerForKey(key) : 0;
}
void PersistentAppData::setFloat(const std::string& key, float value, Storage _for) {
    if (auto* s = store(_for)) s->setFloat(value, key);
}
float PersistentAppData::getFloat(const std::string& key, Storage from) {
    auto* s = store(from);
    return s ? s->floatForKey(key) : 0.0f;
}
void PersistentAppData::setBool(const std::string& key, bool value, Storage _for) {
    if (auto* s = store(_for)) s->setBool(value, key);
}
bool PersistentAppData::getBool(const std::string& key, Storage from) {
    auto* s = store(from);
    return s ? s->boolForKey(key) : false;
}
void PersistentAppData::setURL(const std::string& key, const std::optional<URL>& value, Storage _for) {
    auto* s = store(_for);
    if (!s) return;
    // A nullopt URL passes nullopt to the store; otherwise its absolute string is stored, which
    // getUrl parses back.
    if (!value) s->setURLString(std::nullopt, key);
    else s->setURLString(value->absoluteString(), key);
}
std::optional<URL> PersistentAppData::getUrl(const std::string& key, Storage from) {
    auto* s = store(from);
    if (!s) return std::nullopt;
    auto text = s->URLStringForKey(key);
    if (!text) return std::nullopt;
    // Stored text that does not parse as a URL gives nullopt.
    return URL::parse(*text);
}
void PersistentAppData::setObject(const std::string& key, const std::optional<PlistValue>& value, Storage _for) {
    if (auto* s = store(_for)) s->setObject(value, key);
}
std::optional<PlistValue> PersistentAppData::getObject(const std::string& key, Storage from) {
    auto* s = store(from);
    return s ? s->objectForKey(key) : std::nullopt;
}

namespace {

std::string shortestReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char t[64];
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(t, sizeof t, "%.*g", prec, d);
        if (std::strtod(t, nullptr) == d) break;
    }
    return t;
}

// Texts that the description shows unquoted: letters, digits and a few marks.
bool plainText(const std::string& s) {
    // Empty text is not plain, so it is shown quoted as "".
    if (s.empty()) return false;
    for (unsigned char c : s) {
        // Bytes at 0x80 or above pass, so UTF-8 text stays unquoted.
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '/' || c == '-' || c >= 0x80)) return false;
    }
    return true;
}

std::string quotedIfNeeded(const std::string& s) {
    if (plainText(s)) return s;
    std::string out = "\"";
    for (char c : s) {
        // Only quote and backslash are escaped, so a"b becomes "a\"b".
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

void dumpStore(const std::shared_ptr<UserDefaults>& store) {
    if (!store) return;
    for (const auto& [key, value] : store->dictionaryRepresentation()) {
        // Each entry is written as the key, " = ", the description, then a space and a blank line.
        writeOutput(key + " = " + plistDescription(value) + " \n\n");
    }
}

}  // namespace

std::string plistDescription(const PlistValue& value, int indent) {
    // pad indents the closing bracket at this level, and inner indents the entries one level
    // deeper, four spaces per level.
    const std::string pad(static_cast<std::size_t>(indent) * 4, ' ');
    const std::string inner(static_cast<std::size_t>(indent + 1) * 4, ' ');
    auto nested = [&](const PlistValue& v) {
        // Top-level strings come back bare, but strings inside arrays and dictionaries are quoted
        // when they are not plain.
        if (auto* s = v.string()) return quotedIfNeeded(*s);
        return plistDescription(v, indent + 1);
    };
    if (auto* s = value.string()) return *s;
    if (auto* i = value.integer()) return i->text();
    if (auto* r = value.real()) return shortestReal(*r);
    // Booleans print as 1 and 0.
    if (auto* b = value.boolean()) return *b ? "1" : "0";
    if (auto* d = value.date()) {
        // Adds the offset between the reference date and the Unix epoch, floors to whole seconds
        // and formats in UTC.
        const double unix = d->secondsSinceReferenceDate + PlistDate::referenceDateUnixSeconds;
        const std::time_t t = static_cast<std::time_t>(std::floor(unix));
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        return buf;
    }
    if (auto* data = value.data()) {
        std::string hex;
        char b[4];
        // Only the first 24 bytes are shown in hex, while the length gives the full size; 30 bytes
        // print 48 hex digits followed by "...".
        for (std::size_t i = 0; i < data->size() && i < 24; ++i) {
            std::snprintf(b, sizeof b, "%02x", (*data)[i]);
            hex += b;
        }
        if (data->size() > 24) hex += "...";
        return "{length = " + std::to_string(data->size()) + ", bytes = 0x" + hex + "}";
    }
    if (auto* a = value.array()) {
        std::string out = "(\n";
        for (std::size_t i = 0; i < a->size(); ++i) {
            out += inner + nested((*a)[i]) + (i + 1 < a->size() ? ",\n" : "\n");
        }
        return out + pad + ")";
    }
    if (auto* dict = value.dictionary()) {
        std::string out = "{\n";
        for (const auto& [k, v] : *dict) out += inner + quotedIfNeeded(k) + " = " + nested(v) + ";\n";
        return out + pad + "}";
    }
    // A value of no known kind describes as empty text.
    return "";
}

void PersistentAppData::dumpout() {
    printItems("PersistentAppData::dumpout() : UserDefaults.standard : ");
    dumpStore(UserDefaultsGroups::deliverable());
    printItems("PersistentAppData::dumpout() : UserDefaults.shared : ");
    dumpStore(UserDefaultsGroups::shared());
    printItems("PersistentAppData::dumpout() : UserDefaults.combined : ");
    dumpStore(UserDefaultsGroups::combined());
}

PlistDictionary PersistentAppData::frameToDictionary(const CGRect& frame) {
    // Standardizing turns a negative width or height positive and moves the origin to match, so
    // the stored size is not negative.
    const CGRect r = frame.standardized();
    PlistDictionary dict;
    // Values are narrowed to float before storing, so frames written here pass dictionaryToFrame's
    // exact-float check.
    dict["left"] = PlistValue(static_cast<float>(r.origin.x));
    dict["top"] = PlistValue(static_cast<float>(r.origin.y));
    dict["width"] = PlistValue(static_cast<float>(r.size.width));
    dict["height"] = PlistValue(static_cast<float>(r.size.height));
    return dict;
}

std::optional<CGRect> PersistentAppData::dictionaryToFrame(const std::string& key) {
    auto stored = sharedInstance()->getObject(key);
    if (!stored || !stored->dictionary()) return std::nullopt;
    // Every value must be a number that a 32-bit float holds exactly (as the typed cast
    // to a dictionary of floats demands); anything else makes the whole value unusable.
    for (const auto& [k, v] : *stored->dictionary()) {
        auto d = v.numberAsDouble();
        // A non-number, or a finite value that a float cannot hold exactly, rejects the whole
        // entry; infinities and NaN pass this check.
        if (!d || (std::isfinite(*d) && static_cast<double>(static_cast<float>(*d)) != *d)) return std::nullopt;
    }
    // Missing keys keep 0, 0, 100, 100 and extra keys are ignored; a stored {width: 50} gives
    // origin 0,0 and size 50 by 100.
    CGRect frame(0, 0, 100, 100);
    for (const auto& [k, v] : *stored->dictionary()) {
        const double value = static_cast<float>(*v.numberAsDouble());
        if (k == "left") frame.origin.x = value;
        else if (k == "top") frame.origin.y = value;
        else if (k == "width") frame.size.width = value;
        else if (k == "height") frame.size.height = value;
    }
    return frame;
}
