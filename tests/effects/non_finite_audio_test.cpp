// A NaN or an infinity in the audio must count as silence in every module and DSP block that
// keeps state: one such sample gives exactly the output of a twin fed 0 in its place (so it
// can neither poison a delay line, a filter or an envelope for good nor reach the host), and
// a reset brings back exactly what a twin that only ever heard silence plays.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "effects/biquad_d1.h"
#include "effects/biquad_d2.h"
#include "effects/biquad_filter_module.h"
#include "effects/crossover.h"
#include "effects/dudurod_audio_module.h"
#include "effects/lookahead_limiter.h"
#include "effects/multichorus_audio_module.h"
#include "effects/onepole.h"
#include "effects/phaser_audio_module.h"
#include "effects/pulsator_audio_module.h"
#include "effects/reverb.h"
#include "effects/ringmodulator_audio_module.h"
#include "effects/rotary_speaker_audio_module.h"
#include "effects/samplereduction.h"
#include "effects/simple_dudurod.h"
#include "effects/simple_phaser.h"
#include "effects/tap_distortion.h"
#include "effects/transients.h"
#include "module_block_host.h"

namespace {

// Anything that turns a stereo signal into a stereo signal block by block and can be reset.
class Subject {
public:
    virtual ~Subject() = default;
    // Works in place: l and r hold the block's input on entry and its output on return, for n
    // frames each.
    virtual void process(float* l, float* r, int n) = 0;
    virtual void reset() = 0;
};

// A module of the framework, driven through its ports; reset is its activation.
template <class Module>
class ModuleSubject : public Subject {
public:
    // Sets the sample rate and activates before configure runs, then calls params_changed last so
    // that any par values written by configure reach the module's DSP.
    explicit ModuleSubject(std::function<void(Module&)> configure) {
        module_.set_sample_rate(48000);
        module_.activate();
        if (configure) configure(module_);
        module_.params_changed();
    }
    void process(float* l, float* r, int n) override {
        // The inputs are copied out before outs is pointed at the caller's buffers, so the module
        // cannot overwrite input it has not yet read while it writes its output.
        std::vector<float> in_l(l, l + n), in_r(r, r + n);
        module_.ins[0] = in_l.data();
        module_.ins[1] = in_r.data();
        module_.outs[0] = l;
        module_.outs[1] = r;
        module_.process(0u, static_cast<std::uint32_t>(n), ~0u, ~0u);
    }
    // The reset test compares two instances after this call, so activate has to clear every piece
    // of state a signal can leave behind.
    void reset() override { module_.activate(); }

private:
    Module module_;
};

// The flanger as the kernel drives it: normalised parameters, in place, reset by activation.
class FlangerSubject : public Subject {
public:
    // The sample rate and activation come before the parameters, in the same order as
    // ModuleSubject.
    FlangerSubject() {
        module_.set_sample_rate(48000);
        module_.activate();
        using M = effects::dudurod_audio_module;
        module_.setParameter(M::index_lfo_on, 1.f);
        module_.setParameter(M::index_lfo, 1.f);
        module_.setParameter(M::index_rate, 0.3f);
        module_.setParameter(M::index_feedback, 0.95f);  // strong feedback: state lasts
        module_.setParameter(M::index_wet, 0.6f);
    }
    void process(float* l, float* r, int n) override { module_.process(l, r, n); }
    void reset() override { module_.activate(); }

private:
    effects::dudurod_audio_module module_;
};

// A block with a per-sample stereo call.
class StereoBlockSubject : public Subject {
public:
    // Wraps two callables: step changes one stereo frame in place, and reset restores the block
    // behind it.
    StereoBlockSubject(std::function<void(float&, float&)> step, std::function<void()> reset)
        : step_(std::move(step)), reset_(std::move(reset)) {}
    void process(float* l, float* r, int n) override {
        for (int i = 0; i < n; ++i) step_(l[i], r[i]);
    }
    void reset() override { reset_(); }

private:
    std::function<void(float&, float&)> step_;
    std::function<void()> reset_;
};

// Returns a factory rather than a block. Each call builds a fresh Block and shares it between the
// step and reset lambdas through a shared_ptr, so both act on one instance while two calls give
// twins that share no state.
template <class Block>
std::function<std::unique_ptr<Subject>()> stereo_block(std::function<void(Block&)> setup,
                                                       std::function<void(Block&, float&, float&)> step,
                                                       std::function<void(Block&)> reset) {
    // Captures setup, step and reset by copy so the factory stays valid after stereo_block returns
    // and can be called any number of times.
    return [=] {
        auto block = std::make_shared<Block>();
        setup(*block);
        return std::make_unique<StereoBlockSubject>([block, step](float& l, float& r) { step(*block, l, r); },
                                                    [block, reset] { reset(*block); });
    };
}

// Two mono blocks of one type, one per channel, with a per-sample call.
template <class Block>
std::function<std::unique_ptr<Subject>()> mono_pair(std::function<void(Block&)> setup,
                                                    std::function<float(Block&, float)> step,
                                                    std::function<void(Block&)> reset) {
    // Builds on stereo_block with a std::pair: first always serves the left channel and second the
    // right, and each gets the same setup and reset.
    return stereo_block<std::pair<Block, Block>>(
        [setup](auto& p) {
            setup(p.first);
            setup(p.second);
        },
        [step](auto& p, float& l, float& r) {
            l = step(p.first, l);
            r = step(p.second, r);
        },
        [reset](auto& p) {
            reset(p.first);
            reset(p.second);
        });
}

// One flanger channel on each side (the module's building block), with the LFO off.
class DelayLineSubject : public Subject {
public:
    // Both channels get identical settings, so a bad sample on either channel tests the same delay
    // line.
    DelayLineSubject() {
        for (auto* ch : {&left_, &right_}) {
            ch->setup(48000);
            ch->set_min_delay(0.002f);
            ch->set_mod_depth(0.001f);
            ch->set_lfo_active(0);
            // With a feedback magnitude of 0.9 a sample keeps echoing through the line for many
            // passes, so a value that got into the buffer would show up long after it.
            ch->set_fb(-0.9f);
            ch->set_dry(1.f);
            ch->set_wet(1.f);
        }
    }
    void process(float* l, float* r, int n) override {
        left_.process(l, l, n, true, 1.f, 1.f);
        right_.process(r, r, n, true, 1.f, 1.f);
    }
    void reset() override {
        left_.reset();
        right_.reset();
    }

private:
    dsp::simple_dudurod<float, 2048> left_, right_;
};

// The phaser chain alone, with its own stage memories.
class PhaserChainSubject : public Subject {
public:
    PhaserChainSubject() {
        for (auto* p : {&left_, &right_}) {
            p->setup(48000);
            p->set_fb(0.9f);
            p->set_dry(1.f);
            p->set_wet(1.f);
            p->settle_gains();
        }
    }
    void process(float* l, float* r, int n) override {
        left_.process(l, l, n, true, 1.f, 1.f);
        right_.process(r, r, n, true, 1.f, 1.f);
    }
    void reset() override {
        left_.reset();
        right_.reset();
    }

private:
    // The stage memories live outside the phasers, 12 zeroed pairs per channel. They are declared
    // before left_ and right_ because members are initialised in declaration order, so the arrays
    // already exist when the phasers receive pointers to them.
    float x1_[2][12] = {}, y1_[2][12] = {};
    dsp::simple_phaser left_{12, x1_[0], y1_[0]}, right_{12, x1_[1], y1_[1]};
};

// The two-channel filter module (three stages of low-pass), reset by filter_activate.
class FilterModuleSubject : public Subject {
public:
    FilterModuleSubject() : filter_(48000) { filter_.calculate_filter(2000.f, 4.f, 2); }
    void process(float* l, float* r, int n) override {
        // Copies the input as ModuleSubject does, because process_channel writes into l and r.
        std::vector<float> in_l(l, l + n), in_r(r, r + n);
        filter_.process_channel(0, in_l.data(), l, static_cast<std::uint32_t>(n), 1);
        filter_.process_channel(1, in_r.data(), r, static_cast<std::uint32_t>(n), 1);
    }
    void reset() override { filter_.filter_activate(); }

private:
    dsp::biquad_filter_module filter_;
};

// name appears in the failure trace. make must return a new, independently configured instance on
// every call, because the tests build two twins from it.
struct Case {
    std::string name;
    std::function<std::unique_ptr<Subject>()> make;
};

// Lists 18 stateful subjects: framework modules, the flanger and phaser building blocks, and
// standalone DSP blocks, each set up so its state lasts long enough to matter.
std::vector<Case> stateful_cases() {
    std::vector<Case> cases;
    cases.push_back({"flanger module", [] { return std::make_unique<FlangerSubject>(); }});
    cases.push_back({"flanger delay line", [] { return std::make_unique<DelayLineSubject>(); }});
    cases.push_back({"phaser module", [] {
                         return std::make_unique<ModuleSubject<effects::phaser_audio_module>>(
                             [](auto& m) { m.par[effects::phaser_audio_module::par_fb] = 0.9f; });
                     }});
    cases.push_back({"phaser chain", [] { return std::make_unique<PhaserChainSubject>(); }});
    cases.push_back({"multi-voice chorus module", [] {
                         return std::make_unique<ModuleSubject<effects::multichorus_audio_module>>(nullptr);
                     }});
    cases.push_back({"rotary speaker module", [] {
                         return std::make_unique<ModuleSubject<effects::rotary_speaker_audio_module>>(nullptr);
                     }});
    cases.push_back({"pulsator module", [] {
                         return std::make_unique<ModuleSubject<effects::pulsator_audio_module>>(nullptr);
                     }});
    cases.push_back({"ring modulator module", [] {
                         return std::make_unique<ModuleSubject<effects::ringmodulator_audio_module>>(nullptr);
                     }});
    cases.push_back({"filter module", [] { return std::make_unique<FilterModuleSubject>(); }});
    cases.push_back({"reverb", stereo_block<dsp::reverb>(
                                   [](dsp::reverb& r) {
                                       r.set_sample_rate(48000);
                                       // A feedback of 0.9 keeps the reverb tail ringing, so a bad
                                       // value stored in its delay network would stay audible.
                                       r.set_fb(0.9f);
                                       r.set_lfo_rate(0.5f);
                                       r.update_times();
                                   },
                                   [](dsp::reverb& r, float& l, float& rr) { r.process(l, rr); },
                                   [](dsp::reverb& r) { r.reset(); })});
    cases.push_back({"look-ahead limiter", stereo_block<dsp::lookahead_limiter>(
                                               [](dsp::lookahead_limiter& lim) {
                                                   lim.set_params(0.25f, 2.f, 50.f, 1.f, true, 1.f);
                                                   lim.set_sample_rate(48000);
                                               },
                                               [](dsp::lookahead_limiter& lim, float& l, float& r) { lim.process(l, r); },
                                               [](dsp::lookahead_limiter& lim) { lim.reset(); })});
    cases.push_back({"transient shaper", stereo_block<dsp::transients>(
                                             [](dsp::transients& t) {
                                                 t.set_channels(2);
                                                 t.set_sample_rate(48000);
                                                 t.set_params(10.f, 0.5f, 50.f, -0.5f, 0.5f, 20);
                                             },
                                             [](dsp::transients& t, float& l, float& r) {
                                                 float frame[2] = {l, r};
                                                 t.process(frame, l);  // the left channel keys the envelope
                                                 l = frame[0];
                                                 r = frame[1];
                                             },
                                             [](dsp::transients& t) { t.reset(); })});
    cases.push_back({"tube distortion", mono_pair<dsp::tap_distortion>(
                                            [](dsp::tap_distortion& d) {
                                                d.set_sample_rate(48000);
                                                d.activate();
                                                d.set_params(5.f, 6.f);
                                            },
                                            [](dsp::tap_distortion& d, float x) { return d.process(x); },
                                            [](dsp::tap_distortion& d) { d.activate(); d.set_params(5.f, 6.f); })});
    cases.push_back({"crossover", stereo_block<dsp::crossover>(
                                      [](dsp::crossover& c) {
                                          // The 2 and 3 given here bound the indices read below:
                                          // get_value takes a first index of 0 or 1 and a second
                                          // of 0, 1 or 2.
                                          c.init(2, 3, 48000);
                                          c.set_mode(2);
                                          c.set_filter(0, 300.f);
                                          c.set_filter(1, 3000.f);
                                      },
                                      [](dsp::crossover& c, float& l, float& r) {
                                          const float frame[2] = {l, r};
                                          c.process(frame);
                                          // Every band feeds the left output with its own weight,
                                          // and the right output uses bands 0 and 2. A bad value
                                          // left in any band's state therefore cannot cancel out
                                          // of the compared signal.
                                          l = c.get_value(0, 0) + 0.5f * c.get_value(0, 1) + 0.25f * c.get_value(0, 2);
                                          r = c.get_value(1, 0) - c.get_value(1, 2);
                                      },
                                      [](dsp::crossover& c) { c.reset(); })});
    cases.push_back({"sample reduction", mono_pair<dsp::samplereduction>(
                                             [](dsp::samplereduction& s) { s.set_params(3.5f); },
                                             [](dsp::samplereduction& s, float x) { return static_cast<float>(s.process(x)); },
                                             [](dsp::samplereduction& s) { s.reset(); })});
    cases.push_back({"biquad, direct form 1", mono_pair<dsp::biquad_d1>(
                                                  [](dsp::biquad_d1& f) { f.set_lp_rbj(1000.f, 8.f, 48000.f); },
                                                  [](dsp::biquad_d1& f, float x) { return static_cast<float>(f.process(x)); },
                                                  [](dsp::biquad_d1& f) { f.reset(); })});
    cases.push_back({"biquad, direct form 2", mono_pair<dsp::biquad_d2>(
                                                  [](dsp::biquad_d2& f) { f.set_hp_rbj(500.f, 8.f, 48000.f); },
                                                  [](dsp::biquad_d2& f, float x) { return static_cast<float>(f.process(x)); },
                                                  [](dsp::biquad_d2& f) { f.reset(); })});
    cases.push_back({"one-pole all-pass", mono_pair<dsp::onepole<float, float>>(
                                              [](dsp::onepole<float, float>& f) { f.set_ap_w(0.3f); },
                                              [](dsp::onepole<float, float>& f, float x) { return f.process(x); },
                                              [](dsp::onepole<float, float>& f) { f.reset(); })});
    return cases;
}

// 6000 frames in blocks of 250 give exactly 24 full blocks. kBad = 1234 falls in the fifth block
// (1000 to 1249) at offset 234, so the bad sample sits inside a block and not on a block boundary.
constexpr int kFrames = 6000;
constexpr int kBlock = 250;
constexpr int kBad = 1234;  // where the bad sample sits

// White noise scaled by 0.5. The twin tests depend on the same seed giving the same signal every
// time, so program(7) called twice yields identical buffers.
blocktest::stereo program(std::uint32_t seed) {
    blocktest::stereo s = blocktest::white(kFrames, seed);
    for (int i = 0; i < kFrames; ++i) {
        s.l[i] *= 0.5f;
        s.r[i] *= 0.5f;
    }
    return s;
}

// Feeds the whole signal through in consecutive blocks and overwrites x with the output. The min
// only shortens a final partial block, which cannot occur with the present constants.
void run(Subject& s, blocktest::stereo& x) {
    for (int start = 0; start < kFrames; start += kBlock)
        s.process(x.l.data() + start, x.r.data() + start, std::min(kBlock, kFrames - start));
}

::testing::AssertionResult same_bits(const blocktest::stereo& a, const blocktest::stereo& b) {
    // Compares for exact equality with no tolerance, so a twin's output must match bit for bit. It
    // reads b at every index of a, so b must be at least as long as a.
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (int c = 0; c < 2; ++c) {
            const float va = c ? a.r[i] : a.l[i], vb = c ? b.r[i] : b.l[i];
            // This check comes before the comparison because two equal infinities would pass the
            // != test. If a is finite and b is not, the != test below rejects it.
            if (!std::isfinite(va)) return ::testing::AssertionFailure() << "non-finite output " << va << " at " << i;
            if (va != vb)
                return ::testing::AssertionFailure() << "channel " << c << " sample " << i << ": " << va << " vs " << vb;
        }
    }
    return ::testing::AssertionSuccess();
}

// Runs 18 cases times 3 bad values times 2 channels, which is 108 twin comparisons.
TEST(NonFiniteAudio, OneBadSampleCountsAsSilence) {
    const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (const Case& c : stateful_cases()) {
        for (float bad : bad_values) {
            for (int channel = 0; channel < 2; ++channel) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << bad << " on channel " << channel);
                // Both signals come from seed 7 and differ only at kBad: one holds the bad value
                // there and the other holds 0.
                blocktest::stereo poisoned = program(7), clean = program(7);
                (channel ? poisoned.r : poisoned.l)[kBad] = bad;
                (channel ? clean.r : clean.l)[kBad] = 0.f;
                // Two new instances from the same factory start in equal states, so any difference
                // in their outputs comes from the single changed sample.
                auto a = c.make(), b = c.make();
                run(*a, poisoned);
                run(*b, clean);
                // run processes in place, so poisoned and clean now hold the two outputs.
                EXPECT_TRUE(same_bits(poisoned, clean));
            }
        }
    }
}

TEST(NonFiniteAudio, ResetForgetsEverythingHeardBefore) {
    for (const Case& c : stateful_cases()) {
        SCOPED_TRACE(c.name);
        // One instance hears loud noise with a NaN in it, its twin the same length of silence;
        // after a reset both must play a new signal identically.
        blocktest::stereo history = program(11), silence(kFrames);
        // Only the left channel gets the NaN. The crossover and the transient shaper mix the
        // channels or key from the left, so the right output is exercised through them as well.
        history.l[kBad] = std::numeric_limits<float>::quiet_NaN();
        auto a = c.make(), b = c.make();
        run(*a, history);
        run(*b, silence);
        // Both twins are reset before the new signal, so any leftover from the noisy history makes
        // after_a differ from after_b.
        a->reset();
        b->reset();
        blocktest::stereo after_a = program(12), after_b = program(12);
        run(*a, after_a);
        run(*b, after_b);
        EXPECT_TRUE(same_bits(after_a, after_b));
    }
}

}  // namespace
