/*
 * Converts one preset between its in-memory tree (patch, groups, parameters) and a property-list
 * dictionary, and moves that dictionary to and from XML files. Reading walks the root dictionary
 * and builds each group through PresetGroup::fromDictionary, which builds each parameter through
 * PresetParam::fromDictionary. Each accepted parameter goes to the caller's sink at once, tagged
 * with its group's number. Numbers read from a file pass through the range-checked helpers at the
 * top, so a value of the wrong kind or size is warned about and skipped rather than stored.
 * Writing sorts each group's parameters by address and leaves out non-finite values before
 * serialising.
 */
#include "presets/PresetPatch.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "common/Logging.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "presets/QOVPreset.h"

namespace fs = std::filesystem;

namespace {

// Every warning from the preset code carries the same "QOVPreset::<method>() : WARNING:" prefix,
// whichever class emits it.
void warn(std::string_view method, const std::string& text) {
    safeprint(fmt::format("QOVPreset::{}() : WARNING: {}", method, text));
}

// Range-checked readings of numbers from outside: nothing when the value is of another kind,
// not whole, or outside the target type.
std::optional<std::int64_t> wholeInt64(const PlistValue& v) {
    // Integers are taken through int64Value as stored; only reals are checked here. For example,
    // 3.0 gives 3, while 3.5 or 1e19 gives nothing.
    if (auto* i = v.integer()) return i->int64Value();
    if (auto* r = v.real()) {
        // The upper bound is exclusive because 2^63 is exactly representable as a double but not
        // as an int64, while -2^63 is both, so the lower bound is inclusive.
        if (std::isfinite(*r) && std::trunc(*r) == *r && *r >= -9223372036854775808.0 && *r < 9223372036854775808.0) {
            return static_cast<std::int64_t>(*r);
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> wholeUInt32(const PlistValue& v) {
    if (auto* i = v.integer()) return i->uint32Value();
    if (auto* r = v.real()) {
        // Both ends are inclusive here, since 4294967295 is exact in a double: 4294967295.0 is
        // accepted, while -1.0 and 2.5 are not.
        if (std::isfinite(*r) && std::trunc(*r) == *r && *r >= 0 && *r <= 4294967295.0) {
            return static_cast<std::uint32_t>(*r);
        }
    }
    return std::nullopt;
}

// Any number taken as an unsigned 64-bit integer with its fraction dropped.
std::optional<std::uint64_t> truncatedUInt64(const PlistValue& v) {
    // Unlike the two helpers above, this one drops a real's fraction instead of refusing it. For
    // example, 7.9 gives 7, and -0.5 truncates to -0.0, which passes t >= 0 and gives 0, while
    // -1.2 gives nothing.
    if (auto* i = v.integer()) return i->uint64Value();
    if (auto* r = v.real()) {
        if (!std::isfinite(*r)) return std::nullopt;
        const double t = std::trunc(*r);
        // 2^64 is exact as a double, so the exclusive bound keeps the cast within the unsigned
        // range.
        if (t >= 0 && t < 18446744073709551616.0) return static_cast<std::uint64_t>(t);
    }
    return std::nullopt;
}

// A number as a finite 32-bit float (a double beyond the float range is not one).
std::optional<float> finiteFloat(const PlistValue& v) {
    // numberAsDouble yields nothing for a non-number, so strings, data and dictionaries fail here
    // before any conversion.
    const auto d = v.numberAsDouble();
    if (!d) return std::nullopt;
    const float f = static_cast<float>(*d);
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

std::string kindOf(const PlistValue& v) { return std::string(plistKindName(v.kind())); }

}  // namespace

// ---------------------------------------------------------------------------------------------

PlistDictionary PresetParam::toDictionary() const {
    return PlistDictionary{
        {"address", PlistValue(address)},
        {"identifier", PlistValue(identifier)},
        {"value", PlistValue(value)},
    };
}

bool PresetParam::fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink) {
    // The readings are gathered in optionals and applied only after the loop. An entry rejected
    // midway therefore leaves the record's address, identifier and value untouched, and a key that
    // is absent keeps the field's current value.
    std::optional<AUParameterAddress> newAddress;
    std::optional<std::string> newIdentifier;
    std::optional<AUValue> newValue;
    // Keys other than these three are ignored without a warning; a wrongly typed identifier only
    // warns, and the entry is still used.
    for (const auto& [key, v] : dict) {
        if (key == "identifier") {
            if (auto* s = v.string()) newIdentifier = *s;
            else warn("fromDictionary", "The parameter's identifier is a " + kindOf(v) + ", not a string; ignored.");
        } else if (key == "address") {
            // The address is the only parameter field whose fraction is dropped rather than
            // refused. A missing address key is not an error and keeps the current address.
            newAddress = truncatedUInt64(v);
            if (!newAddress) {
                warn("fromDictionary", "A parameter address that is no number from 0 to 2^64-1 (" + kindOf(v) +
                                           "); the parameter is skipped.");
                // Returning here ends the whole entry, not just this key:
                // PresetGroup::fromDictionary then does not keep the parameter, and the sink hears
                // nothing of it.
                return false;
            }
        } else if (key == "value") {
            newValue = finiteFloat(v);
            if (!newValue) {
                warn("fromDictionary",
                     "A parameter value that is no finite number (" + kindOf(v) + "); the parameter is skipped.");
                return false;
            }
        }
    }
    if (newIdentifier) identifier = std::move(*newIdentifier);
    if (newAddress) address = *newAddress;
    if (newValue) value = *newValue;
    // PresetGroup::fromDictionary sets group before this call. A record read without a live owning
    // group reports group number 0.
    const auto owner = group.lock();
    QOVPreset::foundParameter(sink, owner ? owner->id : 0, identifier, address, value);
    return true;
}

// ---------------------------------------------------------------------------------------------

PlistDictionary PresetGroup::toDictionary() {
    // Sorting changes the group itself, so params stay in address order after a save. stable_sort
    // keeps parameters with equal addresses in their existing order.
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a->address < b->address; });
    PlistDictionary d{
        {"identifier", PlistValue(identifier)},
    };
    // Keys are numbered by entries written, not by position. For example, with three params whose
    // middle value is NaN, the output holds "param 0" and "param 1" and a count of 2, with no gap.
    std::int64_t written = 0;
    for (const auto& p : params) {
        // A value that is no finite number never reaches a file or a host's state.
        if (!std::isfinite(p->value)) {
            warn("toDictionary", fmt::format("The value of parameter {} is not finite; it is left out.", p->address));
            continue;
        }
        d.emplace("param " + std::to_string(written), PlistValue(p->toDictionary()));
        ++written;
    }
    // The group's own count field plays no part; the written count is the number of emitted
    // entries.
    d.emplace("count", PlistValue(written));
    return d;
}

void PresetGroup::fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink) {
    // Clearing first makes the call a replacement. The identifier is looked up before the loop so
    // that id is set before any parameter reports it.
    params.clear();
    if (auto it = dict.find("identifier"); it != dict.end()) {
        if (auto* s = it->second.string()) {
            identifier = *s;
            findGroupNumber();
        } else {
            // A non-string identifier leaves both identifier and id as they were.
            warn("fromDictionary", "The group's identifier is a " + kindOf(it->second) + ", not a string; ignored.");
        }
    }
    for (const auto& [key, v] : dict) {
        // Any key containing "param" anywhere is taken as an entry, so "count" and "identifier"
        // are passed over. Entries are read in the dictionary's iteration order, not by their
        // number.
        if (key.find("param") == std::string::npos) continue;
        const auto* entry = v.dictionary();
        if (!entry) {
            warn("fromDictionary", "The entry '" + key + "' is a " + kindOf(v) + ", not a dictionary; skipped.");
            continue;
        }
        auto param = std::make_shared<PresetParam>();
        // weak_from_this works because groups are created through make_shared. It lets the
        // parameter report this group's id without owning the group.
        param->group = weak_from_this();
        // A rejected entry is dropped; accepted ones were already reported to the sink inside
        // PresetParam::fromDictionary.
        if (param->fromDictionary(*entry, sink)) params.push_back(std::move(param));
    }
    // Sorting after reading puts params in address order even when the file listed them otherwise.
    std::stable_sort(params.begin(), params.end(),
                     [](const auto& a, const auto& b) { return a->address < b->address; });
}

void PresetGroup::findGroupNumber() {
    // Only the text after the last space counts. For example, "group 12" gives 12, "Group -3"
    // gives -3, "12" alone gives 12, and "group 1a" or "group +" gives 0.
    const auto space = identifier.rfind(' ');
    std::string_view last = space == std::string::npos ? std::string_view(identifier)
                                                       : std::string_view(identifier).substr(space + 1);
    id = 0;
    std::string_view digits = last;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return;
    }
    std::int64_t n = 0;
    // from_chars rejects a leading '+', so the sign is stripped above and only '-' is put back.
    std::string text = (negative ? "-" : "") + std::string(digits);
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // A number too large for int64, such as "group 99999999999999999999", makes from_chars report
    // an error and leaves id at 0.
    if (ec == std::errc() && p == text.data() + text.size()) id = n;
}

// ---------------------------------------------------------------------------------------------

PropertyListReadLimits presetReadLimits() {
    PropertyListReadLimits limits;
    // The decoded-size cap is tied to the same maxBytes that loadFromFile uses as its file size
    // limit, so reading and decoding share one bound.
    limits.maxValues = 4096;
    limits.maxDecodedBytes = limits.maxBytes;  // no more than a file without shared references
    return limits;
}

PresetPatch::PresetPatch(QOVPreset& owner) : parent(owner) {}

PlistDictionary PresetPatch::toDictionary() {
    // The count written here is the group total, but the reader finds groups by key and never
    // reads it.
    PlistDictionary d{
        {"version", PlistValue(version)},
        {"type", PlistValue(type)},
        {"manufacturer", PlistValue(manufacturer)},
        {"subtype", PlistValue(subtype)},
        {"number", PlistValue(number)},
        {"name", PlistValue(name)},
        {"data", PlistValue(data)},
        {"count", PlistValue(static_cast<std::int64_t>(groups.size()))},
    };
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // Group keys follow vector order from 0. Each group's toDictionary also sorts that group's
        // parameters in place.
        d.emplace("group " + std::to_string(i), PlistValue(groups[i]->toDictionary()));
    }
    d.emplace("link", PlistValue(link));
    return d;
}

void PresetPatch::fromDictionary(const PlistDictionary& dict, QOVPresetDelegate* sink) {
    // Only the groups are cleared. Scalar fields whose keys are missing or of the wrong kind keep
    // their current values.
    groups.clear();
    auto badKind = [](const std::string& key, const PlistValue& v, const char* wanted) {
        warn("fromDictionary", "The key '" + key + "' holds a " + kindOf(v) + ", not " + wanted + "; ignored.");
    };
    for (const auto& [key, v] : dict) {
        if (key == "version" || key == "number") {
            // One branch serves both keys and picks the target field by key; a real such as 2.0 is
            // accepted as 2.
            if (auto n = wholeInt64(v)) (key == "version" ? version : number) = *n;
            else badKind(key, v, "a signed 64-bit integer");
        } else if (key == "type" || key == "manufacturer" || key == "subtype") {
            auto code = wholeUInt32(v);
            if (!code) {
                badKind(key, v, "an unsigned 32-bit code");
            } else if (key == "type") {
                type = *code;
                // Each code is also written to the parent's component description, so a later
                // checkDescription compares against the loaded type, manufacturer and subtype.
                parent.componentDescription.componentType = *code;
            } else if (key == "manufacturer") {
                manufacturer = *code;
                parent.componentDescription.componentManufacturer = *code;
            } else {
                subtype = *code;
                parent.componentDescription.componentSubType = *code;
            }
        } else if (key == "name") {
            if (auto* s = v.string()) name = *s;
            else badKind(key, v, "a string");
        } else if (key == "data") {
            if (auto* b = v.data()) data = *b;
            else badKind(key, v, "data");
        } else if (key.find("group") != std::string::npos) {
            // Any key containing "group" names a group, so "group 0" and "group 17" are both
            // taken, in the dictionary's iteration order. The root "count" key matches no branch
            // and is ignored.
            const auto* entry = v.dictionary();
            if (!entry) {
                badKind(key, v, "a dictionary");
                continue;
            }
            auto group = std::make_shared<PresetGroup>();
            // The group is appended before it is filled and is kept even when none of its
            // parameters are usable.
            groups.push_back(group);
            group->fromDictionary(*entry, sink);
        } else if (key == "link") {
            if (auto* s = v.string()) link = *s;
            else badKind(key, v, "a string");
        }
    }
}

namespace {

std::optional<std::vector<std::uint8_t>> serialized(const PlistDictionary& dictionary, Error* error = nullptr) {
    auto bytes = PropertyListSerialization::data(PlistValue(dictionary), PropertyListFormat::xml);
    // On failure this helper logs the cause and, only when an error pointer is given, copies the
    // error out.
    if (!bytes) {
        safeprint("QOVPreset::saveToFile() : ERROR: Could not serialize the preset: " +
                  bytes.error().localizedDescription);
        if (error) *error = bytes.error();
        return std::nullopt;
    }
    return std::move(*bytes);
}

void logWriteError(const fs::path& url, const Error& e) {
    safeprint(fmt::format("QOVPreset::saveToFile() : ERROR: Could not write the file '{}': {} (domain {}, code {})",
                          url.string(), e.localizedDescription, e.domain, e.code));
}

}  // namespace

PresetSaveResult PresetPatch::saveToNewFile(const fs::path& url, Error* error) {
    const auto bytes = serialized(toDictionary(), error);
    // A serialising failure has already been logged and stored in error by serialized.
    if (!bytes) return PresetSaveResult::failed;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto written = FileManager::defaultManager()->writeNewFileAtomically(url.string(), text);
    if (written) return PresetSaveResult::saved;
    // A name taken between the caller's check and this write is the caller's to ask again.
    if (written.error().domain == "NSCocoaErrorDomain" && written.error().code == 516) {
        return PresetSaveResult::nameTaken;
    }
    logWriteError(url, written.error());
    if (error) *error = written.error();
    return PresetSaveResult::failed;
}

bool PresetPatch::saveToFile(const fs::path& url) {
    // No error pointer is passed, so a serialising failure is only logged.
    const auto bytes = serialized(toDictionary());
    if (!bytes) return false;
    // Temporary file in the same folder, flushed, renamed over the target: the file is either
    // the old one or the whole new one.
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto written = FileManager::defaultManager()->writeAtomically(url.string(), text); !written) {
        logWriteError(url, written.error());
        return false;
    }
    return true;
}

bool PresetPatch::loadFromFile(const fs::path& url, QOVPresetDelegate* sink) {
    const std::string path = url.string();
    std::error_code ec;
    // With an error_code the check does not throw; a failed check is reported as a missing path.
    if (!fs::exists(url, ec)) {
        safeprint("QOVPreset::loadFromFile() : ERROR: The path " + path + " does not exist.");
        return false;
    }
    const PropertyListReadLimits limits = presetReadLimits();
    // Opened without blocking and taken only when it is a regular file within the size cap.
    auto bytes = FileManager::defaultManager()->readFile(path, FileReadOptions{limits.maxBytes});
    if (!bytes) {
        safeprint("QOVPreset::loadFromFile() : ERROR: The file is not readable. " + bytes.error().localizedDescription);
        return false;
    }
    PropertyListFormat format = PropertyListFormat::xml;
    // format is passed by pointer so the error line can name the format the reader reports.
    auto root = PropertyListSerialization::propertyList(*bytes, &format, limits);
    if (!root) {
        safeprint("QOVPreset::loadFromFile() : ERROR: Could not read the file '" + path +
                  "': " + root.error().localizedDescription + ", Format: " + propertyListFormatName(format));
        return false;
    }
    // A property list whose root is not a dictionary, such as an array, is refused before anything
    // in the patch changes.
    const auto* dict = root->dictionary();
    if (!dict) {
        safeprint("QOVPreset::loadFromFile() : ERROR: Could not read the file '" + path + "': The root is a " +
                  kindOf(*root) + ", not a dictionary, Format: " + propertyListFormatName(format));
        return false;
    }
    // Only here does the patch change, so every earlier return leaves it as it was. fromDictionary
    // itself cannot fail; bad keys only produce warnings.
    fromDictionary(*dict, sink);
    return true;
}
