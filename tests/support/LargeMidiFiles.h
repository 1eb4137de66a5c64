// Test helper: Standard MIDI Files near the reader's limits, built in memory, and a compact
// description of a sequence's content for comparing large sequences.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/MusicSequence.h"

namespace large_midi {

using Bytes = std::vector<std::uint8_t>;

inline void putBigEndian(Bytes& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void putVlq(Bytes& out, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

inline void appendChunk(Bytes& file, const Bytes& body) {
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(file, static_cast<std::uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
}

// A format-1 file of just under 32 MiB that the writer spells out larger: a conductor chunk
// (tempo, time signature), then a chunk of two long SysEx messages (31.5 MiB of data in all)
// and 120,000 notes in running status without note-offs, one tick apart. A save writes every
// note as a note-on with its status and a note-off, 8 bytes where the file has 3, so the saved
// file is about 34 MB.
inline Bytes fileThatGrowsWhenSaved() {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    appendChunk(file, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,
                       0x00, 0xFF, 0x2F, 0x00});
    constexpr std::uint32_t kSysExBytes = 63u * 256 * 1024;  // 15.75 MiB, F7 included
    constexpr std::uint32_t kNotes = 120'000;
    Bytes body;
    body.reserve(2 * (kSysExBytes + 8) + 3 * kNotes + 16);
    for (int m = 0; m < 2; ++m) {
        body.insert(body.end(), {0x00, 0xF0});
        putVlq(body, kSysExBytes);
        const std::size_t at = body.size();
        body.resize(at + kSysExBytes);
        for (std::uint32_t i = 0; i + 1 < kSysExBytes; ++i) body[at + i] = static_cast<std::uint8_t>((i * 7 + m) & 0x7F);
        body.back() = 0xF7;
    }
    body.insert(body.end(), {0x00, 0x90, 0x00, 0x40});
    for (std::uint32_t i = 1; i < kNotes; ++i) body.insert(body.end(), {0x01, static_cast<std::uint8_t>(i & 0x7F), 0x40});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    appendChunk(file, body);
    return file;
}

// FNV-1a over bytes.
inline std::uint32_t fnv(const std::uint8_t* p, std::size_t n, std::uint32_t h = 2166136261u) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

// One line per event of a track: its time, type, record size and a checksum of the record,
// short enough to compare tracks of many events and long payloads.
inline std::vector<std::string> digest(MusicTrack track) {
    std::vector<std::string> out;
    MusicEventIterator it = nullptr;
    if (NewMusicEventIterator(track, &it) != noErr) return {"<no iterator>"};
    Boolean has = 0;
    MusicEventIteratorHasCurrentEvent(it, &has);
    while (has) {
        MusicTimeStamp t = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        if (MusicEventIteratorGetEventInfo(it, &t, &type, &data, &size) != noErr) break;
        out.push_back(fmt::format("{:.6f} {} {} {:08x}", t, type, size, fnv(static_cast<const std::uint8_t*>(data), size)));
        MusicEventIteratorNextEvent(it);
        MusicEventIteratorHasCurrentEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    return out;
}

// The digests of the tempo track and of every track, in order.
inline std::vector<std::vector<std::string>> digest(MusicSequence sequence) {
    std::vector<std::vector<std::string>> out;
    MusicTrack tempo = nullptr;
    MusicSequenceGetTempoTrack(sequence, &tempo);
    out.push_back(digest(tempo));
    UInt32 count = 0;
    MusicSequenceGetTrackCount(sequence, &count);
    for (UInt32 i = 0; i < count; ++i) {
        MusicTrack track = nullptr;
        MusicSequenceGetIndTrack(sequence, i, &track);
        out.push_back(digest(track));
    }
    return out;
}

}  // namespace large_midi
