// The size fields of the 32-bit float WAV files the engine records: RIFF size, data size and
// the fact chunk's frame count. A recording too long for the format's 32-bit sizes is declared
// at the longest whole-frame length that still fits, so the RIFF size never wraps around.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

struct WavFloatSizes {
    std::uint32_t riff = 0;
    std::uint32_t data = 0;
    std::uint32_t frames = 0;
};

// Bytes of the header after the RIFF size field: "WAVE", the 18-byte format chunk, the fact
// chunk and the data chunk's own header.
inline constexpr std::uint64_t kWavFloatHeaderRest = 4 + (8 + 18) + (8 + 4) + 8;

inline WavFloatSizes wavFloatSizes(std::uint64_t frames, std::uint32_t channels) {
    const std::uint64_t frameBytes = std::uint64_t(std::max<std::uint32_t>(channels, 1)) * 4;
    const std::uint64_t maxData = (0xFFFFFFFFull - kWavFloatHeaderRest) / frameBytes * frameBytes;
    const std::uint64_t data = frames > maxData / frameBytes ? maxData : frames * frameBytes;
    return {std::uint32_t(kWavFloatHeaderRest + data), std::uint32_t(data), std::uint32_t(data / frameBytes)};
}

// Bytes of the whole header, up to the first sample.
inline constexpr std::size_t kWavFloatHeaderBytes = 8 + kWavFloatHeaderRest;

// The header of a float WAV as readers expect it: an 18-byte format chunk (no extension
// bytes) and a fact chunk with the frame count, then the data chunk's header.
inline std::array<char, kWavFloatHeaderBytes> wavFloatHeader(std::uint64_t frames, std::uint32_t channels,
                                                             std::uint32_t rate) {
    const WavFloatSizes sizes = wavFloatSizes(frames, channels);
    std::array<char, kWavFloatHeaderBytes> h{};
    std::size_t at = 0;
    auto text = [&](const char* t) {
        std::memcpy(h.data() + at, t, 4);
        at += 4;
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h[at++] = char((v >> (8 * i)) & 0xFF);
    };
    auto u16 = [&](std::uint16_t v) {
        h[at++] = char(v & 0xFF);
        h[at++] = char(v >> 8);
    };
    text("RIFF");
    u32(sizes.riff);
    text("WAVE");
    text("fmt ");
    u32(18);
    u16(3);  // IEEE float
    u16(std::uint16_t(channels));
    u32(rate);
    u32(rate * channels * 4);
    u16(std::uint16_t(channels * 4));
    u16(32);
    u16(0);
    text("fact");
    u32(4);
    u32(sizes.frames);
    text("data");
    u32(sizes.data);
    return h;
}
