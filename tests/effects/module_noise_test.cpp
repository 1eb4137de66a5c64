// Ten seconds of white noise, then a second of silence, through every module of the library
// at 44.1, 48 and 96 kHz with its parameters pushed to the ends of their ranges: the output
// must stay finite and free of denormals (which would also stall the CPU).
#include "effects/biquad_filter_module.h"
#include "effects/multichorus_audio_module.h"
#include "effects/phaser_audio_module.h"
#include "effects/rotary_speaker_audio_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "block_signal_checks.h"
#include "module_block_host.h"

namespace {

constexpr unsigned kBlock = 512;
constexpr unsigned kRates[] = {44100, 48000, 96000};

// Which end of its range each parameter takes.
enum class Pattern { AllMin, AllMax, EvenMin, EvenMax, Random };

const char* name(Pattern p)
{
    switch (p) {
    case Pattern::AllMin: return "all at minimum";
    case Pattern::AllMax: return "all at maximum";
    case Pattern::EvenMin: return "even at minimum, odd at maximum";
    case Pattern::EvenMax: return "even at maximum, odd at minimum";
    case Pattern::Random: return "random ends";
    }
    return "";
}

// Feeds noise then silence through process() (not process_slice, which would hide garbage).
template <class Module>
void run_module(Pattern pattern, unsigned sr)
{
    SCOPED_TRACE(testing::Message() << name(pattern) << " at " << sr << " Hz");
    auto m = std::make_unique<Module>();
    std::mt19937 gen(sr);
    std::bernoulli_distribution coin;
    for (int i = 0; i < Module::param_count; i++) {
        const auto* p = m->get_param_props(i);
        bool high = false;
        switch (pattern) {
        case Pattern::AllMin: high = false; break;
        case Pattern::AllMax: high = true; break;
        case Pattern::EvenMin: high = i % 2 == 1; break;
        case Pattern::EvenMax: high = i % 2 == 0; break;
        case Pattern::Random: high = coin(gen); break;
        }
        m->par[i] = high ? p->max : p->min;
    }
    m->set_sample_rate(sr);
    m->activate();
    m->params_changed();

    blocktest::port_buffers io(*m, kBlock);
    std::uniform_real_distribution<float> noise(-1.f, 1.f);
    blocktest::clean_counter check;
    const unsigned noise_blocks = 10 * sr / kBlock, silent_blocks = sr / kBlock;
    for (unsigned b = 0; b < noise_blocks + silent_blocks; b++) {
        for (unsigned i = 0; i < kBlock; i++) {
            io.in.l[i] = b < noise_blocks ? noise(gen) : 0.f;
            io.in.r[i] = b < noise_blocks ? noise(gen) : 0.f;
        }
        EXPECT_EQ(m->process(0, kBlock, 3, 3), 3u);
        check.scan(io.out.l);
        check.scan(io.out.r);
    }
    EXPECT_EQ(check.bad, 0) << "first bad sample " << check.first_bad;
}

template <class Module>
void run_all(unsigned sr)
{
    for (Pattern p : {Pattern::AllMin, Pattern::AllMax, Pattern::EvenMin, Pattern::EvenMax, Pattern::Random})
        run_module<Module>(p, sr);
}

// One case per sample rate, so the runs spread over parallel test processes.
class ModuleNoise : public testing::TestWithParam<unsigned> {};

TEST_P(ModuleNoise, PhaserStaysFiniteAndNormal) { run_all<effects::phaser_audio_module>(GetParam()); }
TEST_P(ModuleNoise, RotarySpeakerStaysFiniteAndNormal) { run_all<effects::rotary_speaker_audio_module>(GetParam()); }
TEST_P(ModuleNoise, MultichorusStaysFiniteAndNormal) { run_all<effects::multichorus_audio_module>(GetParam()); }

TEST_P(ModuleNoise, BiquadFilterModuleStaysFiniteAndNormal)
{
    // Every mode in turn (one per second) at the extreme corner frequencies and resonances,
    // then a second without input so the cascades ring out.
    struct Corner {
        float freq, q;
    };
    const unsigned sr = GetParam();
    {
        for (const Corner c : {Corner{10.f, 0.125f}, Corner{20000.f, 8.f}, Corner{10.f, 8.f}, Corner{20000.f, 0.125f}}) {
            SCOPED_TRACE(testing::Message() << c.freq << " Hz, q " << c.q << " at " << sr << " Hz");
            dsp::biquad_filter_module f(sr);
            std::mt19937 gen(sr);
            std::uniform_real_distribution<float> noise(-1.f, 1.f);
            std::vector<float> in(kBlock), out_l(kBlock), out_r(kBlock);
            blocktest::clean_counter check;
            const unsigned per_second = sr / kBlock;
            for (unsigned b = 0; b < 11 * per_second; b++) {
                if (b % per_second == 0)
                    f.calculate_filter(c.freq, c.q, static_cast<int>(b / per_second) % 13, 1.f);
                const bool input = b < 10 * per_second;
                for (auto& v : in)
                    v = noise(gen);
                std::fill(out_l.begin(), out_l.end(), 0.f);
                std::fill(out_r.begin(), out_r.end(), 0.f);
                f.process_channel(0, in.data(), out_l.data(), kBlock, input ? 1 : 0, 64.f, 64.f);
                f.process_channel(1, in.data(), out_r.data(), kBlock, input ? 1 : 0, 0.015625f, 0.015625f);
                check.scan(out_l);
                check.scan(out_r);
            }
            EXPECT_EQ(check.bad, 0) << "first bad sample " << check.first_bad;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ModuleNoise, testing::ValuesIn(kRates));

} // namespace
