// The whole audio unit's output pinned bit for bit: flanger settings (LFO on, a standing tap
// with strong feedback, parameter events inside cycles, the output limiter switched off and
// on mid-stream) on quiet material the limiter passes through, loud material it limits all
// the time, and a loud burst it must recover from, at 44.1, 48, 96 and 192 kHz in cycles of
// 1, 37, 512 and 4096 frames. The hash of every output sample's bits must equal the one in
// tests/fixtures/golden/unit_render_hashes.txt.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ParameterAddresses.h"
#include "platform/dispatch/DispatchTesting.h"
#include "support/AudioUnitHost.h"
#include "support/GoldenHashes.h"
#include "support/RenderHost.h"

using namespace ParameterAddress;

namespace {

constexpr AUAudioFrameCount kFrames = 5000;
constexpr double kRates[] = {44100.0, 48000.0, 96000.0, 192000.0};
constexpr AUAudioFrameCount kBlocks[] = {1, 37, 512, 4096};

enum class Material { quiet, loud, burst };

const char* materialName(Material m) {
    switch (m) {
    case Material::quiet: return "quiet";
    case Material::loud: return "loud";
    case Material::burst: return "loud burst, then quiet";
    }
    return "";
}

float sample(Material m, std::uint32_t channel, std::uint64_t i) {
    const double x = std::sin(0.0213 * double(i) * (channel + 1)) * 0.7 + std::sin(0.31 * double(i) + channel) * 0.3;
    switch (m) {
    case Material::quiet: return float(0.08 * x);
    case Material::loud: return float(2.5 * x);
    case Material::burst: return float((i < 1500 ? 3.0 : 0.08) * x);
    }
    return 0.0f;
}

struct Timed {
    AUAudioFrameCount at;
    AUParameterAddress address;
    float value;
};

struct Setting {
    std::string name;
    std::vector<std::pair<AUParameterAddress, float>> start;
    // Render events at their exact frame.
    std::vector<Timed> events;
    // Values set from the host's thread before the first cycle that starts at or after `at`.
    std::vector<Timed> hostChanges;
};

const std::vector<std::pair<AUParameterAddress, float>> kLively = {
    {kDudurodDelay, 0.3f},   {kDudurodDepth, 0.5f}, {kDudurodRate, 0.2f},  {kDudurodFeedback, 0.8f},
    {kDudurodStereo, 0.25f}, {kDudurodLFOModulation, 1.0f}, {kDudurodDry, 0.25f}, {kDudurodWet, 0.25f},
    {kActive, 1.0f},         {kGainIn, 1.0f},       {kGainOut, 1.0f},
};

std::vector<Setting> settings() {
    std::vector<Setting> s;
    s.push_back({"LFO on", kLively, {}, {}});
    auto standing = kLively;
    standing.insert(standing.end(), {{kDudurodLFOModulation, 0.0f}, {kDudurodFeedback, 1.0f}, {kDudurodDry, 0.5f},
                                     {kDudurodWet, 0.5f}, {kDudurodDelay, 0.0f}});
    s.push_back({"standing tap, strong feedback", standing, {}, {}});
    s.push_back({"parameter events inside cycles",
                 kLively,
                 {{700, kDudurodDelay, 0.9f}, {1234, kDudurodDry, 0.6f}, {2222, kDudurodWet, 0.1f},
                  {3001, kDudurodRate, 0.8f}, {3900, kDudurodDepth, 0.05f}, {4444, kGainOut, 0.7f}},
                 {}});
    s.push_back({"limiter switched off and on", kLively, {},
                 {{1800, kFinalLimiter, 0.0f}, {3300, kFinalLimiter, 1.0f}}});
    return s;
}

// One unit for every case (instantiating one per case would spend the time on files). Each
// case starts from the same state whatever ran before: its values are set and applied during a
// short silent run, then a fresh allocation clears the lines, restarts the LFOs, settles the
// gains on those values and brings the limiter's gain back to unity.
class UnitRenderHashes : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = host.instantiate();
        ASSERT_TRUE(made.has_value());
        unit = *made;
        unit->setMaximumFramesToRender(4096);
    }

    std::uint64_t renderHash(const Setting& s, Material material, double rate, AUAudioFrameCount block) {
        unit->hostDeallocate();
        EXPECT_TRUE(host.setOutputFormat(rate));
        Error error;
        EXPECT_TRUE(host.allocate(error)) << error.localizedDescription;
        unit->setParameter(std::int32_t(kFinalLimiter), 1.0f);
        for (const auto& [address, value] : s.start) unit->setParameter(std::int32_t(address), value);
        {
            const AUInternalRenderBlock settle = unit->internalRenderBlock();
            qovtest::ChannelBuffers silence(2, 256);
            EXPECT_EQ(host.render(settle, 256, silence, [](std::uint32_t, std::uint64_t) { return 0.0f; }), noErr);
        }
        unit->hostDeallocate();
        EXPECT_TRUE(host.allocate(error)) << error.localizedDescription;
        const AUInternalRenderBlock renderBlock = unit->internalRenderBlock();
        testing_support::drainMainQueue();

        qovtest::FloatBitsHash hash;
        qovtest::ChannelBuffers out(2, block);
        std::vector<float> left, right;
        std::size_t nextHost = 0;
        for (AUAudioFrameCount pos = 0; pos < kFrames; pos += block) {
            const AUAudioFrameCount n = std::min(block, kFrames - pos);
            for (; nextHost < s.hostChanges.size() && s.hostChanges[nextHost].at <= pos; ++nextHost) {
                unit->setParameter(std::int32_t(s.hostChanges[nextHost].address), s.hostChanges[nextHost].value);
            }
            qovtest::RenderEventList events;
            for (const Timed& e : s.events) {
                if (e.at >= pos && e.at < pos + n) {
                    events.addParameter({AUEventSampleTime(e.at), e.address, e.value});
                }
            }
            AURenderPullInputBlock pull = [&](AudioUnitRenderActionFlags*, const AudioTimeStamp*,
                                              AUAudioFrameCount frames, NSInteger, AudioBufferList* list) {
                for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
                    auto* d = static_cast<float*>(list->mBuffers[c].mData);
                    if (!d) return kAudioUnitErr_NoConnection;
                    for (AUAudioFrameCount i = 0; i < frames; ++i) d[i] = sample(material, c, pos + i);
                }
                return noErr;
            };
            for (std::uint32_t c = 0; c < 2; ++c) out.list()->mBuffers[c].mDataByteSize = n * sizeof(float);
            AudioTimeStamp ts{};
            ts.mSampleTime = double(pos);
            ts.mFlags = kAudioTimeStampSampleTimeValid;
            AudioUnitRenderActionFlags flags = 0;
            const AUAudioUnitStatus status = renderBlock(&flags, &ts, n, 0, out.list(), events.head(), &pull);
            EXPECT_EQ(status, noErr);
            if (status != noErr) return 0;
            left.insert(left.end(), out.channel(0), out.channel(0) + n);
            right.insert(right.end(), out.channel(1), out.channel(1) + n);
            testing_support::drainMainQueue();
        }
        host.takeLines();
        hash.add(left.data(), left.size());
        hash.add(right.data(), right.size());
        return hash.value();
    }

    qovtest::AudioUnitHost host;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
};

TEST_F(UnitRenderHashes, EverySettingMaterialRateAndCycleSizeRendersAsAccepted) {
    qovtest::GoldenTable table("unit_render_hashes.txt");
    for (const Setting& s : settings()) {
        for (const Material material : {Material::quiet, Material::loud, Material::burst}) {
            for (const double rate : kRates) {
                for (const AUAudioFrameCount block : kBlocks) {
                    table.check(fmt::format("{}, {} | {} Hz | block {}", s.name, materialName(material), rate, block),
                                renderHash(s, material, rate, block));
                }
            }
        }
    }
    table.finish();
}

}  // namespace
