// Test helpers for the music-sequence service: build sequences from short descriptions and
// read tracks back through the public iterator, as text lines that name each event.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/audiotoolbox/MusicSequence.h"

namespace seq_test {

// A file's bytes, whole; empty when it cannot be read.
inline std::vector<std::uint8_t> readFileBytes(const std::string& path) {
    // Opening at the end makes tellg() give the size in bytes; seekg(0) then rewinds before the
    // whole-file read.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg();
    // An empty file gives the same empty vector as one that cannot be opened, and so does a failed
    // tellg(), which returns -1.
    if (size <= 0) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    // A short read returns an empty vector, never a partial one.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return {};
    return bytes;
}

// Writes `bytes` as the whole file at `path`, replacing what was there.
inline void writeFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The stream is a temporary, so it is flushed and closed when this full expression ends,
    // before the call returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Owns a sequence and disposes of it at the end of the test.
struct OwnedSequence {
    // Stays null if NewMusicSequence does not set it, and the destructor then disposes of nothing.
    MusicSequence seq = nullptr;
    OwnedSequence() { NewMusicSequence(&seq); }
    ~OwnedSequence() {
        if (seq) DisposeMusicSequence(seq);
    }
    OwnedSequence(const OwnedSequence&) = delete;
    OwnedSequence& operator=(const OwnedSequence&) = delete;
    // The implicit conversion lets an OwnedSequence be passed directly to any call that takes a
    // MusicSequence.
    operator MusicSequence() const { return seq; }

    // The query's status is ignored in this method and the three below it, so each returns
    // whatever the call left in its out-value, which starts as null or 0.
    MusicTrack newTrack() const {
        MusicTrack t = nullptr;
        MusicSequenceNewTrack(seq, &t);
        return t;
    }
    MusicTrack track(UInt32 i) const {
        MusicTrack t = nullptr;
        MusicSequenceGetIndTrack(seq, i, &t);
        return t;
    }
    MusicTrack tempo() const {
        MusicTrack t = nullptr;
        MusicSequenceGetTempoTrack(seq, &t);
        return t;
    }
    UInt32 count() const {
        UInt32 n = 0;
        MusicSequenceGetTrackCount(seq, &n);
        return n;
    }
};

// The braces follow MIDINoteMessage's field order: channel, note, velocity, releaseVelocity,
// duration. With the defaults, note(t, 0, 0, 60) adds key 60 at velocity 100, release 0, lasting
// 1.0.
inline OSStatus note(MusicTrack t, double time, std::uint8_t ch, std::uint8_t key, std::uint8_t vel = 100,
                     float dur = 1.0f, std::uint8_t rel = 0) {
    MIDINoteMessage m{ch, key, vel, rel, dur};
    return MusicTrackNewMIDINoteEvent(t, time, &m);
}

inline OSStatus channel(MusicTrack t, double time, std::uint8_t status, std::uint8_t d1 = 0, std::uint8_t d2 = 0) {
    // The channel sits in the status byte's low nibble, e.g. 0xC3 with d1 = 5 is program 5 on
    // channel 3 (counted from 0). The fourth byte is always zero.
    MIDIChannelMessage m{status, d1, d2, 0};
    return MusicTrackNewMIDIChannelEvent(t, time, &m);
}

// Lays out a meta record by hand: the type at byte 0, a native-endian 32-bit length at bytes 4..7,
// the data from byte 8, and four zero bytes after it. Three data bytes make a 15-byte buffer.
inline OSStatus meta(MusicTrack t, double time, std::uint8_t type, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> rec(8 + data.size() + 4, 0);
    rec[0] = type;
    const auto n = static_cast<std::uint32_t>(data.size());
    std::memcpy(rec.data() + 4, &n, 4);
    if (!data.empty()) std::memcpy(rec.data() + 8, data.data(), data.size());
    return MusicTrackNewMetaEvent(t, time, reinterpret_cast<const MIDIMetaEvent*>(rec.data()));
}

inline OSStatus raw(MusicTrack t, double time, const std::vector<std::uint8_t>& data) {
    // Lays out a raw-data record: a 32-bit length at bytes 0..3, the data from byte 4, and four
    // zero bytes after it.
    std::vector<std::uint8_t> rec(4 + data.size() + 4, 0);
    const auto n = static_cast<std::uint32_t>(data.size());
    std::memcpy(rec.data(), &n, 4);
    if (!data.empty()) std::memcpy(rec.data() + 4, data.data(), data.size());
    return MusicTrackNewMIDIRawDataEvent(t, time, reinterpret_cast<const MIDIRawData*>(rec.data()));
}

inline std::string hex(const std::uint8_t* p, std::size_t n) {
    std::string s;
    // Upper-case two-digit bytes with single spaces between them, e.g. {0xF0, 0x7E} gives "F0 7E";
    // n = 0 gives "".
    for (std::size_t i = 0; i < n; ++i) s += fmt::format("{}{:02X}", i ? " " : "", p[i]);
    return s;
}

inline std::string hex(const std::vector<std::uint8_t>& bytes) { return hex(bytes.data(), bytes.size()); }

// One line per event: "time kind fields", read through the iterator.
inline std::string describe(MusicTimeStamp t, MusicEventType type, const void* data, UInt32 size) {
    // The fields are copied out with memcpy, so d need not be aligned for the struct types it is
    // read as.
    const auto* d = static_cast<const std::uint8_t*>(data);
    switch (type) {
        case kMusicEventType_MIDINoteMessage: {
            MIDINoteMessage m;
            std::memcpy(&m, d, sizeof m);
            // {:g} drops trailing zeros, so a half-beat note at beat 1 prints as "1 note 0 60 100
            // 0 0.5".
            return fmt::format("{:g} note {} {} {} {} {:g}", t, m.channel, m.note, m.velocity, m.releaseVelocity,
                               m.duration);
        }
        case kMusicEventType_MIDIChannelMessage:
            // The status byte is printed in hex and the data bytes in decimal, e.g. "0 chan C0 5
            // 0".
            return fmt::format("{:g} chan {:02X} {} {}", t, d[0], d[1], d[2]);
        case kMusicEventType_ExtendedTempo: {
            double bpm;
            // The first 8 bytes are read as a double, printed with four decimals, e.g. "0 tempo
            // 120.0000".
            std::memcpy(&bpm, d, 8);
            return fmt::format("{:g} tempo {:.4f}", t, bpm);
        }
        case kMusicEventType_Meta: {
            std::uint32_t n;
            // The length is read at byte 4 and the data at byte 8, matching the layout that meta()
            // writes.
            std::memcpy(&n, d + 4, 4);
            return fmt::format("{:g} meta {:02X} [{}]", t, d[0], hex(d + 8, n));
        }
        case kMusicEventType_MIDIRawData: {
            std::uint32_t n;
            std::memcpy(&n, d, 4);
            return fmt::format("{:g} raw [{}]", t, hex(d + 4, n));
        }
        // Any other kind still gets a line with its type number and size, so a comparison sees
        // that it is there.
        default: return fmt::format("{:g} type{} size {}", t, type, size);
    }
}

inline std::vector<std::string> events(MusicTrack track) {
    std::vector<std::string> out;
    MusicEventIterator it = nullptr;
    // A track without an iterator yields one marker line instead of an empty list, so a comparison
    // against expected events still fails.
    if (NewMusicEventIterator(track, &it) != noErr) return {"<no iterator>"};
    Boolean has = 0;
    MusicEventIteratorHasCurrentEvent(it, &has);
    while (has) {
        MusicTimeStamp t;
        MusicEventType type;
        const void* data;
        UInt32 size;
        // The loop stops at the first event whose info cannot be read, keeping the lines collected
        // so far.
        if (MusicEventIteratorGetEventInfo(it, &t, &type, &data, &size) != noErr) break;
        out.push_back(describe(t, type, data, size));
        MusicEventIteratorNextEvent(it);
        MusicEventIteratorHasCurrentEvent(it, &has);
    }
    DisposeMusicEventIterator(it);
    return out;
}

inline double length(MusicTrack t) {
    // v starts at -1, and the property call's status is ignored, so a call that leaves v untouched
    // returns -1.
    double v = -1;
    UInt32 n = sizeof v;
    MusicTrackGetProperty(t, kSequenceTrackProperty_TrackLength, &v, &n);
    return v;
}

}  // namespace seq_test
