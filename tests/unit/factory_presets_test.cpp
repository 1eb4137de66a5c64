// The factory presets the bundle ships (resources/Presets): each one installs with the unit,
// loads through the unit's factory-preset path and sets exactly the flanger values its file
// holds; rendered, each changes the sound, stays finite and below full scale, and sounds
// unlike every other one.
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "kernel/ParameterAddresses.h"
#include "presets/QOVPreset.h"
#include "support/AudioUnitHost.h"

using namespace ParameterAddress;

namespace {

namespace fs = std::filesystem;
using qovtest::AudioUnitHost;
using qovtest::ChannelBuffers;

constexpr double kRate = 48000.0;
constexpr AUAudioFrameCount kBlock = 512;
constexpr std::size_t kBlocks = 94;  // about one second

fs::path shippedPresetFolder() {
    const char* resources = std::getenv("QOV_RESOURCES");
    EXPECT_NE(resources, nullptr) << "QOV_RESOURCES names the source tree's resource folder";
    return fs::path(resources ? resources : "resources") / "Presets";
}

std::vector<std::string> shippedPresetNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shippedPresetFolder())) {
        if (entry.path().extension() == ".aupreset") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every parameter a preset file holds, as the preset reader reports it.
struct RecordingSink final : QOVPresetDelegate {
    std::map<AUParameterAddress, AUValue> values;
    void onFoundParameter(std::int64_t, const std::string&, AUParameterAddress address, AUValue value) override {
        values[address] = value;
    }
};

std::map<AUParameterAddress, AUValue> fileValues(const std::string& name) {
    QOVPreset preset;
    RecordingSink sink;
    EXPECT_TRUE(preset.load(shippedPresetFolder() / (name + ".aupreset"), &sink)) << name;
    return sink.values;
}

// A unit whose bundle carries the shipped presets (in place of the host's stand-ins), which its
// construction installs into the Documents folder.
std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unitWithShippedPresets(AudioUnitHost& host) {
    const fs::path bundlePresets = fs::path(host.deliverable().resourcesPath()) / "Presets";
    fs::remove_all(bundlePresets);
    fs::copy(shippedPresetFolder(), bundlePresets, fs::copy_options::recursive);
    auto made = host.instantiate();
    EXPECT_TRUE(made.has_value());
    return made ? *made : nullptr;
}

// Chooses the factory preset `name` the way a host does: from the unit's own list.
::testing::AssertionResult choose(QOV_Dudurod_Extension_AudioUnit& unit, const std::string& name) {
    const auto presets = unit.factoryPresets();
    const auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p->name == name; });
    if (it == presets.end()) return ::testing::AssertionFailure() << name << " is not among the factory presets";
    unit.setCurrentPreset(*it);
    if (unit.currentPreset() != *it) return ::testing::AssertionFailure() << name << " was not taken";
    return ::testing::AssertionSuccess();
}

class FactoryPresetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit = unitWithShippedPresets(host);
        ASSERT_NE(unit, nullptr);
        host.takeLines();
    }

    std::vector<float> allValues() {
        std::vector<float> values;
        for (const auto& row : kParameterTable) values.push_back(unit->getParameter(std::int32_t(row.address)));
        return values;
    }

    AudioUnitHost host;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
};

TEST_F(FactoryPresetsTest, TheUnitListsEveryShippedPreset) {
    const auto names = shippedPresetNames();
    EXPECT_GE(names.size(), 10u) << "a set that covers the flanger's range";
    std::vector<std::string> listed;
    for (const auto& preset : unit->factoryPresets()) listed.push_back(preset->name);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names);
}

TEST_F(FactoryPresetsTest, EachPresetSetsExactlyItsFlangerValues) {
    for (const auto& name : shippedPresetNames()) {
        SCOPED_TRACE(name);
        const auto file = fileValues(name);
        // Every flanger parameter, in its range, the switches exactly off or on, nothing else:
        // a factory preset never changes bypass, limiter, display or controller assignments.
        ASSERT_EQ(file.size(), kLastFlanger - kFirstFlanger + 1);
        for (const auto& [address, value] : file) {
            ASSERT_TRUE(isFlanger(address)) << address;
            const ParameterRow* row = findParameterRow(address);
            EXPECT_GE(value, row->minValue) << row->identifier;
            EXPECT_LE(value, row->maxValue) << row->identifier;
            if (row->unit == AudioUnitParameterUnit::Boolean) {
                EXPECT_TRUE(value == 0.0f || value == 1.0f) << row->identifier << " " << value;
            }
        }

        // Start from values no preset holds, so each value seen afterwards came from the file.
        for (const auto& row : kParameterTable) {
            if (isFlanger(row.address)) unit->setParameter(std::int32_t(row.address), 0.123f);
        }
        unit->setParameter(std::int32_t(kBypass), 1.0f);
        unit->setParameter(std::int32_t(kDudurodRateController), 99.0f);
        std::vector<float> expected = allValues();
        for (std::size_t i = 0; i < kParameterTable.size(); ++i) {
            const auto it = file.find(kParameterTable[i].address);
            if (it != file.end()) expected[i] = it->second;
        }
        host.takeLines();

        ASSERT_TRUE(choose(*unit, name));
        EXPECT_EQ(allValues(), expected);
        for (const auto& line : host.takeLines()) {
            EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
            EXPECT_EQ(line.find("WARNING"), std::string::npos) << line;
        }
    }
}

// A short loop through the whole unit: a sawtooth phrase, a noise burst, then silence for the
// tail, the same in both channels (mono in, so any stereo difference is the effect's).
float loopSample(std::uint64_t i) {
    const double t = double(i) / kRate;
    if (t < 0.5) {
        const double f = t < 0.25 ? 110.0 : 164.81;  // A2, then E3
        const double phase = std::fmod(t * f, 1.0);
        return float(0.5 * (2.0 * phase - 1.0));
    }
    if (t < 0.7) {
        std::uint32_t x = std::uint32_t(i) * 2654435761u;  // a fixed, white-ish sequence
        x ^= x >> 15;
        x *= 2246822519u;
        x ^= x >> 13;
        return float(0.5 * (double(x) / 4294967295.0 * 2.0 - 1.0));
    }
    return 0.0f;
}

// The loop, once for each channel (left then right).
std::vector<float> loopInput() {
    std::vector<float> x;
    for (int c = 0; c < 2; ++c) {
        for (std::uint64_t i = 0; i < kBlocks * kBlock; ++i) x.push_back(loopSample(i));
    }
    return x;
}

// The unit's output for the loop, left then right, with the factory preset `name` chosen.
std::vector<float> renderPreset(const std::string& name) {
    AudioUnitHost host;
    const auto unit = unitWithShippedPresets(host);
    if (!unit) return {};
    EXPECT_TRUE(choose(*unit, name));
    EXPECT_EQ(unit->getParameter(std::int32_t(kFinalLimiter)), 0.0f) << "the flanger's own output is checked";

    EXPECT_TRUE(host.setOutputFormat(kRate));
    Error error;
    EXPECT_TRUE(host.allocate(error));
    const AUInternalRenderBlock block = unit->internalRenderBlock();
    std::vector<float> left, right;
    ChannelBuffers out(2, kBlock);
    for (std::size_t b = 0; b < kBlocks; ++b) {
        EXPECT_EQ(host.render(block, kBlock, out, [](std::uint32_t, std::uint64_t i) { return loopSample(i); }),
                  noErr);
        left.insert(left.end(), out.samples(0).begin(), out.samples(0).end());
        right.insert(right.end(), out.samples(1).begin(), out.samples(1).end());
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

double rms(const std::vector<float>& x) {
    double sum = 0.0;
    for (float v : x) sum += double(v) * v;
    return std::sqrt(sum / double(x.size()));
}

std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// What is left of `y` once the part proportional to `x` is taken away: zero for a signal that
// is the dry input at any gain.
std::vector<float> residualAfterGain(const std::vector<float>& y, const std::vector<float>& x) {
    double xy = 0.0, xx = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        xy += double(x[i]) * y[i];
        xx += double(x[i]) * x[i];
    }
    const double g = xx > 0.0 ? xy / xx : 0.0;
    std::vector<float> r(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) r[i] = float(y[i] - g * x[i]);
    return r;
}

TEST(FactoryPresetSound, EachPresetChangesTheLoopAudiblyStaysInRangeAndSoundsItsOwn) {
    const std::vector<float> input = loopInput();
    const double inputRms = rms(input);
    std::map<std::string, std::vector<float>> outputs;
    for (const auto& name : shippedPresetNames()) {
        SCOPED_TRACE(name);
        const std::vector<float> y = renderPreset(name);
        ASSERT_EQ(y.size(), input.size());
        float peak = 0.0f;
        for (float v : y) {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        // Neither silent nor clipping: the loop peaks at -6 dBFS, no preset takes it past
        // full scale.
        EXPECT_GT(rms(y), 0.25 * inputRms);
        EXPECT_LE(peak, 1.0f);
        // Not the dry signal at some gain: the flanger's own part is above -20 dB of the loop.
        EXPECT_GT(rms(residualAfterGain(y, input)), 0.1 * inputRms);
        outputs[name] = y;
    }

    // Every two presets sound different: their outputs differ by more than -20 dB of the loop.
    for (auto a = outputs.begin(); a != outputs.end(); ++a) {
        for (auto b = std::next(a); b != outputs.end(); ++b) {
            EXPECT_GT(rms(difference(a->second, b->second)), 0.1 * inputRms) << a->first << " / " << b->first;
        }
    }
}

}  // namespace
