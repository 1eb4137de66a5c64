// Property-list reading and writing, all done here on purpose: untrusted files must never
// stop the process or be misread. (libplist 2.2's XML reader clamps out-of-range integers
// silently and recurses without bound; its binary reader recurses without bound and asserts on
// keys with embedded NULs.)
#include "platform/foundation/PropertyListSerialization.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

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

namespace {

Error readError(std::string text) {
    return Error{PropertyListSerialization::errorDomain, PropertyListSerialization::readCorruptError,
                 std::move(text)};
}

Error writeError(std::string text) {
    return Error{PropertyListSerialization::errorDomain, PropertyListSerialization::writeInvalidError,
                 std::move(text)};
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m, d;
};

constexpr Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    return {y + (m <= 2), m, d};
}

// ---------------------------------------------------------------------------------------------
// Text helpers shared by reader and writer

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        std::uint32_t cp;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const std::uint8_t* p, std::size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += kBase64Alphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = p[i] << 16;
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kBase64Alphabet[(v >> 18) & 63];
        out += kBase64Alphabet[(v >> 12) & 63];
        out += kBase64Alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Decodes base64, skipping white space; false on any other character or a bad length/padding.
bool base64Decode(std::string_view text, PlistData& out) {
    std::uint32_t acc = 0;
    int bits = 0;
    int pad = 0;
    std::size_t symbols = 0;
    for (char ch : text) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
        if (ch == '=') {
            ++pad;
            ++symbols;
            continue;
        }
        if (pad) return false;  // data after padding
        const char* hit = std::strchr(kBase64Alphabet, ch);
        if (!hit || ch == '\0') return false;
        acc = (acc << 6) | static_cast<std::uint32_t>(hit - kBase64Alphabet);
        bits += 6;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
        }
    }
    if (pad > 2) return false;
    if (pad && symbols % 4 != 0) return false;
    // Unpadded input is accepted as long as the leftover bits do not form a whole symbol group.
    return bits < 6;
}

// Shortest text that reads back as the same double, in the form Python's repr gives
// (fixed notation for exponents -4 ... 15, else d.ddde+XX), so files match common tooling.
std::string realText(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!s.empty() && s[0] == '-') {
        out += '-';
        s.remove_prefix(1);
    }
    const auto ePos = s.find('e');
    std::string digits;
    for (char c : s.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::from_chars(s.data() + ePos + 1 + (s[ePos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            const auto intLen = static_cast<std::size_t>(exp) + 1;
            if (digits.size() <= intLen) {
                out += digits + std::string(intLen - digits.size(), '0') + ".0";
            } else {
                out += digits.substr(0, intLen) + "." + digits.substr(intLen);
            }
        } else {
            out += "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// XML writer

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
    std::string& text() { return out_; }

private:
    void line(int indent, std::string_view s) {
        out_.append(static_cast<std::size_t>(indent), '\t');
        out_ += s;
        out_ += '\n';
    }

    std::expected<std::string, Error> escaped(std::string_view s) {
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
                if (!std::isfinite(r)) return std::unexpected(writeError("A real value is not finite."));
                line(indent, "<real>" + realText(r) + "</real>");
                return {};
            }
            case PlistValue::Kind::boolean:
                line(indent, *v.boolean() ? "<true/>" : "<false/>");
                return {};
            case PlistValue::Kind::date: {
                const double secs = v.date()->secondsSinceReferenceDate + PlistDate::referenceDateUnixSeconds;
                if (!std::isfinite(secs) || std::fabs(secs) > 1e14) {
                    return std::unexpected(writeError("A date is out of range."));
                }
                const auto whole = static_cast<std::int64_t>(std::floor(secs));
                std::int64_t days = whole / 86400;
                std::int64_t rem = whole % 86400;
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
                const std::size_t chunk = maxLine / 4 * 3;
                for (std::size_t i = 0; i < d.size(); i += chunk) {
                    line(indent, base64Encode(d.data() + i, std::min(chunk, d.size() - i)));
                }
                line(indent, "</data>");
                return {};
            }
        }
        return {};
    }

    std::string out_;
    int depth_ = 0;
};

// ---------------------------------------------------------------------------------------------
// XML reader

class XmlReader {
public:
    XmlReader(std::string_view text, const PropertyListReadLimits& limits) : s_(text), limits_(limits) {}

    std::expected<PlistValue, Error> parse() {
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        if (!isValidUtf8(s_)) return fail("The document is not valid UTF-8.");
        for (unsigned char c : s_) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return fail(fmt::format("The document holds the control character 0x{:02X}.", c));
            }
        }
        if (auto r = skipMisc(true); !r) return std::unexpected(r.error());
        Tag tag;
        if (auto r = readTag(tag); !r) return std::unexpected(r.error());
        PlistValue root;
        if (tag.name == "plist" && !tag.closing) {
            if (tag.selfClosing) return fail("The plist element is empty.");
            if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
            Tag inner;
            if (auto r = readTag(inner); !r) return std::unexpected(r.error());
            auto v = value(inner);
            if (!v) return v;
            root = std::move(*v);
            if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
            Tag end;
            if (auto r = readTag(end); !r) return std::unexpected(r.error());
            if (!end.closing || end.name != "plist") return fail("Expected </plist>.");
        } else {
            auto v = value(tag);
            if (!v) return v;
            root = std::move(*v);
        }
        if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
        if (pos_ != s_.size()) return fail("Unexpected content after the root value.");
        return root;
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool selfClosing = false;
    };

    std::unexpected<Error> fail(std::string text) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < std::min(pos_, s_.size()); ++i) line += s_[i] == '\n';
        return std::unexpected(readError(fmt::format("{} (line {})", text, line)));
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
    void skipSpace() {
        while (pos_ < s_.size() && isSpace(s_[pos_])) ++pos_;
    }

    // Skips white space, comments and processing instructions; in the prolog also a document type
    // declaration, which must not carry an internal subset (the only place entities are declared).
    std::expected<void, Error> skipMisc(bool prolog) {
        for (;;) {
            skipSpace();
            auto rest = s_.substr(pos_);
            if (rest.starts_with("<!--")) {
                const auto end = s_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return fail("Unterminated comment.");
                pos_ = end + 3;
            } else if (rest.starts_with("<?")) {
                const auto end = s_.find("?>", pos_ + 2);
                if (end == std::string_view::npos) return fail("Unterminated processing instruction.");
                pos_ = end + 2;
            } else if (rest.starts_with("<!DOCTYPE")) {
                if (!prolog || sawDoctype_) return fail("Misplaced document type declaration.");
                sawDoctype_ = true;
                std::size_t i = pos_ + 9;
                char quote = 0;
                for (; i < s_.size(); ++i) {
                    const char c = s_[i];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '[') {
                        pos_ = i;
                        return fail("Document type declarations with an internal subset are not accepted.");
                    } else if (c == '>') {
                        break;
                    }
                }
                if (i >= s_.size()) return fail("Unterminated document type declaration.");
                pos_ = i + 1;
            } else if (rest.starts_with("<!")) {
                return fail("Unexpected markup declaration.");
            } else {
                return {};
            }
        }
    }

    std::expected<void, Error> readTag(Tag& tag) {
        if (pos_ >= s_.size()) return fail("Unexpected end of the document.");
        if (s_[pos_] != '<') return fail("Expected an element.");
        ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '/') {
            tag.closing = true;
            ++pos_;
        }
        const std::size_t start = pos_;
        while (pos_ < s_.size() && !isSpace(s_[pos_]) && s_[pos_] != '>' && s_[pos_] != '/') ++pos_;
        tag.name = std::string(s_.substr(start, pos_ - start));
        if (tag.name.empty()) return fail("An element has no name.");
        // Attributes are skipped (only <plist version="1.0"> carries one).
        char quote = 0;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '<') {
                return fail("Malformed element.");
            } else if (c == '>') {
                ++pos_;
                return {};
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '>') {
                if (tag.closing) return fail("Malformed closing element.");
                tag.selfClosing = true;
                pos_ += 2;
                return {};
            }
            ++pos_;
        }
        return fail("Unexpected end of the document inside an element.");
    }

    // Reads character data up to the closing tag of `name`, resolving references and CDATA.
    std::expected<std::string, Error> textUntilClose(const std::string& name) {
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) return fail("Unexpected end of the document inside <" + name + ">.");
            const char c = s_[pos_];
            if (c == '<') {
                auto rest = s_.substr(pos_);
                if (rest.starts_with("<![CDATA[")) {
                    const auto end = s_.find("]]>", pos_ + 9);
                    if (end == std::string_view::npos) return fail("Unterminated CDATA section.");
                    appendNormalised(out, s_.substr(pos_ + 9, end - pos_ - 9));
                    pos_ = end + 3;
                    continue;
                }
                if (rest.starts_with("<!--")) {
                    const auto end = s_.find("-->", pos_ + 4);
                    if (end == std::string_view::npos) return fail("Unterminated comment.");
                    pos_ = end + 3;
                    continue;
                }
                Tag tag;
                if (auto r = readTag(tag); !r) return std::unexpected(r.error());
                if (!tag.closing || tag.name != name) return fail("Expected </" + name + ">.");
                return out;
            }
            if (c == '&') {
                const auto end = s_.find(';', pos_);
                if (end == std::string_view::npos || end - pos_ > 12) return fail("Malformed reference.");
                const auto ref = s_.substr(pos_ + 1, end - pos_ - 1);
                if (ref == "amp") out += '&';
                else if (ref == "lt") out += '<';
                else if (ref == "gt") out += '>';
                else if (ref == "quot") out += '"';
                else if (ref == "apos") out += '\'';
                else if (ref.starts_with('#')) {
                    std::uint32_t cp = 0;
                    const bool hex = ref.size() > 1 && (ref[1] == 'x');
                    const auto digits = ref.substr(hex ? 2 : 1);
                    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
                        return fail("Malformed character reference.");
                    }
                    const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
                    if (!allowed) return fail("A character reference names a character XML does not allow.");
                    appendUtf8(out, cp);
                } else {
                    return fail("Unknown entity '&" + std::string(ref) + ";' (only the predefined ones are read).");
                }
                pos_ = end + 1;
                continue;
            }
            const auto next = s_.find_first_of("<&", pos_);
            const auto stop = next == std::string_view::npos ? s_.size() : next;
            appendNormalised(out, s_.substr(pos_, stop - pos_));
            pos_ = stop;
        }
    }

    // XML line-end handling: CR LF and lone CR read as LF.
    static void appendNormalised(std::string& out, std::string_view text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                out += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                out += text[i];
            }
        }
    }

    static std::string_view trimmed(std::string_view t) {
        while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
        while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
        return t;
    }

    std::expected<PlistValue, Error> value(const Tag& tag) {
        if (tag.closing) return fail("Unexpected </" + tag.name + ">.");
        if (++values_ > limits_.maxValues) {
            return fail(fmt::format("The property list holds more than {} values.", limits_.maxValues));
        }
        const auto& n = tag.name;
        if (n == "dict" || n == "array") {
            if (++depth_ > limits_.maxDepth) {
                return fail(fmt::format("The property list is nested deeper than {} levels.", limits_.maxDepth));
            }
            auto r = n == "dict" ? dictionary(tag) : array(tag);
            --depth_;
            return r;
        }
        if (n == "true" || n == "false") {
            if (!tag.selfClosing) {
                auto t = textUntilClose(n);
                if (!t) return std::unexpected(t.error());
                if (!trimmed(*t).empty()) return fail("<" + n + "> must be empty.");
            }
            return PlistValue(n == "true");
        }
        std::string text;
        if (!tag.selfClosing) {
            auto t = textUntilClose(n);
            if (!t) return std::unexpected(t.error());
            text = std::move(*t);
        }
        if (n == "string") return PlistValue(std::move(text));
        if (n == "integer") return integer(trimmed(text));
        if (n == "real") return real(trimmed(text));
        if (n == "date") return date(trimmed(text));
        if (n == "data") {
            PlistData d;
            if (!base64Decode(text, d)) return fail("<data> holds invalid base64.");
            return PlistValue(std::move(d));
        }
        return fail("Unknown element <" + n + ">.");
    }

    std::expected<PlistValue, Error> dictionary(const Tag& tag) {
        PlistDictionary d;
        if (tag.selfClosing) return PlistValue(std::move(d));
        for (;;) {
            if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
            Tag key;
            if (auto r = readTag(key); !r) return std::unexpected(r.error());
            if (key.closing && key.name == "dict") return PlistValue(std::move(d));
            if (key.closing || key.name != "key") return fail("Expected <key> in a dictionary.");
            std::string k;
            if (!key.selfClosing) {
                auto t = textUntilClose("key");
                if (!t) return std::unexpected(t.error());
                k = std::move(*t);
            }
            if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
            Tag item;
            if (auto r = readTag(item); !r) return std::unexpected(r.error());
            if (item.closing) return fail("The key '" + k + "' has no value.");
            auto v = value(item);
            if (!v) return v;
            d.insert_or_assign(std::move(k), std::move(*v));
        }
    }

    std::expected<PlistValue, Error> array(const Tag& tag) {
        PlistArray a;
        if (tag.selfClosing) return PlistValue(std::move(a));
        for (;;) {
            if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
            Tag item;
            if (auto r = readTag(item); !r) return std::unexpected(r.error());
            if (item.closing && item.name == "array") return PlistValue(std::move(a));
            auto v = value(item);
            if (!v) return v;
            a.push_back(std::move(*v));
        }
    }

    std::expected<PlistValue, Error> integer(std::string_view t) {
        bool negative = false;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        int base = 10;
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
        if (t.empty() || p != t.data() + t.size()) return fail("<integer> does not hold an integer.");
        if (ec == std::errc::result_out_of_range) return fail("<integer> is out of the 64-bit range.");
        if (ec != std::errc()) return fail("<integer> does not hold an integer.");
        if (!negative) return PlistValue(PlistInteger::fromUnsigned(magnitude));
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return fail("<integer> is out of the 64-bit range.");
        return PlistValue(PlistInteger::fromSigned(magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude)));
    }

    std::expected<PlistValue, Error> real(std::string_view t) {
        // Spellings of the special values that property lists use.
        if (t == "nan" || t == "NaN") return PlistValue(std::numeric_limits<double>::quiet_NaN());
        if (t == "+infinity" || t == "inf" || t == "+inf" || t == "infinity") {
            return PlistValue(std::numeric_limits<double>::infinity());
        }
        if (t == "-infinity" || t == "-inf") return PlistValue(-std::numeric_limits<double>::infinity());
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        double d = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
        if (t.empty() || p != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
            return fail("<real> does not hold a number.");
        }
        if (ec == std::errc::result_out_of_range) return fail("<real> is out of the double range.");
        return PlistValue(d);
    }

    std::expected<PlistValue, Error> date(std::string_view t) {
        // YYYY-MM-DDTHH:MM:SSZ
        int y, mo, d, h, mi, se;
        auto num = [&](std::size_t at, std::size_t len, int& out) {
            if (at + len > t.size()) return false;
            auto [p, ec] = std::from_chars(t.data() + at, t.data() + at + len, out);
            return ec == std::errc() && p == t.data() + at + len;
        };
        if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
            t[19] != 'Z' || !num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) ||
            !num(14, 2, mi) || !num(17, 2, se) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 ||
            se > 60) {
            return fail("<date> is not of the form YYYY-MM-DDTHH:MM:SSZ.");
        }
        const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
        const double unix = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se);
        return PlistValue(PlistDate{unix - PlistDate::referenceDateUnixSeconds});
    }

    std::string_view s_;
    const PropertyListReadLimits& limits_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::size_t values_ = 0;
    bool sawDoctype_ = false;
};

// ---------------------------------------------------------------------------------------------
// Binary reader ("bplist00"): every offset, length and reference is checked against the buffer,
// references back into the current path are refused, and nesting and the number of values
// (shared references count each time they are expanded) are bounded.

std::uint64_t readBigEndian(const std::uint8_t* p, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

class BinaryReader {
public:
    BinaryReader(std::span<const std::uint8_t> b, const PropertyListReadLimits& limits) : b_(b), limits_(limits) {}

    std::expected<PlistValue, Error> parse() {
        if (b_.size() < 8 + 32) return fail("The binary property list is too short.");
        const std::uint8_t* t = b_.data() + b_.size() - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        numObjects_ = readBigEndian(t + 8, 8);
        const std::uint64_t top = readBigEndian(t + 16, 8);
        tableOffset_ = readBigEndian(t + 24, 8);
        const std::uint64_t tableEnd = b_.size() - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || numObjects_ == 0 ||
            top >= numObjects_ || tableOffset_ < 8 || tableOffset_ > tableEnd ||
            numObjects_ > (tableEnd - tableOffset_) / offsetSize_) {
            return fail("The binary property list has a damaged trailer.");
        }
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
        if (bytes > limits_.maxDecodedBytes - decoded_) return false;
        decoded_ += static_cast<std::size_t>(bytes);
        return true;
    }

    // True when `count` items of `size` bytes fit between `pos` and the offset table.
    bool fits(std::uint64_t pos, std::uint64_t count, std::uint64_t size) const {
        return pos <= tableOffset_ && count <= (tableOffset_ - pos) / size;
    }

    std::expected<PlistValue, Error> object(std::uint64_t index, int depth) {
        if (++values_ > limits_.maxValues) {
            return fail(fmt::format("The property list holds more than {} values (shared references counted "
                                    "each time they are used).",
                                    limits_.maxValues));
        }
        if (index >= numObjects_) return fail("The binary property list refers to an object outside it.");
        const std::uint64_t offset = readBigEndian(b_.data() + tableOffset_ + index * offsetSize_, offsetSize_);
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
                if (width > 16 || !fits(pos, width, 1)) return fail("The binary property list has a bad integer.");
                if (width <= 4) return PlistValue(PlistInteger::fromUnsigned(readBigEndian(b_.data() + pos, width)));
                if (width == 8) {
                    return PlistValue(
                        PlistInteger::fromSigned(static_cast<std::int64_t>(readBigEndian(b_.data() + pos, 8))));
                }
                if (width == 16) {
                    const std::uint64_t high = readBigEndian(b_.data() + pos, 8);
                    const std::uint64_t low = readBigEndian(b_.data() + pos + 8, 8);
                    if (high == 0) return PlistValue(PlistInteger::fromUnsigned(low));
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
                for (unsigned char c : s) {
                    if (c >= 0x80) return fail("An ASCII string holds a byte above 127.");
                }
                return PlistValue(std::move(s));
            }
            case 0x6: {
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                if (!fits(pos, *n, 2)) return fail("The binary property list is truncated.");
                if (!spend(*n * 2)) return fail(expandsTooFar());
                std::string s;
                for (std::uint64_t i = 0; i < *n; ++i) {
                    std::uint32_t u = static_cast<std::uint32_t>(readBigEndian(b_.data() + pos + 2 * i, 2));
                    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < *n) {
                        const auto lo = static_cast<std::uint32_t>(readBigEndian(b_.data() + pos + 2 * i + 2, 2));
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                            ++i;
                        }
                    }
                    if (u >= 0xD800 && u <= 0xDFFF) return fail("A string holds an unpaired surrogate.");
                    appendUtf8(s, u);
                }
                return PlistValue(std::move(s));
            }
            case 0xA:
            case 0xC:
            case 0xD: {
                if (depth + 1 > limits_.maxDepth) {
                    return fail(fmt::format("The property list is nested deeper than {} levels.", limits_.maxDepth));
                }
                if (onPath_[static_cast<std::size_t>(index)]) return fail("The binary property list refers to itself.");
                auto n = length(pos, marker);
                if (!n) return std::unexpected(n.error());
                const bool isDict = (marker >> 4) == 0xD;
                if (!fits(pos, *n, (isDict ? 2u : 1u) * refSize_)) return fail("The binary property list is truncated.");
                onPath_[static_cast<std::size_t>(index)] = true;
                auto result = isDict ? dictionary(pos, *n, depth) : array(pos, *n, depth);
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
            auto v = object(ref(pos, n + i), depth + 1);
            if (!v) return v;
            d.insert_or_assign(*key->string(), std::move(*v));
        }
        return PlistValue(std::move(d));
    }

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

namespace PropertyListSerialization {

std::expected<PlistValue, Error> propertyList(std::span<const std::uint8_t> data, PropertyListFormat* format,
                                              const PropertyListReadLimits& limits) {
    const bool binary = data.size() >= 8 && std::memcmp(data.data(), "bplist", 6) == 0;
    if (format) *format = binary ? PropertyListFormat::binary : PropertyListFormat::xml;
    if (data.size() > limits.maxBytes) {
        return std::unexpected(readError(
            fmt::format("The property list is larger than {} bytes ({} bytes).", limits.maxBytes, data.size())));
    }
    if (data.empty()) return std::unexpected(readError("The property list is empty."));
    if (binary) {
        if (std::memcmp(data.data(), "bplist00", 8) != 0) {
            return std::unexpected(readError("Unsupported binary property-list version."));
        }
        return BinaryReader(data, limits).parse();
    }
    XmlReader reader(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), limits);
    return reader.parse();
}

std::expected<PlistValue, Error> propertyList(std::string_view data, PropertyListFormat* format,
                                              const PropertyListReadLimits& limits) {
    return propertyList(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), format, limits);
}

std::expected<std::vector<std::uint8_t>, Error> data(const PlistValue& value, PropertyListFormat format) {
    if (format != PropertyListFormat::xml) {
        return std::unexpected(writeError("Only XML property lists are written."));
    }
    XmlWriter w;
    if (auto r = w.write(value); !r) return std::unexpected(r.error());
    const std::string& t = w.text();
    return std::vector<std::uint8_t>(t.begin(), t.end());
}

}  // namespace PropertyListSerialization
