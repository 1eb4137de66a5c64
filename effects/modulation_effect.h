// Base classes of the LFO-modulated effects (flanger, chorus, phaser): the sample-rate setup
// interface, the shared LFO phase with its per-sample increment, smoothed wet/dry gains, and
// for the delay-based ones the minimum delay and modulation depth in fixed-point samples.
// Setters are called by the owning module ([any-thread] in the sense that the module decides
// the thread; they touch only plain fields and never allocate). The LFO phase is a 12.20
// fixed-point number whose full 32-bit range is one cycle.
#pragma once

#include <algorithm>
#include <cstdint>

#include "effects/dsp_primitives.h"
#include "effects/sine_table.h"

namespace dsp {

class audio_effect {
public:
    // Sample rate in Hz, > 0.
    virtual void setup(int sample_rate) = 0;
    virtual ~audio_effect() = default;
};

class modulation_effect : public audio_effect {
public:
    int sample_rate = 0;
    int lfo_active = 0;
    float rate = 0.f;
    float wet = 0.f, dry = 0.f;
    float odsr = 0.f;
    gain_smoothing gs_wet, gs_dry;
    fixed_point<unsigned int, 20> phase, dphase;

    void setup(int sr) override {
        sample_rate = sr;
        odsr = sr > 0 ? static_cast<float>(1.0 / sr) : 0.f;
        phase = 0.0;
        lfo_active = 1;
        set_rate(get_rate());
    }

    // LFO frequency in Hz (0.01-20 in the modules). The per-sample increment is
    // rate / sample_rate cycles; without a sample rate it saturates (0 for a rate of 0).
    void set_rate(float r) {
        rate = r;
        if (sample_rate == 0) {
            dphase = r > 0.f ? static_cast<double>(std::numeric_limits<unsigned int>::max()) : 0.0;
            return;
        }
        dphase = static_cast<double>(r / static_cast<float>(sample_rate) * 4096.f);
    }
    float get_rate() const { return rate; }
    // Linear wet gain, 0-4 in the modules; glides over 64 samples.
    void set_wet(float w) {
        wet = w;
        gs_wet.set_inertia(w);
    }
    // Linear dry gain, 0-4 in the modules; glides over 64 samples.
    void set_dry(float d) {
        dry = d;
        gs_dry.set_inertia(d);
    }
    // Puts both gain smoothers at their targets at once (on activation and while the tap glides).
    void settle_gains() {
        gs_wet.set_now(wet);
        gs_dry.set_now(dry);
    }
    // LFO runs while non-zero.
    void set_lfo_active(int flag) { lfo_active = flag; }
    // Phase as a fraction of a cycle, 0-1.
    void reset_phase(float f) { phase = static_cast<double>(f) * 4096.0; }
    // Advances the phase by a fraction of a cycle.
    void inc_phase(float f) { phase += fixed_point<unsigned int, 20>(static_cast<double>(f) * 4096.0); }
};

class chorus_base : public modulation_effect {
public:
    int min_delay_samples = 0;  // 1/65536 samples
    int mod_depth_samples = 0;  // 1/32 samples
    float min_delay = 0.f, mod_depth = 0.f;  // seconds
    sine_table<int, 4096, 65536> sine;

    // Minimum delay in seconds (0.0001-0.01 in the flanger).
    void set_min_delay(float d) {
        min_delay = d;
        min_delay_samples = saturate_cast<int>(static_cast<double>(d) * 65536.0 * sample_rate);
    }
    float get_min_delay() const { return min_delay; }
    // Modulation depth in seconds (0.0001-0.01 in the flanger).
    void set_mod_depth(float d) {
        mod_depth = d;
        mod_depth_samples = saturate_cast<int>(static_cast<double>(d) * 32.0 * sample_rate);
    }
    float get_mod_depth() const { return mod_depth; }
};

// [render-thread] Runs a module's left and right chains over samples offset to offset + count
// of its ports (ins/outs: two channels each), with the wet path on when `active` and the
// given input and output gains. The chains count in int, so a larger count goes in pieces.
template <class Chain>
void process_stereo_chains(Chain& left, Chain& right, float* const* outs, float* const* ins, std::uint32_t offset,
                           std::uint32_t count, bool active, float level_in, float level_out) {
    while (count > 0) {
        const std::uint32_t n = std::min<std::uint32_t>(count, 1u << 30);
        left.process(outs[0] + offset, ins[0] + offset, static_cast<int>(n), active, level_in, level_out);
        right.process(outs[1] + offset, ins[1] + offset, static_cast<int>(n), active, level_in, level_out);
        offset += n;
        count -= n;
    }
}

}  // namespace dsp
