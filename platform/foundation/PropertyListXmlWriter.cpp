// XML property-list writer: the common layout (tab indentation, sorted keys, decimal integers,
// shortest round-trip reals, base64 data in lines of 76 columns), so equal values always give
// equal bytes; strings XML cannot carry are refused, never written damaged.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/foundation/PropertyListParts.h"

namespace plist_parts {

namespace {

// Output accumulates in out_. value recurses with an indent and a depth counter. The first error
// stops writing, and writeXml then discards the partial text.
class XmlWriter {
public:
    std::expected<void, Error> write(const PlistValue& root) {
        out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                "<plist version=\"1.0\">\n";
        if (auto r = value(root, 0); !r) return r;
        out_ += "</plist>\n";
        return {};
    }
    // This returns a reference so that writeXml can move the finished text out without copying.
    std::string& text() { return out_; }

private:
    // Each element goes on its own line, preceded by one tab per indent level.
    void line(int indent, std::string_view s) {
        out_.append(static_cast<std::size_t>(indent), '\t');
        out_ += s;
        out_ += '\n';
    }

    std::expected<std::string, Error> escaped(std::string_view s) {
        // The scan below looks for EF BF BE and EF BF BF, the UTF-8 bytes of U+FFFE and U+FFFF.
        if (!isValidUtf8(s)) return std::unexpected(writeError("A string is not valid UTF-8."));
        // U+FFFE and U+FFFF are no XML characters: other readers refuse the whole file.
        for (std::size_t at = s.find("\xEF\xBF"); at != std::string_view::npos; at = s.find("\xEF\xBF", at + 1)) {
            if (at + 2 < s.size() && (s[at + 2] == '\xBE' || s[at + 2] == '\xBF')) {
                return std::unexpected(writeError("A string holds U+FFFE or U+FFFF, which XML cannot carry."));
            }
        }
        std::string out;
        out.reserve(s.size());
        for (char ch : s) {
            const auto c = static_cast<unsigned char>(ch);
            switch (ch) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                case '\r': out += "&#13;"; break;  // a raw CR would be read back as LF
                default:
                    // Tab and LF are written raw. Quotes need no escaping, because only element
                    // content is written.
                    if (c < 0x20 && ch != '\t' && ch != '\n') {
                        return std::unexpected(
                            writeError(fmt::format("A string holds the control character 0x{:02X}.", c)));
                    }
                    out += ch;
            }
        }
        return out;
    }

    std::expected<void, Error> value(const PlistValue& v, int indent) {
        // Nesting is capped at 512. The Guard lowers depth_ on every return path, including
        // errors.
        if (++depth_ > 512) return std::unexpected(writeError("The value is nested too deeply."));
        struct Guard {
            int& d;
            ~Guard() { --d; }
        } guard{depth_};
        switch (v.kind()) {
            case PlistValue::Kind::dictionary: {
                const auto& d = *v.dictionary();
                if (d.empty()) {
                    line(indent, "<dict/>");
                    return {};
                }
                line(indent, "<dict>");
                for (const auto& [key, item] : d) {
                    auto k = escaped(key);
                    if (!k) return std::unexpected(k.error());
                    // Keys are escaped exactly like string values, so a key can fail for the same
                    // reasons.
                    line(indent + 1, "<key>" + *k + "</key>");
                    if (auto r = value(item, indent + 1); !r) return r;
                }
                line(indent, "</dict>");
                return {};
            }
            case PlistValue::Kind::array: {
                const auto& a = *v.array();
                if (a.empty()) {
                    line(indent, "<array/>");
                    return {};
                }
                line(indent, "<array>");
                for (const auto& item : a) {
                    if (auto r = value(item, indent + 1); !r) return r;
                }
                line(indent, "</array>");
                return {};
            }
            case PlistValue::Kind::string: {
                auto s = escaped(*v.string());
                if (!s) return std::unexpected(s.error());
                line(indent, "<string>" + *s + "</string>");
                return {};
            }
            case PlistValue::Kind::integer:
                line(indent, "<integer>" + v.integer()->text() + "</integer>");
                return {};
            case PlistValue::Kind::real: {
                const double r = *v.real();
                // NaN and the infinities are refused here, so every written real is a finite
                // number.
                if (!std::isfinite(r)) return std::unexpected(writeError("A real value is not finite."));
                line(indent, "<real>" + realText(r) + "</real>");
                return {};
            }
            case PlistValue::Kind::boolean:
                line(indent, *v.boolean() ? "<true/>" : "<false/>");
                return {};
            case PlistValue::Kind::date: {
                const double secs = v.date()->secondsSinceReferenceDate + PlistDate::referenceDateUnixSeconds;
                // The bound on the magnitude keeps the floor and the int64 conversion below in
                // range.
                if (!std::isfinite(secs) || std::fabs(secs) > 1e14) {
                    return std::unexpected(writeError("A date is out of range."));
                }
                const auto whole = static_cast<std::int64_t>(std::floor(secs));
                std::int64_t days = whole / 86400;
                std::int64_t rem = whole % 86400;
                // Whole seconds are rounded down. For example, -0.5 s becomes -1, giving days -1
                // and rem 86399, which is 23:59:59 on the previous day.
                if (rem < 0) rem += 86400, --days;
                const Civil c = civilFromDays(days);
                line(indent, fmt::format("<date>{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z</date>", c.y, c.m, c.d,
                                         rem / 3600, rem / 60 % 60, rem % 60));
                return {};
            }
            case PlistValue::Kind::data: {
                const auto& d = *v.data();
                line(indent, "<data>");
                // Lines of base64 as wide as fit into 76 columns at this indent (tabs count 8).
                const std::size_t maxLine = std::max<std::size_t>(16, 76 > indent * 8 ? 76 - indent * 8 : 0);
                // The chunk is a whole number of 3-byte groups, so each encoded line has no
                // padding except the last.
                const std::size_t chunk = maxLine / 4 * 3;
                for (std::size_t i = 0; i < d.size(); i += chunk) {
                    line(indent, base64Encode(d.data() + i, std::min(chunk, d.size() - i)));
                }
                line(indent, "</data>");
                return {};
            }
        }
        // This is reached only when the kind matches none of the cases, and it writes nothing.
        return {};
    }

    std::string out_;
    int depth_ = 0;
};

}  // namespace

std::expected<std::string, Error> writeXml(const PlistValue& root) {
    XmlWriter w;
    if (auto r = w.write(root); !r) return std::unexpected(r.error());
    // The moved string is the complete document, written only when every value succeeded.
    return std::move(w.text());
}

}  // namespace plist_parts
