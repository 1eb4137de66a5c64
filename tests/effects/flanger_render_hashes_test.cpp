// The stereo flanger's output pinned bit for bit over its parameter corners: every parameter
// at its lowest and highest value (the others at their defaults, LFO sweeping), the defaults
// with the LFO on and off, fixed taps at the extremes, tap glides, gain ramps, switches
// thrown mid-stream, and input that is not finite or not normal. Each setting renders at
// 44.1, 48, 96 and 192 kHz in blocks of 1, 37, 512 and 4096 frames, and the hash of every
// output sample's bits must equal the one in tests/fixtures/golden/flanger_render_hashes.txt.
// Work on the speed of the signal path must leave every one of these unchanged. The baseline
// versions of the lane loops, which machines without AVX2 run, must render the same bits as
// the ones this machine picks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "effects/dudurod_audio_module.h"
#include "effects/dudurod_lanes.h"
#include "support/GoldenHashes.h"

namespace {

using M = effects::dudurod_audio_module;

constexpr std::size_t kFrames = 5000;  // longer than the largest block, so blocks follow blocks
constexpr std::uint32_t kRates[] = {44100, 48000, 96000, 192000};
constexpr int kBlocks[] = {1, 37, 512, 4096};

enum class Input { music, hostile };

// Two partials per channel and a little seeded noise; "hostile" adds NaN, infinities, huge,
// subnormal and negative-zero samples on both channels.
std::vector<float> inputSignal(Input kind, int channel) {
    std::vector<float> x(kFrames);
    std::uint32_t state = 2024u + static_cast<std::uint32_t>(channel) * 911u;
    for (std::size_t i = 0; i < kFrames; ++i) {
        state = state * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.04;
        x[i] = static_cast<float>(0.45 * std::sin(0.0311 * (channel + 1) * double(i)) +
                                  0.2 * std::sin(0.173 * double(i) + channel) + noise);
    }
    if (kind == Input::hostile) {
        constexpr float inf = std::numeric_limits<float>::infinity();
        const std::pair<std::size_t, float> bad[] = {
            {3, std::numeric_limits<float>::quiet_NaN()}, {40, inf}, {41, -inf}, {700, 3.0e38f}, {701, -3.0e38f},
            {1200, 1.0e-40f}, {1201, -0.0f}, {2600, std::numeric_limits<float>::quiet_NaN()}, {4097, inf}};
        for (const auto& [at, v] : bad) x[at + static_cast<std::size_t>(channel)] = v;
    }
    return x;
}

struct Change {
    std::size_t at;  // applied before the first block that starts at or after this frame
    int index;
    float value;
};

struct Setting {
    std::string name;
    std::vector<std::pair<int, float>> start;  // applied after activation
    std::vector<Change> changes;
    Input input = Input::music;
};

std::vector<Setting> settings() {
    std::vector<Setting> s;
    const std::pair<int, float> lfoOn{M::index_lfo, 1.f};
    s.push_back({"defaults, LFO off", {}, {}});
    s.push_back({"defaults, LFO on", {lfoOn}, {}});
    const std::pair<int, const char*> parameters[] = {
        {M::index_delay, "delay"},     {M::index_depth, "depth"},   {M::index_rate, "rate"},
        {M::index_feedback, "feedback"}, {M::index_stereo, "stereo"}, {M::index_dry, "dry"},
        {M::index_wet, "wet"},         {M::index_active, "active"}, {M::index_level_in, "level in"},
        {M::index_level_out, "level out"}};
    for (const auto& [index, name] : parameters) {
        s.push_back({fmt::format("{} min, LFO on", name), {lfoOn, {index, 0.f}}, {}});
        s.push_back({fmt::format("{} max, LFO on", name), {lfoOn, {index, 1.f}}, {}});
    }
    // A standing tap: the shortest and longest distances, and feedback at both ends.
    for (const auto& [index, name] : {std::pair{M::index_delay, "delay"}, std::pair{M::index_depth, "depth"},
                                      std::pair{M::index_feedback, "feedback"}}) {
        s.push_back({fmt::format("{} min, LFO off", name), {{index, 0.f}}, {}});
        s.push_back({fmt::format("{} max, LFO off", name), {{index, 1.f}}, {}});
    }
    std::vector<std::pair<int, float>> all_min{lfoOn}, all_max{lfoOn};
    for (const auto& [index, name] : parameters) {
        // The sweep at its lowest; gains at 0 would hide it, so they keep their defaults.
        if (index == M::index_delay || index == M::index_depth || index == M::index_rate ||
            index == M::index_feedback || index == M::index_stereo) {
            all_min.emplace_back(index, 0.f);
        }
        all_max.emplace_back(index, 1.f);
    }
    s.push_back({"delay, depth, rate, feedback and stereo min, LFO on", all_min, {}});
    s.push_back({"every parameter max, LFO on", all_max, {}});
    s.push_back({"LFO value below 1 leaves it off", {{M::index_lfo, 0.999f}, {M::index_rate, 1.f}}, {}});

    s.push_back({"tap glides on delay and depth jumps, LFO on",
                 {lfoOn, {M::index_rate, 0.05f}},
                 {{900, M::index_delay, 0.9f}, {2300, M::index_depth, 1.f}, {3100, M::index_delay, 0.f},
                  {4200, M::index_depth, 0.1f}}});
    s.push_back({"tap glides with the LFO off",
                 {{M::index_feedback, 0.9f}},
                 {{600, M::index_delay, 1.f}, {1000, M::index_delay, 0.05f}, {4100, M::index_depth, 0.7f}}});
    s.push_back({"gain ramps on dry and wet",
                 {lfoOn, {M::index_feedback, 0.3f}},
                 {{500, M::index_dry, 0.05f}, {520, M::index_wet, 0.9f}, {1900, M::index_dry, 0.6f},
                  {3000, M::index_wet, 0.f}, {4150, M::index_dry, 0.25f}}});
    s.push_back({"wet path and levels switched mid-stream",
                 {lfoOn, {M::index_level_in, 0.5f}, {M::index_level_out, 0.8f}, {M::index_active, 0.f}},
                 {{1500, M::index_active, 1.f}, {2500, M::index_level_in, 1.f}, {3500, M::index_level_out, 0.3f},
                  {4500, M::index_active, 0.4f}}});
    s.push_back({"LFO switched on, stereo moved, LFO off",
                 {{M::index_rate, 0.7f}, {M::index_stereo, 0.9f}},
                 {{800, M::index_lfo, 1.f}, {2000, M::index_stereo, 0.1f}, {3600, M::index_lfo, 0.f}}});
    {
        // Automation every 37 frames: the tap glides and the gains ramp almost all the time.
        Setting automated{"delay and dry automated every 37 frames, LFO on", {lfoOn}, {}};
        for (std::size_t at = 37, k = 0; at < kFrames; at += 37, ++k) {
            automated.changes.push_back({at, M::index_delay, k % 2 ? 0.2f : 0.35f});
            automated.changes.push_back({at, M::index_dry, k % 3 ? 0.3f : 0.2f});
        }
        s.push_back(std::move(automated));
    }
    s.push_back({"hostile input, LFO on", {lfoOn, {M::index_feedback, 1.f}}, {}, Input::hostile});
    s.push_back({"hostile input, LFO off", {{M::index_delay, 0.f}, {M::index_depth, 0.f}}, {}, Input::hostile});
    return s;
}

std::uint64_t renderHash(const Setting& s, std::uint32_t rate, int block) {
    M m;
    m.set_sample_rate(rate);
    m.activate();
    for (const auto& [index, value] : s.start) m.setParameter(index, value);
    std::vector<float> l = inputSignal(s.input, 0), r = inputSignal(s.input, 1);
    std::size_t pos = 0, next = 0;
    while (pos < kFrames) {
        for (; next < s.changes.size() && s.changes[next].at <= pos; ++next) {
            m.setParameter(s.changes[next].index, s.changes[next].value);
        }
        const std::size_t n = std::min(static_cast<std::size_t>(block), kFrames - pos);
        m.process(l.data() + pos, r.data() + pos, static_cast<int>(n));
        pos += n;
    }
    qovtest::FloatBitsHash hash;
    hash.add(l.data(), l.size());
    hash.add(r.data(), r.size());
    return hash.value();
}

// Restores the lane versions picked for this machine however the test ends.
struct BaselineLanes {
    BaselineLanes() { dsp::dudurod_lanes::use_baseline_only(true); }
    ~BaselineLanes() { dsp::dudurod_lanes::use_baseline_only(false); }
};

TEST(FlangerRenderHashes, EveryCornerRateAndBlockSizeRendersAsAccepted) {
    qovtest::GoldenTable table("flanger_render_hashes.txt");
    const bool wide = dsp::dudurod_lanes::has_wide_version();
    for (const Setting& s : settings()) {
        for (const std::uint32_t rate : kRates) {
            for (const int block : kBlocks) {
                const std::string name = fmt::format("{} | {} Hz | block {}", s.name, rate, block);
                const std::uint64_t hash = renderHash(s, rate, block);
                table.check(name, hash);
                if (wide) {
                    const BaselineLanes baseline;
                    EXPECT_EQ(renderHash(s, rate, block), hash) << "baseline lanes differ: " << name;
                }
            }
        }
    }
    table.finish();
}

}  // namespace
