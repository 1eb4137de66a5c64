/*
 * Implements the shared fuzz helpers: a line sink that drops output, a counter of parsed inputs,
 * an abort for broken properties, a deep comparison of property lists and a structure-aware
 * mutator. mutatePropertyList reads the input with PropertyListSerialization and copies the tree.
 * collect then lists every node, and mutateNode changes a few of them using fixed tables of keys,
 * texts and numbers through interestingNumber and otherKind. The mutant is written back as XML,
 * and sometimes the text of one real is replaced with a spelling the writer would not produce.
 * Every random choice comes from one mt19937 built from the caller's seed, so the same seed and
 * input give the same mutant.
 */
#include "fuzz/support/FuzzSupport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/dispatch/LineSink.h"
#include "platform/foundation/PropertyListSerialization.h"

namespace fuzzing {

namespace {

// Counts across all inputs of the process; it is read through parsedCount.
std::uint64_t gParsed = 0;

// Every node of a tree, with the container that holds it, so one can be picked at random.
struct NodeRef {
    // Points into the tree being mutated. An edit to any container can move nodes, so the caller
    // builds this list again before each edit.
    PlistValue* value;
    PlistValue* parent;  // null for the root
};

// Walks depth first and records each node before its children, so the root is always first.
void collect(PlistValue& v, PlistValue* parent, std::vector<NodeRef>& out) {
    out.push_back({&v, parent});
    if (auto* d = v.dictionary()) {
        for (auto& [key, child] : *d) collect(child, &v, out);
    } else if (auto* a = v.array()) {
        for (auto& child : *a) collect(child, &v, out);
    }
}

// Keys and texts of the preset and state format, and some that no reader expects.
constexpr const char* kKeys[] = {"count",   "data",    "group 0", "group 1", "group 7", "param 0",
                                 "param 1", "param 9", "identifier", "address", "value", "manufacturer",
                                 "type",    "subtype", "version", "name",    "number",  "link",
                                 "",        "param -1", "group 4294967296", "param 00"};
// These texts serve both as whole replacements in mutateText and as string values in otherKind.
constexpr const char* kTexts[] = {"",           "kDudurodDelay", "kBypass", "kGlobal 2", "kParameters 7",
                                  "ZRKT",       "qvfl",          "aumf",    "appl",      "\xC3\xA9t\xC3\xA9",
                                  "\xEF\xBF\xBD", "a\tb",        "x",       "param 0",   "group 0"};

// Values at and around the edges of the 8-, 16-, 32- and 64-bit ranges, such as 127 and 128, 255
// and 256, 65535 and 65536.
const std::int64_t kSigned[] = {0, 1, -1, 2, 3, 10, 13, 99, 127, 128, 255, 256, 10000, 10001, 65535, 65536,
                                std::numeric_limits<std::int32_t>::max(),
                                std::numeric_limits<std::int32_t>::min(),
                                std::int64_t(std::numeric_limits<std::uint32_t>::max()),
                                std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
// Includes both zeros, tiny subnormal values, values just inside and just beyond the float range,
// 2^32, 2^64 and non-integral values.
const double kReals[] = {0.0, -0.0, 0.5, 1.0, -1.0, 0.3, 3.0, 100.0, 20000.0, 1e-45, 1e-310, 3.4e38,
                         3.5e38, 1e300, -1e300, 4294967296.0, 1.8446744073709552e19, 2147483648.5};

// Half the draws give a signed table value, a quarter give a real, and a quarter give an unsigned
// integer equal to the 64-bit maximum or one less, which no int64 can hold.
PlistValue interestingNumber(std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return PlistValue(PlistInteger::fromUnsigned(std::numeric_limits<std::uint64_t>::max() - rng() % 2));
        case 1: return PlistValue(kReals[rng() % std::size(kReals)]);
        default: return PlistValue(kSigned[rng() % std::size(kSigned)]);
    }
}

// Seven equally likely kinds. The date's seconds come from a random 32-bit value cast to signed,
// so they lie within the int32 range.
PlistValue otherKind(std::mt19937& rng) {
    switch (rng() % 7) {
        case 0: return PlistValue(PlistDictionary{});
        case 1: return PlistValue(PlistArray{PlistValue(std::int64_t(1))});
        case 2: return PlistValue(std::string(kTexts[rng() % std::size(kTexts)]));
        case 3: return PlistValue(rng() % 2 == 0);
        case 4: return PlistValue(PlistDate{double(std::int32_t(rng()))});
        case 5: return PlistValue(PlistData{0, 1, 2, 0xFF});
        default: return interestingNumber(rng);
    }
}

// Replaces the text with a table entry, doubles it, replaces one byte with a random byte, or cuts
// it to a shorter prefix; "abc" is cut to 0, 1 or 2 characters, and an empty text stays empty. A
// replaced byte can give a text the writer refuses, which the caller handles by trying again.
std::string mutateText(std::string s, std::mt19937& rng) {
    switch (rng() % 4) {
        case 0: return kTexts[rng() % std::size(kTexts)];
        case 1: return s + s;
        case 2:
            if (!s.empty()) s[rng() % s.size()] = char(rng());
            return s;
        default: return s.substr(0, s.empty() ? 0 : rng() % s.size());
    }
}

// Tries each kind of node in turn with a coin flip. A node that loses its flip falls through to
// the later checks, and at the end it may be replaced by a value of another kind.
void mutateNode(NodeRef node, std::mt19937& rng, const std::vector<NodeRef>& all) {
    PlistValue& v = *node.value;
    // New or replaced entries use a key drawn from kKeys; assigning to a key that already exists
    // replaces its value.
    if (auto* d = v.dictionary(); d && rng() % 2 == 0) {
        const std::string key = kKeys[rng() % std::size(kKeys)];
        switch (rng() % 4) {
            case 0:  // remove an entry
                if (!d->empty()) d->erase(std::next(d->begin(), std::ptrdiff_t(rng() % d->size())));
                return;
            case 1:  // an entry under another key, copied or moved
                if (!d->empty()) {
                    auto it = std::next(d->begin(), std::ptrdiff_t(rng() % d->size()));
                    // The value is copied before any erase, because erasing invalidates it.
                    PlistValue copy = it->second;
                    if (rng() % 2 == 0) d->erase(it);
                    (*d)[key] = std::move(copy);
                }
                return;
            case 2: {  // a subtree from elsewhere in the tree, copied before the tree changes
                // The subtree is copied out before assigning, because the picked node may be d
                // itself or lie inside d, and inserting into d could change it while it is being
                // read.
                PlistValue copy = *all[rng() % all.size()].value;
                (*d)[key] = std::move(copy);
                return;
            }
            default:
                (*d)[key] = otherKind(rng);
                return;
        }
    }
    if (auto* a = v.array(); a && rng() % 2 == 0) {
        if (!a->empty() && rng() % 2 == 0) {
            a->erase(a->begin() + std::ptrdiff_t(rng() % a->size()));
        } else {
            // The copy comes first because the picked node may be inside a, and push_back may
            // reallocate a.
            PlistValue copy = *all[rng() % all.size()].value;
            a->push_back(std::move(copy));
        }
        return;
    }
    if (const auto* s = v.string(); s && rng() % 2 == 0) {
        v = PlistValue(mutateText(*s, rng));
        return;
    }
    if (const auto* i = v.integer(); i && rng() % 2 == 0) {
        // int64Value gives nothing for an unsigned integer beyond the int64 range; such a value
        // gets a fresh interesting number instead.
        const auto small = i->int64Value();
        if (small && rng() % 2 == 0) {
            // The delta lies in -2..2, so 0 leaves the value as it is.
            const std::int64_t delta = std::int64_t(rng() % 5) - 2;
            // Guards the addition against overflow: a value of INT64_MAX with a delta of 1 is
            // replaced rather than incremented.
            if ((delta > 0 && *small > std::numeric_limits<std::int64_t>::max() - delta) ||
                (delta < 0 && *small < std::numeric_limits<std::int64_t>::min() - delta)) {
                v = interestingNumber(rng);
            } else {
                v = PlistValue(*small + delta);
            }
        } else {
            v = interestingNumber(rng);
        }
        return;
    }
    if (const auto* r = v.real(); r && rng() % 2 == 0) {
        switch (rng() % 3) {
            // Repeated doubling can reach infinity, which the writer refuses; the attempt loop in
            // mutatePropertyList then starts over from the original.
            case 0: v = PlistValue(*r * (rng() % 2 ? 2.0 : -0.5)); return;
            // Moves the real by one representable step, up or down.
            case 1: v = PlistValue(std::nextafter(*r, rng() % 2 ? 1e308 : -1e308)); return;
            default: v = interestingNumber(rng); return;
        }
    }
    // Any node may become a value of another kind (the root only rarely: that ends the story).
    if (node.parent || rng() % 8 == 0) v = otherKind(rng);
}

// The writer refuses values that are not finite; their spellings go into the text instead.
void spellSpecialReal(std::string& xml, std::mt19937& rng) {
    // Spellings the writer never produces for a real, fed to the reader as they stand.
    static constexpr const char* kSpecial[] = {"nan", "NaN", "+infinity", "-infinity", "inf", "-inf", "1e999",
                                               "-1e-999", "0x10", "1.", ".5", "+3", "1e", " 1"};
    std::vector<std::size_t> reals;
    // Searching again from at + 1 finds the next tag after this one.
    for (std::size_t at = xml.find("<real>"); at != std::string::npos; at = xml.find("<real>", at + 1)) {
        // Adding 6 skips the "<real>" tag, so each entry is the start of the value text.
        reals.push_back(at + 6);
    }
    if (reals.empty()) return;
    const std::size_t start = reals[rng() % reals.size()];
    const std::size_t end = xml.find("</real>", start);
    if (end == std::string::npos) return;
    xml.replace(start, end - start, kSpecial[rng() % std::size(kSpecial)]);
}

}  // namespace

void silenceOutput() { setLineSink([](OutputStream, std::string_view) {}); }

void noteParsed() { ++gParsed; }
std::uint64_t parsedCount() { return gParsed; }

// The precision form prints the view without needing a terminating NUL.
void fail(std::string_view what) {
    std::fprintf(stderr, "fuzz property broken: %.*s\n", int(what.size()), what.data());
    std::abort();
}

// Kinds are compared first, so the accessors called on b below always match a's kind. Dictionary
// pairs are compared in their iteration order, and kinds not handled here fall back to operator==.
bool samePlist(const PlistValue& a, const PlistValue& b) {
    if (a.kind() != b.kind()) return false;
    // NaN never equals NaN under ==, so two NaNs are treated as equal here.
    auto sameReal = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    if (const auto* d = a.dictionary()) {
        const auto& e = *b.dictionary();
        if (d->size() != e.size()) return false;
        for (auto i = d->begin(), j = e.begin(); i != d->end(); ++i, ++j) {
            if (i->first != j->first || !samePlist(i->second, j->second)) return false;
        }
        return true;
    }
    if (const auto* x = a.array()) {
        const auto& y = *b.array();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i) {
            if (!samePlist((*x)[i], y[i])) return false;
        }
        return true;
    }
    if (const auto* r = a.real()) return sameReal(*r, *b.real());
    if (const auto* t = a.date()) return sameReal(t->secondsSinceReferenceDate, b.date()->secondsSinceReferenceDate);
    return a == b;
}

std::size_t mutatePropertyList(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    std::mt19937 rng(seed);
    // One call in eight mutates the raw bytes even when the input parses, so inputs the reader
    // refuses are still explored.
    if (rng() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    auto root = PropertyListSerialization::propertyList(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!root) return LLVMFuzzerMutate(data, size, maxSize);

    // A mutant the writer refuses (a text that is no valid UTF-8, say) is tried again from the
    // original a few times before the bytes are mutated instead.
    std::optional<std::vector<std::uint8_t>> bytes;
    for (int attempt = 0; attempt < 4 && !bytes; ++attempt) {
        // Each attempt starts from a fresh copy of the parsed tree, so a refused mutant leaves no
        // trace.
        PlistValue mutant = *root;
        // Each attempt makes one to three edits.
        const int edits = 1 + int(rng() % 3);
        for (int e = 0; e < edits; ++e) {
            // The node list is rebuilt for each edit, because the previous edit may have added,
            // removed or moved nodes.
            std::vector<NodeRef> nodes;
            collect(mutant, nullptr, nodes);
            mutateNode(nodes[rng() % nodes.size()], rng, nodes);
        }
        // The writer returns nothing for a value it refuses, and the loop then tries again.
        if (auto written = PropertyListSerialization::data(mutant)) bytes = std::move(*written);
    }
    if (!bytes) return LLVMFuzzerMutate(data, size, maxSize);
    std::string xml(bytes->begin(), bytes->end());
    if (rng() % 8 == 0) spellSpecialReal(xml, rng);
    // Doubled texts and copied subtrees can make the mutant larger than maxSize; in that case the
    // original bytes are mutated instead.
    if (xml.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, xml.data(), xml.size());
    return xml.size();
}

}  // namespace fuzzing
