// One channel of the phaser: a chain of up to max_stages identical first-order all-pass
// sections with a feedback path, whose corner frequency a triangle LFO sweeps exponentially
// around a centre frequency. The stage memories live in arrays owned by the module, so a
// stereo module keeps both channels' memories side by side.
// Setters are called by the owning module when it applies its parameters; process() is
// [render-thread] and allocates nothing.
#pragma once

#include "effects/modulation_effect.h"
#include "effects/onepole.h"

namespace dsp {

class simple_phaser : public modulation_effect {
public:
    float base_frq;     // centre frequency, Hz
    float mod_depth;    // sweep depth, cents
    float fb;           // feedback factor
    float state;        // chain output of the previous sample
    int cnt;            // samples since the last control step
    int stages;         // stages in use, 0 ... max_stages
    int max_stages;     // capacity of x1 / y1
    onepole<float, float> stage1;  // coefficients shared by every stage
    float* x1;          // max_stages input memories (owned by the module)
    float* y1;          // max_stages output memories (owned by the module)

    // Corner frequency recomputed every this many samples.
    static constexpr int control_interval = 32;

    // [main-thread] x1vals, y1vals: arrays of max_stages floats that outlive the phaser.
    simple_phaser(int max_stages, float* x1vals, float* y1vals);

    // Centre frequency in Hz, 20 ... 20000.
    void set_base_frq(float f) { base_frq = f; }
    // Sweep depth in cents, 0 ... 10800.
    void set_mod_depth(float cents) { mod_depth = cents; }
    // Feedback factor, -0.99 ... 0.99.
    void set_fb(float f) { fb = f; }
    // Stage count, clamped to 0 ... max_stages. New stages start from the memories of the last
    // stage in use, so growing the chain does not click.
    void set_stages(int n);

    // [main-thread] Sample rate in Hz; clears the chain.
    void setup(int sample_rate) override;
    // [render-thread] Clears memories, feedback and LFO phase, then computes the corner.
    void reset();
    // [render-thread] New corner frequency from the LFO; advances the LFO by 32 samples.
    void control_step();
    // [render-thread] count samples from in to out; active switches the wet path, level_in /
    // level_out are linear gains.
    void process(float* out, const float* in, int count, bool active, float level_in, float level_out);
    // [any-thread] Magnitude of the response at freq Hz for sample rate sr (graph display).
    float freq_gain(float freq, float sr) const;
};

} // namespace dsp
