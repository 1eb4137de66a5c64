/*
 * Implements the URL value type. parse splits text into scheme, user, host, port, path, query and
 * fragment; it stores the path percent-decoded in rawPath_ and keeps the query, fragment and user
 * info encoded, and absoluteString re-encodes the path on output. Every path helper works on
 * rawPath_, where a trailing "/" is the only folder mark, so each editing method decides for
 * itself whether to keep or add it. pathComponents is the base that lastPathComponent,
 * pathExtension and standardized build on.
 */
#include "platform/foundation/URL.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

namespace {

// Falls back to "/" when getcwd fails, for instance on a path longer than PATH_MAX, so the result
// is never empty and fileURL's base.back() always has a character to read. The resize trims the
// buffer's zero padding down to the real length.
std::string currentDirectory() {
    std::string buf(PATH_MAX, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return "/";
    buf.resize(std::char_traits<char>::length(buf.c_str()));
    return buf;
}

// Lists the bytes that percentEncodePath writes literally. '/' is one of them, so path separators
// survive encoding.
bool isUnreservedOrPathChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
        case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
            return true;
        default:
            return false;
    }
}

// Returns -1 for any non-hex character, which percentDecode treats as a malformed escape. Both
// letter cases are accepted.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Example: "a%2Fb" gives "a/b". "%4" fails the length check (i=0, i+2=2 >= 2) and "%G1" fails the
// hex check, so both give nullopt. "%00" puts a NUL byte in the output.
std::optional<std::string> URL::percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Example: a space (0x20) becomes "%20" and byte 0xC3 becomes "%C3", always in upper-case hex. '%'
// itself becomes "%25", so percentDecode gives back the original text.
std::string URL::percentEncodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (isUnreservedOrPathChar(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Example: "a.txt" with current directory "/home/x" gives "/home/x/a.txt". An empty path gives
// "/home/x/", which is a folder URL. No "." or ".." is resolved here; standardized does that.
URL URL::fileURL(std::string_view path, bool isDirectory) {
    URL url;
    url.scheme_ = "file";
    std::string p(path);
    if (p.empty() || p.front() != '/') {
        std::string base = currentDirectory();
        if (base.back() != '/') base.push_back('/');
        p = base + p;
    }
    if (isDirectory && p.back() != '/') p.push_back('/');
    url.rawPath_ = std::move(p);
    return url;
}

std::optional<URL> URL::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Refuses space and every control byte. Bytes from 0x80 up pass through.
    for (unsigned char c : text) {
        if (c <= 0x20 || c == 0x7F) return std::nullopt;
    }
    URL url;
    std::string_view rest = text;

    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    const auto colon = rest.find(':');
    // A scheme is taken only when the text starts with a letter and every character before the
    // first ':' is a scheme character. "Presets/a:b" hits '/', so it stays a relative path.
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        bool valid = true;
        for (std::size_t i = 0; i < colon; ++i) {
            const unsigned char c = static_cast<unsigned char>(rest[i]);
            if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) valid = false;
            if (c == '/' || c == '?' || c == '#') break;
        }
        if (valid) {
            for (char c : rest.substr(0, colon)) url.scheme_.push_back(static_cast<char>(std::tolower(c)));
            rest.remove_prefix(colon + 1);
        }
    }

    // The fragment is split off before the query, so "x?a#b?c" gives query "a" and fragment "b?c".
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        url.query_ = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    // Only "//" starts an authority. In "mailto:x", the "x" stays the path.
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // Uses rfind, so only the last '@' ends the user info.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
            url.user_ = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        std::string_view portText;
        // A bracketed host keeps its brackets: "[::1]:8080" gives host "[::1]" and port 8080.
        // Anything after ']' other than ":port" is refused.
        if (!authority.empty() && authority.front() == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            url.host_ = std::string(authority.substr(0, close + 1));
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after.front() != ':') return std::nullopt;
                portText = after.substr(1);
            }
        } else {
            // "h:80" gives host "h". "h:" gives an empty port text and no port.
            const auto pc = authority.rfind(':');
            url.host_ = std::string(authority.substr(0, pc));
            if (pc != std::string_view::npos) portText = authority.substr(pc + 1);
            if (url.host_.find_first_of("[]") != std::string::npos) return std::nullopt;
        }
        // Refuses a value as soon as it passes 65535, so "65536" fails and the int never
        // overflows.
        if (!portText.empty()) {
            int port = 0;
            for (char c : portText) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                port = port * 10 + (c - '0');
                if (port > 65535) return std::nullopt;
            }
            url.port_ = port;
        }
    }
    // Decodes and stores only the path. The query and fragment are decoded just to check them and
    // stay encoded.
    auto decoded = percentDecode(rest);
    if (!decoded || !percentDecode(url.query_) || !percentDecode(url.fragment_)) return std::nullopt;
    url.rawPath_ = std::move(*decoded);
    return url;
}

// "/a/b/" gives "/a/b". "/" and "" come back unchanged.
std::string URL::path() const {
    std::string p = rawPath_;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string URL::absoluteString() const {
    std::string out;
    if (!scheme_.empty()) {
        out += scheme_;
        out += ':';
    }
    if (isFileURL() || !host_.empty() || !user_.empty()) {
        out += "//";
        if (!user_.empty()) out += user_ + "@";
        out += host_;
        if (port_) out += ":" + std::to_string(*port_);
    }
    out += percentEncodePath(rawPath_);
    if (!query_.empty()) out += "?" + query_;
    if (!fragment_.empty()) out += "#" + fragment_;
    return out;
}

bool URL::hasDirectoryPath() const noexcept { return !rawPath_.empty() && rawPath_.back() == '/'; }

// Example: "/a//b/" gives ["/", "a", "b"], because empty segments are skipped. A relative "a/b"
// gives ["a", "b"].
std::vector<std::string> URL::pathComponents() const {
    std::vector<std::string> parts;
    if (!rawPath_.empty() && rawPath_.front() == '/') parts.emplace_back("/");
    std::size_t start = 0;
    while (start <= rawPath_.size()) {
        const auto slash = rawPath_.find('/', start);
        const auto end = slash == std::string::npos ? rawPath_.size() : slash;
        if (end > start) parts.emplace_back(rawPath_.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string URL::lastPathComponent() const {
    const auto parts = pathComponents();
    return parts.empty() ? std::string{} : parts.back();
}

// "x.tar.gz" gives "gz". ".profile" and "name." give "".
std::string URL::pathExtension() const {
    const std::string last = lastPathComponent();
    const auto dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return {};
    return last.substr(dot + 1);
}

// Example: "/docs/" plus "Presets/Factory/" gives "/docs/Presets/Factory/". Leading slashes of the
// component are dropped, so it never restarts at the root. An empty component turns "/docs/" into
// "/docs" unless isDirectory is true.
URL URL::appendingPathComponent(std::string_view component, std::optional<bool> isDirectory) const {
    URL url = *this;
    std::string p = rawPath_;
    if (p.empty() || p.back() != '/') p.push_back('/');
    std::string_view c = component;
    while (!c.empty() && c.front() == '/') c.remove_prefix(1);
    p.append(c);
    const bool dir = isDirectory.value_or(!component.empty() && component.back() == '/');
    // Collapse the trailing slashes to at most one.
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (dir) p.push_back('/');
    url.rawPath_ = std::move(p);
    return url;
}

// "/a/b/" with "txt" gives "/a/b.txt/". The root, or an empty extension, leaves the URL unchanged.
URL URL::appendingPathExtension(std::string_view extension) const {
    URL url = *this;
    const bool dir = hasDirectoryPath();
    std::string p = path();
    if (p == "/" || extension.empty()) return url;
    p += ".";
    p.append(extension);
    if (dir) p.push_back('/');
    url.rawPath_ = std::move(p);
    return url;
}

// "/a/b" and "/a/b/" both give "/a/", "/a" gives "/", a relative "b" gives "./", and an empty path
// gives "../".
URL URL::deletingLastPathComponent() const {
    URL url = *this;
    std::string p = path();
    if (p == "/" || p.empty()) {
        url.rawPath_ = p.empty() ? "../" : "/";
        return url;
    }
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) {
        url.rawPath_ = "./";
    } else {
        url.rawPath_ = p.substr(0, slash + 1);
    }
    return url;
}

URL URL::deletingPathExtension() const {
    const std::string ext = pathExtension();
    if (ext.empty()) return *this;
    URL url = *this;
    const bool dir = hasDirectoryPath();
    std::string p = path();
    // Example: "/a/b.txt/" has ext "txt"; p "/a/b.txt" is cut by 3+1 to "/a/b", and the folder
    // slash is added back.
    p.resize(p.size() - ext.size() - 1);
    if (dir) p.push_back('/');
    url.rawPath_ = std::move(p);
    return url;
}

// For an absolute path, ".." at the root is dropped: "/../a" gives "/a". For a relative path, a
// leading ".." is kept: "../a/./b/.." gives "../a". "a/.." gives "" with no folder slash.
URL URL::standardized() const {
    URL url = *this;
    const bool absolute = !rawPath_.empty() && rawPath_.front() == '/';
    std::vector<std::string> stack;
    for (const auto& part : pathComponents()) {
        if (part == "/" || part == ".") continue;
        if (part == "..") {
            if (!stack.empty() && stack.back() != "..") {
                stack.pop_back();
            } else if (!absolute) {
                stack.push_back(part);
            }
            continue;
        }
        stack.push_back(part);
    }
    std::string p = absolute ? "/" : "";
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i) p.push_back('/');
        p += stack[i];
    }
    if (hasDirectoryPath() && !p.empty() && p.back() != '/') p.push_back('/');
    url.rawPath_ = p;
    return url;
}

// Compares fields exactly. "/a" and "/a/" differ, and host case matters because parse lower-cases
// only the scheme.
bool URL::operator==(const URL& other) const noexcept {
    return scheme_ == other.scheme_ && host_ == other.host_ && port_ == other.port_ && rawPath_ == other.rawPath_ &&
           query_ == other.query_ && fragment_ == other.fragment_ && user_ == other.user_;
}
