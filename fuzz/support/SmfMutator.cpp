/*
 * Mutates a Standard MIDI File by reading it as chunks (a four-byte id, a big-endian 32-bit
 * length, then the body), changing one chunk or the list of chunks, and writing them out again
 * with every length recomputed. mutateStandardMidiFile seeds one mt19937 with `seed`, so the same
 * seed makes the same change. splitChunks fills the list, one case of the switch edits it, and
 * joinChunks rebuilds the bytes. Those bytes replace the input only when they fit in maxSize.
 * randomEvent makes new track events, with their delta times encoded by varLength.
 */
#include "fuzz/support/SmfMutator.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/support/FuzzSupport.h"

namespace fuzzing {

namespace {

// The id holds the four id bytes as read, never checked, and the body holds the bytes that
// followed, so an unchanged chunk is written back as it was.
struct Chunk {
    std::string id;
    std::string body;
};

// The file as a list of chunks; false when it does not start with a header chunk. A chunk
// whose length runs past the end takes the rest of the file.
bool splitChunks(const std::uint8_t* data, std::size_t size, std::vector<Chunk>& out) {
    std::size_t at = 0;
    // The loop stops once fewer than 8 bytes remain, so trailing bytes too short for a chunk
    // header are dropped from the rebuilt file.
    while (at + 8 <= size) {
        Chunk c;
        c.id.assign(reinterpret_cast<const char*>(data + at), 4);
        const std::uint32_t length = (std::uint32_t(data[at + 4]) << 24) | (std::uint32_t(data[at + 5]) << 16) |
                                     (std::uint32_t(data[at + 6]) << 8) | std::uint32_t(data[at + 7]);
        // A length that runs past the end is clamped: a 100-byte length at offset 0 of a 30-byte
        // file takes 22 bytes, `at` becomes 30, and joinChunks later writes 22.
        const std::size_t take = std::min<std::size_t>(length, size - at - 8);
        c.body.assign(reinterpret_cast<const char*>(data + at + 8), take);
        out.push_back(std::move(c));
        at += 8 + take;
    }
    // Six bytes are needed because setU16 writes the header at offsets 0, 2 and 4.
    return !out.empty() && out[0].id == "MThd" && out[0].body.size() >= 6;
}

std::string joinChunks(const std::vector<Chunk>& chunks) {
    std::string out;
    for (const auto& c : chunks) {
        out += c.id;
        // The length written is the body's real size, so every edit to a body is reflected in its
        // chunk header.
        const auto n = std::uint32_t(c.body.size());
        out.push_back(char(n >> 24));
        out.push_back(char(n >> 16));
        out.push_back(char(n >> 8));
        out.push_back(char(n));
        out += c.body;
    }
    return out;
}

// Seven bits per byte, most significant group first, with 0x80 set on every byte but the last: 128
// gives {0x00}, then 0x81 is inserted in front, giving 0x81 0x00.
std::string varLength(std::uint32_t v) {
    std::string out(1, char(v & 0x7F));
    while (v >>= 7) out.insert(out.begin(), char(0x80 | (v & 0x7F)));
    return out;
}

// One event, delta time first, of a kind the reader has to tell apart.
std::string randomEvent(std::mt19937& rng) {
    // Zero appears three times in twelve, and the other values lie where the encoding gains a byte
    // (127/128, 16383/16384). 0x0FFFFFFF encodes as FF FF FF 7F, and 0x00200000 as 81 80 80 00.
    static const std::uint32_t kDeltas[] = {0, 0, 0, 1, 96, 127, 128, 480, 16383, 16384, 0x0FFFFFFF, 0x00200000};
    std::string e = varLength(kDeltas[rng() % std::size(kDeltas)]);
    const char channel = char(rng() % 16);
    // Each data byte is random in 0-127 half the time; otherwise it is one of the edge values 0
    // and 127.
    const char data1 = char(rng() % 2 ? rng() % 128 : (rng() % 2 ? 0 : 127));
    const char data2 = char(rng() % 2 ? rng() % 128 : (rng() % 2 ? 0 : 127));
    switch (rng() % 12) {
        case 0: e += {char(0x90 | channel), data1, data2}; break;            // note on
        case 1: e += {char(0x80 | channel), data1, data2}; break;            // note off
        case 2: e += {data1, data2}; break;                                   // running status
        case 3: e += {char(0xB0 | channel), data1, data2}; break;            // controller
        case 4: e += {char(0xC0 | channel), data1}; break;                   // program
        case 5: e += {char(0xE0 | channel), data1, data2}; break;            // pitch bend
        case 6: {                                                             // system exclusive
            // One time in four the length is 200-2199 bytes; otherwise it is 0-7.
            const std::uint32_t n = rng() % 4 == 0 ? 200 + rng() % 2000 : rng() % 8;
            e += char(rng() % 2 ? 0xF0 : 0xF7);
            e += varLength(n);
            for (std::uint32_t i = 0; i < n; ++i) e += char(rng() % 128);
            // When the length is not zero, half the time the last declared byte becomes 0xF7, so a
            // terminator sometimes sits inside the data and sometimes is absent.
            if (n && rng() % 2) e.back() = char(0xF7);
            break;
        }
        case 7: e += {char(0xFF), 0x51, 0x03, char(rng()), char(rng()), char(rng())}; break;  // tempo
        case 8: e += {char(0xFF), 0x2F, 0x00}; break;                                         // end of track
        case 9: {                                                                              // other meta
            static const char kTypes[] = {0x00, 0x01, 0x03, 0x05, 0x20, 0x21, 0x54, 0x58, 0x59, 0x7F, 0x60};
            if (rng() % 8 == 0) {  // the writer's gap filler, which the reader passes over
                // The length here is zero, written in two bytes (0x80 0x00) rather than one.
                e += {char(0xFF), 0x7F, char(0x80), 0x00};
                break;
            }
            // One time in four the meta body is 300-1799 bytes; otherwise it is 0-6.
            const std::uint32_t n = rng() % 4 == 0 ? 300 + rng() % 1500 : rng() % 7;
            e += char(0xFF);
            e += kTypes[rng() % std::size(kTypes)];
            e += varLength(n);
            for (std::uint32_t i = 0; i < n; ++i) e += char(rng());
            break;
        }
        case 10: {  // system common and real-time bytes
            static const char kSystem[] = {char(0xF1), char(0xF2), char(0xF3), char(0xF6), char(0xF8), char(0xFA),
                                           char(0xFC), char(0xFE), char(0xF4), char(0xF9)};
            e += kSystem[rng() % std::size(kSystem)];
            // The status byte is always followed by two data bytes, whatever it is.
            e += {data1, data2};
            break;
        }
        default: e += {char(0xA0 | (rng() % 2 ? 0x00 : 0x30) | channel), data1, data2}; break;  // pressure
    }
    return e;
}

// Writes big-endian; callers rely on the header body holding at least 6 bytes, as splitChunks
// requires.
void setU16(std::string& body, std::size_t at, std::uint16_t v) {
    body[at] = char(v >> 8);
    body[at + 1] = char(v);
}

}  // namespace

std::size_t mutateStandardMidiFile(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Chunk> chunks;
    // One time in eight, or when the input has no header chunk, the libFuzzer byte mutation
    // handles the original bytes instead.
    if (rng() % 8 == 0 || !splitChunks(data, size, chunks)) return LLVMFuzzerMutate(data, size, maxSize);

    std::vector<std::size_t> tracks;
    // Every chunk after the header counts as a track, whatever its id, including foreign chunks
    // added by an earlier mutation.
    for (std::size_t i = 1; i < chunks.size(); ++i) tracks.push_back(i);
    switch (rng() % 8) {
        case 0: {  // the header: format, track count or division
            static const std::uint16_t kValues[] = {0, 1, 2, 3, 0xFFFF, 0x7FFF, 0x8000, 96, 480, 0xE728, 0xE250, 1};
            const std::uint16_t value = rng() % 2 ? kValues[rng() % std::size(kValues)] : std::uint16_t(rng());
            // The offset is 0, 2 or 4, chosen at random; half the time the value comes from the
            // table, otherwise it is 16 random bits.
            setU16(chunks[0].body, 2 * (rng() % 3), value);
            break;
        }
        case 1:  // a whole track more or less, the count following
            if (!tracks.empty() && rng() % 2) {
                chunks.erase(chunks.begin() + std::ptrdiff_t(tracks[rng() % tracks.size()]));
            } else {
                // With no track to copy, the new track is the smallest one: delta 0, then end of
                // track (FF 2F 00).
                const std::string body = tracks.empty() ? std::string("\x00\xFF\x2F\x00", 4)
                                                        : chunks[tracks[rng() % tracks.size()]].body;
                chunks.push_back(Chunk{"MTrk", body});
            }
            // The count includes every non-header chunk: for a header plus three chunks with one
            // removed, 2 is written.
            setU16(chunks[0].body, 2, std::uint16_t(chunks.size() - 1));
            break;
        case 2:  // a foreign chunk between the tracks
            // The position is 1 to chunks.size(), so the chunk can go anywhere after the header,
            // including the end. The track count is left as it was.
            chunks.insert(chunks.begin() + 1 + std::ptrdiff_t(rng() % chunks.size()),
                          Chunk{rng() % 2 ? "XFIH" : "MTrK", std::string(rng() % 16, char(rng()))});
            break;
        default: {  // inside one track: events inserted, bytes changed; its length follows
            if (tracks.empty()) {
                chunks.push_back(Chunk{"MTrk", std::string("\x00\xFF\x2F\x00", 4)});
                setU16(chunks[0].body, 2, std::uint16_t(chunks.size() - 1));
                break;
            }
            std::string& body = chunks[tracks[rng() % tracks.size()]].body;
            if (rng() % 2) {
                const std::size_t at = body.empty() ? 0 : rng() % (body.size() + 1);
                body.insert(at, randomEvent(rng));
            } else if (!body.empty()) {
                std::vector<std::uint8_t> bytes(body.begin(), body.end());
                // The 64 spare bytes let the libFuzzer mutation grow the body by up to 64 bytes;
                // the vector is then cut to the size it returns.
                bytes.resize(bytes.size() + 64);
                bytes.resize(LLVMFuzzerMutate(bytes.data(), body.size(), bytes.size()));
                body.assign(bytes.begin(), bytes.end());
            }
            break;
        }
    }
    const std::string out = joinChunks(chunks);
    // Up to here `data` is untouched, so when the rebuilt file is too large the fallback mutates
    // the original input.
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace fuzzing
