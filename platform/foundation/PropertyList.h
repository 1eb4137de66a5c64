// Property-list value model: the tree of dictionaries, arrays, strings, integers, reals, booleans,
// dates and data that property-list files and preset dictionaries are made of.
// Used by PropertyListSerialization (reading and writing files), by the preset format and by the
// settings store. Plain values: build, copy and read them on any thread; a value is not shared
// between threads while one of them changes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

class PlistValue;

// Keys are compared byte-wise, so iteration (and the written file) follows sorted key order.
using PlistDictionary = std::map<std::string, PlistValue, std::less<>>;
using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// An integer of the property-list range -2^63 ... 2^64-1. Holds its sign separately so that the
// whole unsigned 64-bit range (parameter addresses) and negative numbers survive a round trip.
class PlistInteger {
public:
    constexpr PlistInteger() = default;
    static constexpr PlistInteger fromSigned(std::int64_t v) {
        PlistInteger i;
        i.bits_ = static_cast<std::uint64_t>(v);
        i.negative_ = v < 0;
        return i;
    }
    static constexpr PlistInteger fromUnsigned(std::uint64_t v) {
        PlistInteger i;
        i.bits_ = v;
        return i;
    }

    // [any-thread] True for values below zero.
    constexpr bool isNegative() const { return negative_; }
    // [any-thread] The value when it fits the type, else nothing.
    constexpr std::optional<std::int64_t> int64Value() const {
        if (!negative_ && bits_ > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(bits_);
    }
    constexpr std::optional<std::uint64_t> uint64Value() const {
        if (negative_) return std::nullopt;
        return bits_;
    }
    constexpr std::optional<std::uint32_t> uint32Value() const {
        if (negative_ || bits_ > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(bits_);
    }
    // [any-thread] The nearest double.
    constexpr double doubleValue() const {
        return negative_ ? static_cast<double>(static_cast<std::int64_t>(bits_)) : static_cast<double>(bits_);
    }
    // [any-thread] Decimal text, "-" for negative values.
    std::string text() const;

    friend constexpr bool operator==(const PlistInteger&, const PlistInteger&) = default;

private:
    std::uint64_t bits_ = 0;  // two's complement bits of the value
    bool negative_ = false;
};

// A point in time as seconds since 2001-01-01 00:00:00 UTC (the property-list reference date).
struct PlistDate {
    double secondsSinceReferenceDate = 0;
    // Seconds between 1970-01-01 and 2001-01-01.
    static constexpr double referenceDateUnixSeconds = 978307200.0;
    friend constexpr bool operator==(const PlistDate&, const PlistDate&) = default;
};

class PlistValue {
public:
    enum class Kind { dictionary, array, string, integer, real, boolean, date, data };
    using Storage = std::variant<PlistDictionary, PlistArray, std::string, PlistInteger, double, bool, PlistDate, PlistData>;

    PlistValue() : v_(PlistDictionary{}) {}
    PlistValue(PlistDictionary d) : v_(std::move(d)) {}
    PlistValue(PlistArray a) : v_(std::move(a)) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(PlistInteger i) : v_(i) {}
    PlistValue(double d) : v_(d) {}
    PlistValue(bool b) : v_(b) {}
    PlistValue(PlistDate d) : v_(d) {}
    PlistValue(PlistData d) : v_(std::move(d)) {}
    // Integers of every width become PlistInteger (so 3 is an integer and 3.0 a real).
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    PlistValue(T v)
        : v_(std::is_signed_v<T> ? PlistInteger::fromSigned(static_cast<std::int64_t>(v))
                                 : PlistInteger::fromUnsigned(static_cast<std::uint64_t>(v))) {}
    PlistValue(float f) : v_(static_cast<double>(f)) {}

    // [any-thread]
    Kind kind() const { return static_cast<Kind>(v_.index()); }
    const Storage& storage() const { return v_; }

    // [any-thread] Typed access: null when the value is of another kind.
    const PlistDictionary* dictionary() const { return std::get_if<PlistDictionary>(&v_); }
    PlistDictionary* dictionary() { return std::get_if<PlistDictionary>(&v_); }
    const PlistArray* array() const { return std::get_if<PlistArray>(&v_); }
    PlistArray* array() { return std::get_if<PlistArray>(&v_); }
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const PlistInteger* integer() const { return std::get_if<PlistInteger>(&v_); }
    const double* real() const { return std::get_if<double>(&v_); }
    const bool* boolean() const { return std::get_if<bool>(&v_); }
    const PlistDate* date() const { return std::get_if<PlistDate>(&v_); }
    const PlistData* data() const { return std::get_if<PlistData>(&v_); }

    // [any-thread] A number of either kind as a double; nothing for other kinds.
    std::optional<double> numberAsDouble() const {
        if (auto* i = integer()) return i->doubleValue();
        if (auto* r = real()) return *r;
        return std::nullopt;
    }

    friend bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

private:
    Storage v_;
};

// [any-thread] Name of a kind for messages ("dictionary", "integer", ...).
std::string_view plistKindName(PlistValue::Kind kind);
