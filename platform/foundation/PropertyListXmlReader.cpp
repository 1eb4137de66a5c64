// XML property-list reader. Untrusted input: only the five predefined entities and character
// references are expanded, a document type declaration with an internal subset is refused,
// numbers out of their range are errors, and nesting and the number of values are capped.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "platform/foundation/PropertyListParts.h"

namespace plist_parts {

namespace {

class XmlReader {
public:
    // The reader keeps only a view of the text and a reference to the limits, so both must outlive
    // it. readXml keeps them alive by making one reader for a single parse call.
    XmlReader(std::string_view text, const PropertyListReadLimits& limits) : s_(text), limits_(limits) {}

    std::expected<PlistValue, Error> parse() {
        // A UTF-8 byte order mark is skipped by starting the cursor at 3. The two checks below
        // still scan the whole text, mark included, before any element is read.
        if (s_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
        if (!isValidUtf8(s_)) return fail("The document is not valid UTF-8.");
        for (unsigned char c : s_) {
            // Only tab, LF and CR pass below 0x20. Bytes of 0x80 and above belong to sequences
            // that isValidUtf8 has already accepted.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return fail(fmt::format("The document holds the control character 0x{:02X}.", c));
            }
        }
        // Only this first call passes true, so a document type declaration is accepted before the
        // root element and nowhere else.
        if (auto r = skipMisc(true); !r) return std::unexpected(r.error());
        Tag tag;
        if (auto r = readTag(tag); !r) return std::unexpected(r.error());
        PlistValue root;
        // The root is either wrapped in <plist> or is a bare value element. A self-closing
        // <plist/> is refused because it holds no value.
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
            // Exactly one value may sit inside <plist>. A second value fails here, because its
            // opening tag is read where </plist> is expected.
            if (!end.closing || end.name != "plist") return fail("Expected </plist>.");
        } else {
            auto v = value(tag);
            if (!v) return v;
            root = std::move(*v);
        }
        if (auto r = skipMisc(false); !r) return std::unexpected(r.error());
        // Only white space, comments and processing instructions may follow the root.
        if (pos_ != s_.size()) return fail("Unexpected content after the root value.");
        return root;
    }

private:
    // readTag only ever sets these flags to true, so each read uses a fresh Tag.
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
                // The search for the end starts after "<!--", so "<!-->" is not taken as a closed
                // comment.
                const auto end = s_.find("-->", pos_ + 4);
                if (end == std::string_view::npos) return fail("Unterminated comment.");
                pos_ = end + 3;
            } else if (rest.starts_with("<?")) {
                const auto end = s_.find("?>", pos_ + 2);
                if (end == std::string_view::npos) return fail("Unterminated processing instruction.");
                pos_ = end + 2;
            } else if (rest.starts_with("<!DOCTYPE")) {
                // A document type declaration is allowed only in the prolog and only once.
                if (!prolog || sawDoctype_) return fail("Misplaced document type declaration.");
                sawDoctype_ = true;
                // The scan starts after the 9 characters of "<!DOCTYPE". It tracks quotes so that
                // a '[' or '>' inside a quoted identifier neither rejects nor ends the
                // declaration.
                std::size_t i = pos_ + 9;
                char quote = 0;
                for (; i < s_.size(); ++i) {
                    const char c = s_[i];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '"' || c == '\'') {
                        quote = c;
                    } else if (c == '[') {
                        // The cursor is moved to the '[' so that the reported line points at the
                        // internal subset.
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
                // This returns at the first character that starts no skippable markup, leaving the
                // cursor on it.
                return {};
            }
        }
    }

    // This reads "<name…>", "</name>" or "<name/>" and leaves the cursor just past the '>'. Text
    // before a '<' is not skipped, so the caller must be positioned on the '<'.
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
        // Quotes are tracked so that a '>' or "/>" inside an attribute value does not end the tag.
        // A '<' outside quotes is refused.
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
                // "</name/>" is refused, so a tag is never both closing and self-closing.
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
                // CDATA content is taken as written, with no references expanded. Only its line
                // ends are normalised.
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
                // Character data may contain no child elements. For example,
                // "<string>a<b/></string>" fails because <b/> is not the expected closing tag.
                Tag tag;
                if (auto r = readTag(tag); !r) return std::unexpected(r.error());
                if (!tag.closing || tag.name != name) return fail("Expected </" + name + ">.");
                return out;
            }
            if (c == '&') {
                const auto end = s_.find(';', pos_);
                // The ';' must come within 12 characters of the '&'. The longest accepted form,
                // "&#x10FFFF;", spans 9.
                if (end == std::string_view::npos || end - pos_ > 12) return fail("Malformed reference.");
                const auto ref = s_.substr(pos_ + 1, end - pos_ - 1);
                if (ref == "amp") out += '&';
                else if (ref == "lt") out += '<';
                else if (ref == "gt") out += '>';
                else if (ref == "quot") out += '"';
                else if (ref == "apos") out += '\'';
                else if (ref.starts_with('#')) {
                    std::uint32_t cp = 0;
                    // Only a lowercase 'x' marks hex. "&#X41;" is then read as decimal "X41" and
                    // fails as malformed.
                    const bool hex = ref.size() > 1 && (ref[1] == 'x');
                    const auto digits = ref.substr(hex ? 2 : 1);
                    // A value too large for 32 bits comes back as an error code and is caught by
                    // the check below.
                    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size()) {
                        return fail("Malformed character reference.");
                    }
                    // This is the XML Char range, which leaves out NUL, the other controls,
                    // surrogates, U+FFFE and U+FFFF. For example, "&#0;" is refused and
                    // "&#x1F600;" is accepted.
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
            // A run of plain text up to the next '<' or '&' is appended in one step.
            const auto next = s_.find_first_of("<&", pos_);
            const auto stop = next == std::string_view::npos ? s_.size() : next;
            appendNormalised(out, s_.substr(pos_, stop - pos_));
            pos_ = stop;
        }
    }

    // XML line-end handling: CR LF and lone CR read as LF.
    static void appendNormalised(std::string& out, std::string_view text) {
        // For example, "a\r\nb\rc" becomes "a\nb\nc". A CR LF pair yields one LF because the LF is
        // skipped.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r') {
                out += '\n';
                if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
            } else {
                out += text[i];
            }
        }
    }

    // Only the four XML space characters are trimmed.
    static std::string_view trimmed(std::string_view t) {
        while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
        while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
        return t;
    }

    std::expected<PlistValue, Error> value(const Tag& tag) {
        if (tag.closing) return fail("Unexpected </" + tag.name + ">.");
        // Every value counts toward maxValues before it is parsed, whether a container or a
        // scalar. For example, <array><true/></array> counts 2.
        if (++values_ > limits_.maxValues) {
            return fail(fmt::format("The property list holds more than {} values.", limits_.maxValues));
        }
        const auto& n = tag.name;
        if (n == "dict" || n == "array") {
            // Only dict and array raise the depth. The depth is lowered again whether the child
            // succeeded or failed.
            if (++depth_ > limits_.maxDepth) {
                return fail(fmt::format("The property list is nested deeper than {} levels.", limits_.maxDepth));
            }
            auto r = n == "dict" ? dictionary(tag) : array(tag);
            --depth_;
            return r;
        }
        if (n == "true" || n == "false") {
            // "<true> </true>" is accepted, since only white space may sit between the tags.
            if (!tag.selfClosing) {
                auto t = textUntilClose(n);
                if (!t) return std::unexpected(t.error());
                if (!trimmed(*t).empty()) return fail("<" + n + "> must be empty.");
            }
            return PlistValue(n == "true");
        }
        std::string text;
        // A self-closing scalar gives empty text. So <string/> yields "", while <integer/> fails
        // in integer.
        if (!tag.selfClosing) {
            auto t = textUntilClose(n);
            if (!t) return std::unexpected(t.error());
            text = std::move(*t);
        }
        // String text is kept untrimmed. Numbers and dates are trimmed first.
        if (n == "string") return PlistValue(std::move(text));
        if (n == "integer") return integer(trimmed(text));
        if (n == "real") return real(trimmed(text));
        if (n == "date") return date(trimmed(text));
        if (n == "data") {
            PlistData d;
            // Base64 decoding works on the untrimmed text.
            if (!base64Decode(text, d)) return fail("<data> holds invalid base64.");
            return PlistValue(std::move(d));
        }
        // Any other name ends up here, including a nested <plist> or a <key> outside a dictionary.
        return fail("Unknown element <" + n + ">.");
    }

    // Keys and values alternate. A </dict> is accepted only where a key is expected. With a
    // repeated key, insert_or_assign keeps the last value. A self-closing <key/> gives the empty
    // key.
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
            // For example, "<key>a</key></dict>" fails here, naming the key.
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
            // Any other closing tag goes on to value, which refuses it as unexpected.
            if (item.closing && item.name == "array") return PlistValue(std::move(a));
            auto v = value(item);
            if (!v) return v;
            a.push_back(std::move(*v));
        }
    }

    // An optional sign and an optional 0x prefix are removed, then the digits are parsed as an
    // unsigned 64-bit magnitude. For example, "-0x10" yields -16.
    std::expected<PlistValue, Error> integer(std::string_view t) {
        bool negative = false;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            negative = t[0] == '-';
            t.remove_prefix(1);
        }
        int base = 10;
        // The prefix needs a size above 2, so a bare "0x" stays decimal and fails at the 'x'.
        if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
            base = 16;
            t.remove_prefix(2);
        }
        std::uint64_t magnitude = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
        // Leftover characters are checked first. Then a value with valid digits that is too large
        // reports out of range rather than malformed.
        if (t.empty() || p != t.data() + t.size()) return fail("<integer> does not hold an integer.");
        if (ec == std::errc::result_out_of_range) return fail("<integer> is out of the 64-bit range.");
        if (ec != std::errc()) return fail("<integer> does not hold an integer.");
        // Non-negative values reach 2^64-1. For example, "18446744073709551615" is accepted.
        if (!negative) return PlistValue(PlistInteger::fromUnsigned(magnitude));
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return fail("<integer> is out of the 64-bit range.");
        // For a magnitude of 2^63, 0 - magnitude wraps to 2^63 as unsigned, and converting that to
        // int64 gives INT64_MIN. So "-9223372036854775808" is read.
        return PlistValue(PlistInteger::fromSigned(magnitude == 0 ? 0 : static_cast<std::int64_t>(0 - magnitude)));
    }

    std::expected<PlistValue, Error> real(std::string_view t) {
        // Spellings of the special values that property lists use.
        if (t == "nan" || t == "NaN") return PlistValue(std::numeric_limits<double>::quiet_NaN());
        if (t == "+infinity" || t == "inf" || t == "+inf" || t == "infinity") {
            return PlistValue(std::numeric_limits<double>::infinity());
        }
        if (t == "-infinity" || t == "-inf") return PlistValue(-std::numeric_limits<double>::infinity());
        // The leading '+' is removed because from_chars does not take one.
        if (!t.empty() && t[0] == '+') t.remove_prefix(1);
        double d = 0;
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), d, std::chars_format::general);
        if (t.empty() || p != t.data() + t.size() || (ec != std::errc() && ec != std::errc::result_out_of_range)) {
            return fail("<real> does not hold a number.");
        }
        // Overflow, such as "1e400", is refused instead of being stored as a rounded value.
        if (ec == std::errc::result_out_of_range) return fail("<real> is out of the double range.");
        return PlistValue(d);
    }

    std::expected<PlistValue, Error> date(std::string_view t) {
        // YYYY-MM-DDTHH:MM:SSZ
        int y, mo, d, h, mi, se;
        // Each field must fill its exact width. For example, "2024-1-05T…" fails on the length
        // check or on a separator position.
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
        // The sum is formed in 64-bit integers before the conversion to double.
        // PlistDate::referenceDateUnixSeconds is then subtracted to give the stored offset.
        const double unix = static_cast<double>(days * 86400 + h * 3600 + mi * 60 + se);
        return PlistValue(PlistDate{unix - PlistDate::referenceDateUnixSeconds});
    }

    // s_ is a view into the caller's text. pos_ is the single cursor that every reading method
    // advances.
    std::string_view s_;
    const PropertyListReadLimits& limits_;
    std::size_t pos_ = 0;
    // depth_ is the current container nesting, and values_ is the running total checked against
    // the limits.
    int depth_ = 0;
    std::size_t values_ = 0;
    bool sawDoctype_ = false;
};

}  // namespace

// Each call uses a fresh reader, so the cursor, counters and the doctype flag start from zero.
std::expected<PlistValue, Error> readXml(std::string_view text, const PropertyListReadLimits& limits) {
    XmlReader reader(text, limits);
    return reader.parse();
}

}  // namespace plist_parts
