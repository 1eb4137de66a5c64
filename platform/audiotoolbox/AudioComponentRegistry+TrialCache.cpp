// The files the component registry keeps in the user's cache folder: their lines, the trust
// rules of the folder and its items (see AudioComponentRegistry+TrialCache.h).
#include "platform/audiotoolbox/AudioComponentRegistry+TrialCache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/dispatch/LineSink.h"
#include "platform/foundation/FileManager.h"

namespace audio_component_trial {
namespace {

constexpr std::size_t kMaximumLines = 512;
constexpr std::size_t kMaximumReasonBytes = 400;

// Texts with '%', tabs, line breaks and other control bytes are written as %XX.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') out += fmt::format("%{:02X}", byte);
        else out.push_back(c);
    }
    return out;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size()) return std::nullopt;
        const auto r = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 3) return std::nullopt;
        out.push_back(static_cast<char>(value));
        i += 2;
    }
    return out;
}

template <class Number>
bool number(std::string_view text, Number& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

std::optional<FileIdentity> identify(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::uint64_t>(st.st_size);
    id.modifiedNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    id.changedNs = std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
    return id;
}

std::string oneLine(std::string_view text) {
    std::string out;
    for (char c : text.substr(0, kMaximumReasonBytes)) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte == 0x7f ? '?' : c);
    }
    return out;
}

std::vector<RememberedLine> parseRemembered(std::string_view text, std::string_view header,
                                            const std::vector<std::string_view>& kinds) {
    std::vector<RememberedLine> lines;
    const auto firstBreak = text.find('\n');
    if (firstBreak == std::string_view::npos || text.substr(0, firstBreak) != header) return lines;
    text.remove_prefix(firstBreak + 1);
    while (!text.empty() && lines.size() < kMaximumLines) {
        const auto lineEnd = text.find('\n');
        if (lineEnd == std::string_view::npos) break;  // a line cut short
        std::string_view line = text.substr(0, lineEnd);
        text.remove_prefix(lineEnd + 1);
        std::vector<std::string_view> fields;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (fields.size() != 8 || std::find(kinds.begin(), kinds.end(), fields[0]) == kinds.end()) continue;
        RememberedLine r;
        r.kind = std::string(fields[0]);
        auto path = unescape(fields[6]);
        auto why = unescape(fields[7]);
        if (!number(fields[1], r.identity.device) || !number(fields[2], r.identity.inode) ||
            !number(fields[3], r.identity.size) || !number(fields[4], r.identity.modifiedNs) ||
            !number(fields[5], r.identity.changedNs) || !path || path->empty() || path->front() != '/' || !why) {
            continue;
        }
        r.path = std::move(*path);
        r.why = oneLine(*why);
        lines.push_back(std::move(r));
    }
    return lines;
}

std::string rememberedLineText(const RememberedLine& r) {
    return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\t{}\n", r.kind, r.identity.device, r.identity.inode, r.identity.size,
                       r.identity.modifiedNs, r.identity.changedNs, escape(r.path), escape(r.why));
}

std::string cacheFolder() {
    const auto caches = FileManager().urls(SearchPathDirectory::cachesDirectory, userDomainMask);
    return caches.empty() ? std::string() : caches.front().path();
}

std::optional<std::string> distrustCacheItem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        return "it cannot be read";
    }
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (st.st_uid != 0 && st.st_uid != ::getuid()) return "it belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "others may write to it";
    return std::nullopt;
}

void reportDistrust(const std::string& path, const std::string& why) {
    static std::mutex mutex;
    static std::set<std::string> told;
    {
        std::lock_guard lock(mutex);
        if (!told.insert(path).second) return;
    }
    writeLine(fmt::format("AudioComponentRegistry: the remembered plug-in trials in '{}' are not used: {}.", path, why),
              OutputStream::standardError);
}

std::string trustedCacheFolder(bool create) {
    const std::string folder = cacheFolder();
    if (folder.empty()) return folder;
    if (create) (void)FileManager().createDirectory(folder, true, FileCreationAttributes{0700});
    if (auto why = distrustCacheItem(folder)) {
        reportDistrust(folder, *why);
        return {};
    }
    return folder;
}

}  // namespace audio_component_trial
