// Reads a WAV file the way an outside program does, through sox: its rate, channels and
// samples, and whatever sox complained about. Tests of the engine's recordings use it so a
// misreading shared by our own writer and reader cannot hide a fault.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/AudioFixtures.h"
#include "support/ProgramRunner.h"

namespace testing_support {

struct SoxAudio {
    bool ok = false;     // sox read the file and exited 0
    std::string errors;  // what sox wrote to standard error ("WARN" lines and the like)
    double rate = 0.0;
    std::uint32_t channels = 0;
    std::vector<float> samples;  // interleaved

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }
    double seconds() const { return rate > 0 ? double(frames()) / rate : 0.0; }
    float at(std::size_t frame, std::uint32_t channel) const { return samples[frame * channels + channel]; }
};

// Decodes `wav` with sox; `scratch` is a path prefix for sox's output files.
inline SoxAudio soxRead(const std::string& wav, const std::string& scratch) {
    SoxAudio audio;
    auto ask = [&](const char* option) {
        ProgramRun info("/bin/sh", {"-c", std::string("sox --i ") + option + " \"$0\"", wav}, {}, scratch + "-info");
        return info.wait(30) == 0 ? info.output() : std::string();
    };
    const std::string rate = ask("-r");
    const std::string channels = ask("-c");
    if (rate.empty() || channels.empty()) return audio;
    audio.rate = std::stod(rate);
    audio.channels = std::uint32_t(std::stoul(channels));
    const std::string raw = scratch + ".f32";
    ProgramRun decode("/bin/sh", {"-c", "sox \"$0\" -t f32 \"$1\"", wav, raw}, {}, scratch + "-decode");
    audio.ok = decode.wait(60) == 0;
    audio.errors = decode.errors();
    const std::string bytes = readBytes(raw);
    audio.samples.resize(bytes.size() / sizeof(float));
    std::memcpy(audio.samples.data(), bytes.data(), audio.samples.size() * sizeof(float));
    return audio;
}

}  // namespace testing_support
