// Parameter values far outside every range (negative, beyond the integer range, infinite, NaN)
// as a careless host or a damaged preset could send them. Every conversion to an integer must
// saturate instead of being undefined (the sanitizer build aborts on such a conversion), and
// once the value is put back the module must play finite audio again.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "effects/biquad_filter_module.h"
#include "effects/bitreduction.h"
#include "effects/crossover.h"
#include "effects/dudurod_audio_module.h"
#include "effects/lookahead_limiter.h"
#include "effects/multichorus_audio_module.h"
#include "effects/phaser_audio_module.h"
#include "effects/pulsator_audio_module.h"
#include "effects/reverb.h"
#include "effects/ringmodulator_audio_module.h"
#include "effects/rotary_speaker_audio_module.h"
#include "effects/samplereduction.h"
#include "effects/simple_lfo.h"
#include "effects/tap_distortion.h"
#include "effects/transients.h"
#include "module_block_host.h"

namespace {

// Infinity kept as a named constant for kExtremes below.
const float kInf = std::numeric_limits<float>::infinity();
// Eight values: a small negative, ±3.5e9 (beyond the range of a 32-bit int, whose maximum is about
// 2.1e9), ±1e30, both infinities and a quiet NaN.
const float kExtremes[] = {-3.f, -3.5e9f, 3.5e9f, 1e30f, -1e30f, kInf, -kInf, std::numeric_limits<float>::quiet_NaN()};

// Checks both channels of every frame and returns false at the first NaN or infinity.
bool all_finite(const blocktest::stereo& s) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (!std::isfinite(s.l[i]) || !std::isfinite(s.r[i])) return false;
    return true;
}

// Every parameter of a module in turn at every extreme value, applied and played; then the
// default is put back and the module must play finite audio.
template <class Module>
void every_parameter_at_every_extreme() {
    const blocktest::stereo noise = blocktest::white(512, 3);
    // Runs param_count parameters times 8 extremes, one module each.
    for (int p = 0; p < Module::param_count; ++p) {
        for (float v : kExtremes) {
            SCOPED_TRACE(testing::Message() << "parameter " << p << " = " << v);
            // A new active module for each combination, so one extreme cannot carry state into the
            // next.
            auto m = blocktest::make_active<Module>(48000);
            const float before = m->par[p];
            m->par[p] = v;
            m->params_changed();
            // The output of the extreme run is not inspected. It only has to run, so that any
            // undefined conversion is caught by the sanitizer build.
            blocktest::run_blocks(*m, noise);
            m->par[p] = before;
            m->params_changed();
            // The value is restored and activate then clears any state the extreme left behind,
            // before the finite check.
            m->activate();
            EXPECT_TRUE(all_finite(blocktest::run_blocks(*m, noise)));
        }
    }
}

TEST(ParameterExtremes, PhaserModule) { every_parameter_at_every_extreme<effects::phaser_audio_module>(); }
TEST(ParameterExtremes, RotarySpeakerModule) { every_parameter_at_every_extreme<effects::rotary_speaker_audio_module>(); }
TEST(ParameterExtremes, MultiVoiceChorusModule) { every_parameter_at_every_extreme<effects::multichorus_audio_module>(); }
TEST(ParameterExtremes, PulsatorModule) { every_parameter_at_every_extreme<effects::pulsator_audio_module>(); }
TEST(ParameterExtremes, RingModulatorModule) { every_parameter_at_every_extreme<effects::ringmodulator_audio_module>(); }
TEST(ParameterExtremes, FlangerModuleThroughItsSlots) { every_parameter_at_every_extreme<effects::dudurod_audio_module>(); }

// Through setParameter the output is checked directly after the extreme value, with no restore, so
// every index has to yield finite audio even while it is set to an extreme.
TEST(ParameterExtremes, FlangerModuleThroughTheKernelsSetter) {
    const blocktest::stereo noise = blocktest::white(2048, 5);
    for (int index = 0; index < effects::dudurod_audio_module::index_count; ++index) {
        for (float v : kExtremes) {
            effects::dudurod_audio_module m;
            m.set_sample_rate(48000);
            m.activate();
            m.setParameter(index, v);
            blocktest::stereo x = noise;
            m.process(x.l.data(), x.r.data(), static_cast<int>(x.size()));
            EXPECT_TRUE(all_finite(x)) << "index " << index << " = " << v;
        }
    }
}

// The blocks' own setters, each with one value at a time at every extreme, then some audio.
TEST(ParameterExtremes, BlockSetters) {
    for (float v : kExtremes) {
        SCOPED_TRACE(testing::Message() << "value " << v);
        // For ±1e30, the only finite values above 1e29, dv becomes v * 1e270 = ±1e300 as a double,
        // which is far beyond the float range. Every other value is passed on unchanged, so
        // convert_periodic sees both ordinary extremes and double-only ones.
        const double dv = std::isfinite(v) && std::fabs(v) > 1e29f ? v * 1e270 : v;  // 1e300 for the doubles
        {
            dsp::samplereduction s;
            s.set_params(v);
            for (int i = 0; i < 64; ++i) s.process(0.5 * i);
        }
        // which picks the one argument that gets v, while the others keep ordinary values, so each
        // argument is tested alone.
        for (int which = 0; which < 4; ++which) {
            dsp::lookahead_limiter lim;
            lim.set_sample_rate(48000);
            lim.set_params(which == 0 ? v : 0.5f, which == 1 ? v : 5.f, which == 2 ? v : 50.f, which == 3 ? v : 1.f, true);
            lim.reset();
            for (int i = 0; i < 64; ++i) {
                float l = 0.9f, r = -0.9f;
                lim.process(l, r);
            }
        }
        for (int which = 0; which < 5; ++which) {
            dsp::transients t;
            t.set_channels(2);
            t.set_sample_rate(48000);
            t.set_params(which == 0 ? v : 10.f, which == 1 ? v : 0.5f, which == 2 ? v : 50.f, which == 3 ? v : 0.f,
                         which == 4 ? v : 0.5f, 10);
            for (int i = 0; i < 64; ++i) {
                float frame[2] = {0.5f, -0.5f};
                t.process(frame, 0.5f);
            }
        }
        for (int which = 0; which < 2; ++which) {
            dsp::tap_distortion d;
            d.set_sample_rate(48000);
            d.activate();
            d.set_params(which == 0 ? v : 5.f, which == 1 ? v : 5.f);
            for (int i = 0; i < 64; ++i) d.process(0.25f);
        }
        for (int which = 0; which < 3; ++which) {
            dsp::bitreduction b;
            b.set_params(which == 0 ? v : 4.f, which == 1 ? v : 0.5f, false, 0, which == 2 ? v : 1.f, 0.5f);
            for (int i = 0; i < 64; ++i) b.process(0.01f * i);
        }
        {
            dsp::simple_lfo lfo;
            // Every float argument of the LFO gets v, and the phase is then set to v as well,
            // before reading the value after each step.
            lfo.set_params(v, 1, v, 48000, v, v);
            lfo.advance(100);
            (void)lfo.get_value();
            lfo.set_phase(v);
            (void)lfo.get_value();
            (void)dsp::convert_periodic(dv, dsp::UNIT_MS, dsp::UNIT_HZ);
        }
        {
            dsp::reverb r;
            r.set_sample_rate(48000);
            r.set_lfo_rate(v);
            r.set_diffusion(v);
            r.set_cutoff(v);
            r.set_fb(0.5f);
            r.update_times();
            for (int i = 0; i < 64; ++i) {
                float l = 0.5f, rr = 0.5f;
                r.process(l, rr);
            }
        }
        {
            dsp::crossover c;
            c.init(2, 3, 48000);
            c.set_mode(1);
            c.set_filter(0, v);
            c.set_level(1, v);
            const float frame[2] = {0.5f, 0.5f};
            for (int i = 0; i < 64; ++i) c.process(frame);
        }
        {
            dsp::biquad_filter_module f(48000);
            // The same extreme goes into three of the four filter arguments at once, followed by a
            // 64-sample block.
            f.calculate_filter(v, v, 1, v);
            std::vector<float> in(64, 0.5f), out(64);
            f.process_channel(0, in.data(), out.data(), 64, 1);
        }
        {
            // One flanger channel gets the value through every delay, rate and phase setter before
            // a 256-sample block is processed in place.
            dsp::simple_dudurod<float, 2048> fl;
            fl.setup(48000);
            fl.set_min_delay(v);
            fl.set_mod_depth(v);
            fl.set_rate(v);
            fl.reset_phase(v);
            fl.inc_phase(v);
            std::vector<float> x(256, 0.5f);
            fl.process(x.data(), x.data(), 256, true, 1.f, 1.f);
        }
    }
}

}  // namespace
