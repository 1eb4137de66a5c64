// Binary property-list reader ("bplist00").
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/foundation/PropertyListParts.h"

namespace plist_parts {

namespace {

// Every offset, length and reference is checked against the buffer,
// references back into the current path are refused, and nesting and the number of values
// (shared references count each time they are expanded) are bounded.

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned n) {
    // Reads `n` bytes at `p` as one unsigned big-endian number; for example, bytes 01 02 give
    // 0x0102.
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Decodes one buffer in a single recursive pass. parse() must run first, because it fills the
// trailer fields and the onPath_ table that object() relies on.
class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> b, const PropertyListReadLimits& limits) : b_(b), limits_(limits) {}

    std::expected<PlistValue, Error> parse() {
        // Eight header bytes plus the 32-byte trailer are the least a file can hold.
        if (b_.size() < 8 + 32) return fail("The binary property list is too short.");
        // The trailer is the last 32 bytes: offset-entry and reference widths at bytes 6 and 7,
        // then the object count, the top object's index and the offset-table position as 64-bit
        // big-endian numbers.
        const std::uint8_t* t = b_.data() + b_.size() - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBigEndian(t + 8, 8);
        const std::uint64_t top = readBigEndian(t + 16, 8);
        tableOffset_ = readBigEndian(t + 24, 8);
        const std::uint64_t tableEnd = b_.size() - 32;
        // The count check divides rather than multiplies, so a huge object count cannot wrap; it
        // keeps the whole offset table between tableOffset_ and the trailer, which lets object()
        // read any entry below numObjects_ directly.
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || numObjects_ == 0 ||
            top >= numObjects_ || tableOffset_ < 8 || tableOffset_ > tableEnd ||
            numObjects_ > (tableEnd - tableOffset_) / offsetSize_) {
            return fail("The binary property list has a damaged trailer.");
        }
        // One flag per object marks the containers being expanded on the current recursion path.
        onPath_.assign(static_cast<std::size_t>(numObjects_), false);
        return object(top, 0);
    }

private:
    static std::unexpected<Error> fail(std::string text) { return std::unexpected(readError(std::move(text))); }
    std::string expandsTooFar() const {
        return fmt::format("The binary property list expands to more than {} bytes of strings and data.",
                           limits_.maxDecodedBytes);
    }

    // Length of a variable-size object: the low nibble, or an integer object that follows.
    std::expected<std::uint64_t, Error> length(std::uint64_t& pos, std::uint8_t marker) {
        const std::uint64_t n = marker & 0x0F;
        // A low nibble below 0xF is the length itself. 0xF means an integer object follows: for
        // example, 5F 10 20 is an ASCII string of 32 bytes, and pos moves past that integer.
        if (n != 0x0F) return n;
        if (pos >= tableOffset_) return fail("The binary property list is truncated.");
        const std::uint8_t intMarker = b_[pos];
        const unsigned width = 1u << (intMarker & 0x0F);
        if ((intMarker >> 4) != 0x1 || width > 8 || pos + 1 + width > tableOffset_) {
            return fail("The binary property list has a bad length.");
        }
        const std::uint64_t v = readBigEndian(b_.data() + pos + 1, width);
        pos += 1 + width;
        return v;
    }

    // Counts `bytes` more of strings and data read; false once the total passes the cap, so
    // shared references cannot expand a small file into gigabytes.
    bool spend(std::uint64_t bytes) {
        // decoded_ never exceeds the cap, so subtracting first avoids the wrap that decoded_ +
        // bytes could hit.
        if (bytes > limits_.maxDecodedBytes - decoded_) return false;
        decoded_ += static_cast<std::size_t>(bytes);
        return true;
    }

    // True when `count` items of `size` bytes fit between `pos` and the offset table.
    bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t size) const {
        // Dividing instead of multiplying keeps count * size from wrapping; callers pass a size of
        // 1, 2 or a multiple of refSize_, never zero.
        return pos <= tableOffset_ && count <= (tableOffset_ - pos) / size;
    }

    std::expected<PlistValue, Error> object(std::uint64_t index, int depth) {
        // Counted before anything else, so every visit uses up the budget, including a repeated
        // visit of a shared object.
        if (++values_ > limits_.maxValues) {
            return fail(fmt::format("The property list holds more than {} values (shared references counted "
                                    "each time they are used).",
                                    limits_.maxValues));
        }
        if (index >= numObjects_) return fail("The binary property list refers to an object outside it.");
        const std::uint64_t offset = readBigEndian(b_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
        // Offsets must lie past the eight header bytes and before the offset table, which keeps
        // b_[offset] inside the buffer.
        if (offset < 8 || offset >= tableOffset_) return fail("The binary property list has an object outside it.");
        const std::uint8_t marker = b_[offset];
        std::uint64_t pos = offset + 1;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08) return PlistValue(false);
                if (marker == 0x09) return PlistValue(true);
                return fail("The binary property list holds a value of an unsupported kind.");
            case 0x1: {
                const unsigned width = 1u << (marker & 0x0F);
                // The low nibble gives the width as a power of two: 0x10 is 1 byte, 0x13 is 8 and
                // 0x14 is 16, while 0x15 (32 bytes) fails here.
                if (width > 16 || !fits(pos, width, 1)) return fail("The binary property list has a bad integer.");
                // Widths of 1, 2 and 4 bytes are read as unsigned; 8 bytes as two's-complement
                // signed.
                if (width <= 4) return PlistValue(PlistInteger::fromUnsigned(readBigEndian(b_.data() + pos, width)));
                if (width == 8) {
                    return PlistValue(
                        PlistInteger::fromSigned(static_cast<std::int64_t>(readBigEndian(b_.data() + pos, 8))));
                }
                if (width == 16) {
                    const std::uint64_t high = readBigEndian(b_.data() + pos, 8);
                    const std::uint64_t low = readBigEndian(b_.data() + pos + 8, 8);
                    if (high == 0) return PlistValue(PlistInteger::fromUnsigned(low));
                    // A 16-byte value fits the model only in two cases: its high half is zero
                    // (unsigned), or it is all ones with the low half's top bit set (a negative
                    // int64). For example, FF..FF FF..FE is -2.
                    if (high == ~std::uint64_t{0} && (low >> 63)) {
                        return PlistValue(PlistInteger::fromSigned(static_cast<std::int64_t>(low)));
                    }
                    return fail("An integer is out of the 64-bit range.");
                }
                return fail("The binary property list has a bad integer.");
            }
            case 0x2: {
                const unsigned width = 1u << (marker & 0x0F);
                if ((width != 4 && width != 8) || !fits(pos, width, 1)) {
                    return fail("The binary property list has a bad real.");
                }
                const std::uint64_t bits = readBigEndian(b_.data() + pos, width);
                // A 4-byte real is a big-endian float widened to double; an 8-byte one is a
                // double.
                if (width == 4) {
                    float f;
                    const auto u = static_cast<std::uint32_t>(bits);
                    std::memcpy(&f, &u, 4);
                    return PlistValue(static_cast<double>(f));
                }
                double d;
                std::memcpy(&d, &bits, 8);
                return PlistValue(d);
            }
            case 0x3: {
                // Only marker 0x33, an 8-byte double of seconds, is accepted; NaN and infinities
                // are refused.
                if (marker != 0x33 || !fits(pos, 8, 1)) return fail("The binary property list has a bad date.");
                const std::uint64_t bits = readBigEndian(b_.data() + pos, 8);
                double d;
                std::memcpy(&d, &bits, 8);
                if (!std::isfinite(d)) return fail("The binary property list has a bad date.");
                return PlistValue(PlistDate{d});
            }
            case 0x4: {
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                if (!fits(pos, *n, 1)) return fail("The binary property list is truncated.");
                // The length is checked against the buffer before it is charged, so the cap counts
                // only bytes that are present.
                if (!spend(*n)) return fail(expandsTooFar());
                const auto* p = b_.data() + pos;
                return PlistValue(PlistData(p, p + *n));
            }
            case 0x5: {
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                if (!fits(pos, *n, 1)) return fail("The binary property list is truncated.");
                if (!spend(*n)) return fail(expandsTooFar());
                std::string s(reinterpret_cast<const char*>(b_.data() + pos), static_cast<std::size_t>(*n));
                // Every byte must be below 0x80, so the kept string is plain ASCII and thus valid
                // UTF-8.
                for (unsigned char c : s) {
                    if (c >= 0x80) return fail("An ASCII string holds a byte above 127.");
                }
                return PlistValue(std::move(s));
            }
            case 0x6: {
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                if (!fits(pos, *n, 2)) return fail("The binary property list is truncated.");
                // The count is of UTF-16 code units, two big-endian bytes each; the cap is charged
                // with input bytes, not with the UTF-8 output.
                if (!spend(*n * 2)) return fail(expandsTooFar());
                std::string s;
                for (std::uint64_t i = 0; i < *n; ++i) {
                    std::uint32_t u = static_cast<std::uint32_t>(readBigEndian(b_.data() + pos + 2 * i, 2));
                    // A high surrogate followed by a low one combines into one code point: for
                    // example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < *n) {
                        const auto lo = static_cast<std::uint32_t>(readBigEndian(b_.data() + pos + 2 * i + 2, 2));
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                            ++i;
                        }
                    }
                    // A surrogate still left here had no partner, and UTF-8 cannot encode it.
                    if (u >= 0xD800 && u <= 0xDFFF) return fail("A string holds an unpaired surrogate.");
                    appendUtf8(s, u);
                }
                return PlistValue(std::move(s));
            }
            // Markers 0xA and 0xC are both read as arrays; 0xD is read as a dictionary.
            case 0xA:
            case 0xC:
            case 0xD: {
                // The top object is at depth 0, so with maxDepth 128, containers at depths 0 to
                // 127 pass and one at depth 128 fails.
                if (depth + 1 > limits_.maxDepth) {
                    return fail(fmt::format("The property list is nested deeper than {} levels.", limits_.maxDepth));
                }
                // Refusing a container already being expanded above this one stops endless
                // recursion; an object shared by siblings is still allowed, because the flag is
                // cleared on the way back.
                if (onPath_[static_cast<std::size_t>(index)]) return fail("The binary property list refers to itself.");
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                const bool isDict = (marker >> 4) == 0xD;
                // A dictionary holds n key references followed by n value references.
                if (!fits(pos, *n, (isDict ? 2u : 1u) * refSize_)) return fail("The binary property list is truncated.");
                onPath_[static_cast<std::size_t>(index)] = true;
                auto result = isDict ? dictionary(pos, *n, depth) : array(pos, *n, depth);
                // Cleared whether or not the children parsed, so a later sibling may refer to the
                // same object.
                onPath_[static_cast<std::size_t>(index)] = false;
                return result;
            }
            default:
                return fail("The binary property list holds a value of an unsupported kind.");
        }
    }

    std::uint64_t ref(std::uint64_t pos, std::uint64_t i) const {
        return readBigEndian(b_.data() + pos + i * refSize_, refSize_);
    }

    std::expected<PlistValue, Error> array(std::uint64_t pos, std::uint64_t n, int depth) {
        PlistArray a;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto v = object(ref(pos, i), depth + 1);
            if (!v) return v;
            a.push_back(std::move(*v));
        }
        return PlistValue(std::move(a));
    }

    std::expected<PlistValue, Error> dictionary(std::uint64_t pos, std::uint64_t n, int depth) {
        PlistDictionary d;
        for (std::uint64_t i = 0; i < n; ++i) {
            auto key = object(ref(pos, i), depth + 1);
            if (!key) return key;
            if (!key->string()) return fail("A dictionary key is not a string.");
            // Value references start after all n key references, at slot n + i.
            auto v = object(ref(pos, n + i), depth + 1);
            if (!v) return v;
            // A key repeated in the same dictionary keeps its last value.
            d.insert_or_assign(*key->string(), std::move(*v));
        }
        return PlistValue(std::move(d));
    }

    // A view of the caller's bytes and a reference to its limits; both must outlive the reader.
    std::span<const std::uint8_t> b_;
    const PropertyListReadLimits& limits_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::uint64_t numObjects_ = 0;
    std::uint64_t tableOffset_ = 0;
    std::size_t values_ = 0;
    std::size_t decoded_ = 0;
    std::vector<bool> onPath_;
};

}  // namespace

std::expected<PlistValue, Error> readBinary(std::span<const std::uint8_t> bytes, const PropertyListReadLimits& limits) {
    return BinaryReader(bytes, limits).parse();
}

}  // namespace plist_parts
