// Uniform resource locators as the rest of the system uses them: mostly file URLs (folders of
// the bundle and of the Documents folder), plus the web addresses that the download and image
// loading hand to the URL session. A value type; every member is [any-thread].
//
// A file URL keeps its file-system path, with a trailing "/" when it names a folder:
// `path()` gives the path without it (percent escapes decoded), `absoluteString()` gives the
// encoded "file:///..." text (with the slash). `appendingPathComponent` takes one component or
// a relative path such as "Presets/Factory/" and keeps a trailing slash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class URL {
public:
    URL() = default;

    // A file URL for an absolute path; a relative path is taken relative to the process's
    // current directory. `isDirectory` adds the folder slash.
    static URL fileURL(std::string_view path, bool isDirectory = false);

    // Parses URL text. Refuses (nullopt) an empty text, text with spaces or control
    // characters, a malformed percent escape, or an unclosed "[" host. Text without a scheme is
    // a relative reference and keeps its text as the path.
    static std::optional<URL> parse(std::string_view text);

    bool isFileURL() const noexcept { return scheme_ == "file"; }
    const std::string& scheme() const noexcept { return scheme_; }
    const std::string& host() const noexcept { return host_; }
    std::optional<int> port() const noexcept { return port_; }
    const std::string& query() const noexcept { return query_; }

    // The path, percent escapes decoded, without a trailing slash (except for "/" itself).
    std::string path() const;
    // The whole URL as encoded text.
    std::string absoluteString() const;
    // True when the URL's path ends in "/" (a folder URL).
    bool hasDirectoryPath() const noexcept;

    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;

    // Appends one component or a relative path ("Presets/Factory/"); a trailing "/" in it, or
    // `isDirectory`, marks the result as a folder.
    URL appendingPathComponent(std::string_view component, std::optional<bool> isDirectory = std::nullopt) const;
    URL appendingPathExtension(std::string_view extension) const;
    URL deletingLastPathComponent() const;
    URL deletingPathExtension() const;
    // The file URL with "." and ".." components resolved and repeated slashes removed.
    URL standardized() const;

    bool operator==(const URL& other) const noexcept;

    // Percent-decoding and encoding as URLs use them.
    static std::optional<std::string> percentDecode(std::string_view text);
    static std::string percentEncodePath(std::string_view path);

private:
    std::string scheme_;
    std::string host_;
    std::optional<int> port_;
    std::string rawPath_;  // decoded path as stored ("/a/b/" for folders)
    std::string query_;    // encoded, without "?"
    std::string fragment_;  // encoded, without "#"
    std::string user_;      // encoded user info, without "@"
};
