// The size fields of the 32-bit float WAV files the engine records: RIFF size, data size and
// the fact chunk's frame count. A recording too long for the format's 32-bit sizes is declared
// at the longest whole-frame length that still fits, so the RIFF size never wraps around.
#pragma once

#include <algorithm>
#include <cstdint>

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
