// The peak limiter's signal core pinned bit for bit: pre-gains from -40 to +40 dB, attack and
// decay at both ends of their ranges, one to eight channels, material that stays below full
// scale, material that is over it all the time, a burst it recovers from, audio that sits
// exactly at full scale, and samples that are not finite or not normal. The limiter works
// frame by frame, so every block size must give the same output; its hash must equal the one
// in tests/fixtures/golden/peak_limiter_render_hashes.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

#include "platform/audiotoolbox/PeakLimiterDSP.h"
#include "support/GoldenHashes.h"

namespace {

// With 2400 frames, a block of 37 leaves a 32-frame tail (64 × 37 = 2368), and 4096 is larger than
// the whole buffer, so partial and oversized final blocks are both exercised.
constexpr std::uint32_t kFrames = 2400;
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr std::uint32_t kBlocks[] = {1, 37, 512, 4096};

enum class Material { quiet, loud, burst, fullScale, hostile };

struct MaterialCase {
    Material kind;
    const char* name;
};
constexpr MaterialCase kMaterials[] = {{Material::quiet, "quiet"},
                                       {Material::loud, "loud"},
                                       {Material::burst, "loud burst, then quiet"},
                                       {Material::fullScale, "peaks exactly at full scale"},
                                       {Material::hostile, "not finite or not normal samples"}};

// x stays within ±1 because its two sines are scaled by 0.8 and 0.2, so each material's factor is
// its peak: 0.3 stays below full scale, 3.0 is always over it, and the burst reaches 4.0 only on
// frames 700 to 1599.
float sample(Material m, std::uint32_t channel, std::uint32_t i) {
    const double x = 0.8 * std::sin(0.0173 * double(i) * (channel + 1)) + 0.2 * std::sin(0.29 * double(i) + channel);
    switch (m) {
    case Material::quiet: return float(0.3 * x);
    case Material::loud: return float(3.0 * x);
    case Material::burst: return float((i >= 700 && i < 1600 ? 4.0 : 0.3) * x);
    // On every 97th frame, offset by 5, the sample is exactly ±1, with the sign taken from channel
    // parity, so the limiter sees samples at the boundary and not just near it.
    case Material::fullScale: return i % 97 == 5 ? (channel % 2 ? -1.0f : 1.0f) : float(0.5 * x);
    case Material::hostile:
        // The 13-frame offset per channel puts each special value on a different frame in each
        // channel, and the 401-frame period repeats it about six times in 2400 frames.
        switch ((i + 13 * channel) % 401) {
        case 7: return std::numeric_limits<float>::quiet_NaN();
        case 50: return std::numeric_limits<float>::infinity();
        case 51: return -std::numeric_limits<float>::infinity();
        // 1.0e-42 lies below the smallest normal float, so it is subnormal; 3.0e38 on frame 200 is
        // finite but close to the float maximum.
        case 90: return 1.0e-42f;
        case 91: return -0.0f;
        case 200: return 3.0e38f;
        default: return float(0.4 * x);
        }
    }
    return 0.0f;
}

struct Setting {
    const char* name;
    // Attack and decay are in seconds and preGain is in dB, as passed straight to the DSP setters.
    double attack, decay, preGain;
    std::uint32_t channels;
};

constexpr Setting kSettings[] = {
    {"defaults, stereo", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, 0.0, 2},
    {"pre-gain -0.01 dB, stereo", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, -0.01, 2},
    {"pre-gain -40 dB, stereo", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, -40.0, 2},
    {"pre-gain +12 dB, stereo", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, 12.0, 2},
    {"pre-gain +40 dB, stereo", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, 40.0, 2},
    {"fastest attack and decay, stereo", PeakLimiterDSP::kMinAttackTime, PeakLimiterDSP::kMinDecayTime, 0.0, 2},
    {"slowest attack and decay, stereo", PeakLimiterDSP::kMaxAttackTime, PeakLimiterDSP::kMaxDecayTime, 0.0, 2},
    {"defaults, mono", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, 0.0, 1},
    {"pre-gain -0.01 dB, three channels", PeakLimiterDSP::kDefaultAttackTime, PeakLimiterDSP::kDefaultDecayTime, -0.01, 3},
    {"fastest attack, eight channels", PeakLimiterDSP::kMinAttackTime, PeakLimiterDSP::kDefaultDecayTime, 0.0, 8},
};

// Each call builds a fresh DSP and regenerates the input, so no gain state carries over between
// the block sizes being compared.
std::uint64_t renderHash(const Setting& s, Material material, double rate, std::uint32_t block) {
    PeakLimiterDSP dsp;
    dsp.prepare(rate);
    dsp.setAttackTime(s.attack);
    dsp.setDecayTime(s.decay);
    dsp.setPreGain(s.preGain);
    std::vector<std::vector<float>> audio(s.channels, std::vector<float>(kFrames));
    for (std::uint32_t c = 0; c < s.channels; ++c) {
        for (std::uint32_t i = 0; i < kFrames; ++i) audio[c][i] = sample(material, c, i);
    }
    std::vector<float*> pointers(s.channels);
    // Every pass points each channel at the same offset, so one call processes one frame range
    // across all channels.
    for (std::uint32_t pos = 0; pos < kFrames; pos += block) {
        for (std::uint32_t c = 0; c < s.channels; ++c) pointers[c] = audio[c].data() + pos;
        // The min trims the final call to the frames left, which is needed whenever the block size
        // does not divide 2400.
        dsp.process(pointers.data(), s.channels, std::min(block, kFrames - pos));
    }
    // Channels are hashed in order, each over all 2400 frames, so swapping or shifting channels
    // changes the value.
    qovtest::FloatBitsHash hash;
    for (const auto& channel : audio) hash.add(channel.data(), channel.size());
    return hash.value();
}

// The loops cover 10 settings × 5 materials × 4 rates, 200 combinations, each rendered once whole
// and once at each of the four block sizes.
TEST(PeakLimiterRenderHashes, EverySettingMaterialAndRateRendersAsAcceptedInAnyBlockSize) {
    qovtest::GoldenTable table("peak_limiter_render_hashes.txt");
    for (const Setting& s : kSettings) {
        for (const MaterialCase& m : kMaterials) {
            for (const double rate : kRates) {
                const std::string name = fmt::format("{}, {} | {} Hz", s.name, m.name, rate);
                // The single-call render is the reference: every block size must match it, and
                // only this value is checked against the golden table.
                const std::uint64_t whole = renderHash(s, m.kind, rate, kFrames);
                for (const std::uint32_t block : kBlocks) {
                    EXPECT_EQ(renderHash(s, m.kind, rate, block), whole) << name << " | block " << block;
                }
                // The golden entry is looked up by the formatted name, so renaming a setting or
                // material changes its key in the table.
                table.check(name, whole);
            }
        }
    }
    table.finish();
}

}  // namespace
