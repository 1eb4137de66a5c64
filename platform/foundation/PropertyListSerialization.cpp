// Property-list reading and writing, all done by our own code on purpose: untrusted files must
// never stop the process or be misread. (libplist 2.2's XML reader clamps out-of-range integers
// silently and recurses without bound; its binary reader recurses without bound and asserts on
// keys with embedded NULs.) This file holds the value model's helpers and the entry points;
// the codecs live in PropertyListXmlWriter.cpp, PropertyListXmlReader.cpp and
// PropertyListBinaryReader.cpp, their shared texts in PropertyListText.cpp and Base64.cpp.
#include "platform/foundation/PropertyListSerialization.h"

#include <cstring>

#include <fmt/format.h>

#include "platform/foundation/PropertyListParts.h"

// ---------------------------------------------------------------------------------------------
// Value model helpers

std::string PlistInteger::text() const {
    if (negative_) return std::to_string(static_cast<std::int64_t>(bits_));
    return std::to_string(bits_);
}

std::string_view plistKindName(PlistValue::Kind kind) {
    switch (kind) {
        case PlistValue::Kind::dictionary: return "dictionary";
        case PlistValue::Kind::array: return "array";
        case PlistValue::Kind::string: return "string";
        case PlistValue::Kind::integer: return "integer";
        case PlistValue::Kind::real: return "real";
        case PlistValue::Kind::boolean: return "boolean";
        case PlistValue::Kind::date: return "date";
        case PlistValue::Kind::data: return "data";
    }
    return "unknown";
}

std::string propertyListFormatName(PropertyListFormat format) {
    switch (format) {
        case PropertyListFormat::xml: return "XML";
        case PropertyListFormat::binary: return "binary";
        case PropertyListFormat::openStep: return "OpenStep";
    }
    return "unknown";
}

namespace PropertyListSerialization {

std::expected<PlistValue, Error> propertyList(std::span<const std::uint8_t> data, PropertyListFormat* format,
                                              const PropertyListReadLimits& limits) {
    const bool binary = data.size() >= 8 && std::memcmp(data.data(), "bplist", 6) == 0;
    if (format) *format = binary ? PropertyListFormat::binary : PropertyListFormat::xml;
    if (data.size() > limits.maxBytes) {
        return std::unexpected(plist_parts::readError(
            fmt::format("The property list is larger than {} bytes ({} bytes).", limits.maxBytes, data.size())));
    }
    if (data.empty()) return std::unexpected(plist_parts::readError("The property list is empty."));
    if (binary) {
        if (std::memcmp(data.data(), "bplist00", 8) != 0) {
            return std::unexpected(plist_parts::readError("Unsupported binary property-list version."));
        }
        return plist_parts::readBinary(data, limits);
    }
    return plist_parts::readXml(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits);
}

std::expected<PlistValue, Error> propertyList(std::string_view data, PropertyListFormat* format,
                                              const PropertyListReadLimits& limits) {
    return propertyList(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), format, limits);
}

std::expected<std::vector<std::uint8_t>, Error> data(const PlistValue& value, PropertyListFormat format) {
    if (format != PropertyListFormat::xml) {
        return std::unexpected(plist_parts::writeError("Only XML property lists are written."));
    }
    auto text = plist_parts::writeXml(value);
    if (!text) return std::unexpected(text.error());
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

}  // namespace PropertyListSerialization
