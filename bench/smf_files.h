// Standard MIDI Files of a given event count for the load benchmarks, written byte by byte
// (not through our writer): format 1, 480 ticks per quarter, a conductor chunk (name, tempo,
// time signature) and 16 tracks, one per channel, each with a name, then a mix of
// notes (80 %, three sounding at a time, note-offs as velocity-0 note-ons in running status),
// controller changes (10 %) and pitch bends (10 %). "Events" count as the reader counts them:
// every event but the note-offs and the ends of track.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace smf_bench {

inline void putVlq(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t buf[4];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

inline void putChunk(std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& body) {
    const auto n = static_cast<std::uint32_t>(body.size());
    const std::uint8_t head[8] = {'M', 'T', 'r', 'k', std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                  std::uint8_t(n >> 8), std::uint8_t(n)};
    file.insert(file.end(), head, head + 8);
    file.insert(file.end(), body.begin(), body.end());
}

// One channel's track of `count` events, opening with its name ("Channel N", counted among the
// events) unless `named` is false. With `patternMarks`, the track opens with the two meta events
// a pattern-sequence file names a pattern's place with (channel prefix, sequence number),
// counted among the events.
inline std::vector<std::uint8_t> channelTrack(std::uint8_t channel, std::size_t count, bool patternMarks = false,
                                              bool named = true) {
    std::vector<std::uint8_t> out;
    out.reserve(count * 7 + 32);
    std::uint64_t now = 0;   // ticks
    std::uint64_t last = 0;  // tick of the previous event written
    std::uint8_t running = 0;
    struct Off {
        std::uint64_t tick;
        std::uint8_t key;
    };
    std::deque<Off> sounding;
    auto event = [&](std::uint64_t tick, std::initializer_list<std::uint8_t> bytes) {
        putVlq(out, static_cast<std::uint32_t>(tick - last));
        last = tick;
        auto it = bytes.begin();
        if (*it == running) ++it;  // running status
        else running = *it;
        out.insert(out.end(), it, bytes.end());
    };
    std::size_t first = 0;
    if (named) {
        const std::string name = "Channel " + std::to_string(channel + 1);
        putVlq(out, 0);
        out.insert(out.end(), {0xFF, 0x03, static_cast<std::uint8_t>(name.size())});
        out.insert(out.end(), name.begin(), name.end());
        first = 1;
    }
    if (patternMarks) {
        out.insert(out.end(), {0x00, 0xFF, 0x20, 0x01, channel, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x00});
        first += 2;
    }
    const std::uint8_t on = 0x90 | channel;
    for (std::size_t i = first; i < count; ++i) {
        while (!sounding.empty() && sounding.front().tick <= now) {
            event(sounding.front().tick, {on, sounding.front().key, 0});
            sounding.pop_front();
        }
        const std::size_t kind = i % 10;
        if (kind < 8) {
            const auto key = static_cast<std::uint8_t>(36 + (i * 7 + channel) % 60);
            event(now, {on, key, static_cast<std::uint8_t>(40 + i % 80)});
            sounding.push_back({now + 360, key});
        } else if (kind == 8) {
            event(now, {static_cast<std::uint8_t>(0xB0 | channel), 1, static_cast<std::uint8_t>(i % 128)});
        } else {
            event(now, {static_cast<std::uint8_t>(0xE0 | channel), static_cast<std::uint8_t>(i % 128), 64});
        }
        now += 120;
    }
    for (const Off& off : sounding) event(off.tick, {on, off.key, 0});
    putVlq(out, 0);
    out.insert(out.end(), {0xFF, 0x2F, 0x00});
    return out;
}

// A whole file of exactly `events` events (at least 51); `named`: each channel track opens
// with its name.
inline std::vector<std::uint8_t> makeFile(std::size_t events, bool patternMarks = false, bool named = true) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 17, 0x01, 0xE0};
    const std::vector<std::uint8_t> conductor = {0x00, 0xFF, 0x03, 0x04, 'S',  'o',  'n', 'g',
                                                 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 120 BPM
                                                 0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,
                                                 0x00, 0xFF, 0x2F, 0x00};
    putChunk(file, conductor);
    const std::size_t rest = events - 3;
    for (std::uint8_t ch = 0; ch < 16; ++ch) {
        putChunk(file, channelTrack(ch, rest / 16 + (ch < rest % 16 ? 1 : 0), patternMarks, named));
    }
    return file;
}

// A format-0 file of one track: `notes` notes of channel 0, a beat apart, half a beat long,
// opened by the track's name when `named` (so `notes` + 1 events).
inline std::vector<std::uint8_t> oneTrackFile(std::size_t notes, bool named) {
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0};
    std::vector<std::uint8_t> body;
    body.reserve(notes * 8 + 32);
    if (named) body.insert(body.end(), {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'});
    for (std::size_t i = 0; i < notes; ++i) {
        const auto key = static_cast<std::uint8_t>(36 + i % 60);
        putVlq(body, i == 0 ? 0 : 240);
        body.insert(body.end(), {0x90, key, static_cast<std::uint8_t>(40 + i % 80)});
        putVlq(body, 240);
        body.insert(body.end(), {0x80, key, 0x40});
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    putChunk(file, body);
    return file;
}

}  // namespace smf_bench
