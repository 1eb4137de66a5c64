// The flanger's output for ordinary audio, pinned bit for bit: each case renders a fixed
// signal through the module with a fixed script of parameter changes and block sizes, and the
// FNV-1a hash of every output sample's bits must match the hash recorded when the behaviour
// was accepted. Any change to the arithmetic of the delay line, the tap glide, the smoothers or
// the LFO shows here, so hardening of the signal path can prove it left finite audio alone.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "effects/dudurod_audio_module.h"

namespace {

using effects::dudurod_audio_module;
using M = dudurod_audio_module;
constexpr int kDelay = M::index_delay, kDepth = M::index_depth, kRate = M::index_rate, kFeedback = M::index_feedback,
              kStereo = M::index_stereo, kLfo = M::index_lfo, kDry = M::index_dry, kWet = M::index_wet,
              kActive = M::index_active, kLevelIn = M::index_level_in, kLevelOut = M::index_level_out;

// A musical test signal: two detuned partials plus a little seeded noise, different per channel.
std::vector<float> test_signal(std::size_t n, int channel) {
    std::vector<float> x(n);
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(channel) * 777u;
    for (std::size_t i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
        const double t = static_cast<double>(i) / 48000.0;
        x[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (220.0 + channel * 3) * t) +
                                  0.2 * std::sin(2 * std::numbers::pi * 1337.0 * t) + noise);
    }
    return x;
}

struct Change {
    std::size_t at;  // frame where the value is applied (before that block)
    int index;
    float value;
};

struct GoldenCase {
    const char* name;
    std::vector<std::pair<int, float>> start;  // values applied after activation
    std::vector<Change> changes;
    std::vector<int> blocks;  // block sizes, repeated until the signal ends
    std::uint64_t hash;
};

std::uint64_t render_hash(const GoldenCase& c) {
    constexpr std::size_t frames = 24000;
    dudurod_audio_module m;
    m.set_sample_rate(48000);
    m.activate();
    for (const auto& [index, value] : c.start) m.setParameter(index, value);
    std::vector<float> l = test_signal(frames, 0), r = test_signal(frames, 1);
    std::size_t pos = 0, b = 0, next_change = 0;
    while (pos < frames) {
        while (next_change < c.changes.size() && c.changes[next_change].at <= pos) {
            m.setParameter(c.changes[next_change].index, c.changes[next_change].value);
            ++next_change;
        }
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(c.blocks[b++ % c.blocks.size()]), frames - pos);
        m.process(l.data() + pos, r.data() + pos, static_cast<int>(n));
        pos += n;
    }
    std::uint64_t h = 1469598103934665603ull;
    for (const std::vector<float>* ch : {&l, &r}) {
        for (float v : *ch) {
            std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
            for (int k = 0; k < 4; ++k) {
                h ^= (bits >> (8 * k)) & 0xFFu;
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

TEST(FlangerGolden, FiniteAudioRendersBitForBitAsAccepted) {
    const GoldenCase cases[] = {
        {"defaults, LFO off", {}, {}, {256}, 7056657126351536346ull},
        {"LFO sweeping, large blocks", {{kLfo, 1.f}, {kRate, 0.2f}, {kDepth, 0.5f}, {kFeedback, 0.8f}}, {}, {512}, 12702354228589025622ull},
        {"LFO sweeping, odd block sizes", {{kLfo, 1.f}, {kRate, 0.6f}, {kDelay, 0.3f}, {kFeedback, 0.1f}}, {}, {1, 7, 64, 333, 1000}, 10750886737820193408ull},
        {"delay and depth jumps glide the tap",
         {{kLfo, 1.f}, {kRate, 0.05f}},
         {{3000, kDelay, 0.9f}, {9000, kDepth, 1.f}, {15000, kDelay, 0.f}},
         {128},
         13752891727548443024ull},
        {"gain changes ride the smoothers",
         {{kFeedback, 0.2f}},
         {{2000, kDry, 0.1f}, {2100, kWet, 0.9f}, {6000, kDry, 0.25f}, {12000, kActive, 0.f}, {18000, kActive, 1.f}},
         {96},
         14050687738250985299ull},
        {"negative feedback, longest taps, stereo offset",
         {{kDelay, 1.f}, {kDepth, 1.f}, {kFeedback, 0.f}, {kStereo, 0.75f}, {kLfo, 1.f}, {kRate, 1.f}},
         {{10000, kStereo, 0.3f}},
         {200, 57},
         14931913009138411902ull},
        {"input and output gains, wet path off then on",
         {{kLevelIn, 0.5f}, {kLevelOut, 0.8f}, {kActive, 0.f}},
         {{8000, kActive, 1.f}, {16000, kLevelIn, 1.f}},
         {4096},
         5651822734171597324ull},
    };
    for (const GoldenCase& c : cases) EXPECT_EQ(render_hash(c), c.hash) << c.name;
}

}  // namespace
