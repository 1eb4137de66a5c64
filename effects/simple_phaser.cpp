/*
 * One phaser channel. process feeds each input sample, plus fb times the previous chain output,
 * through stages all-pass sections. These sections share stage1's coefficients but keep their own
 * x1/y1 memories, and the result is mixed with the dry signal through the gs_dry/gs_wet smoothers.
 * Every control_interval samples, control_step recomputes the corner frequency from the inherited
 * LFO phase and advances that phase. freq_gain evaluates the same chain analytically for display.
 */
#include "effects/simple_phaser.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

namespace dsp {

simple_phaser::simple_phaser(int max_stages_, float* x1vals, float* y1vals)
    : base_frq(1000.f), mod_depth(1000.f), fb(0.f), state(0.f), cnt(0), stages(0),
      max_stages(max_stages_), x1(x1vals), y1(y1vals)
{
    set_stages(max_stages);
}

void simple_phaser::set_stages(int n)
{
    n = std::clamp(n, 0, max_stages);
    if (n > stages) {
        for (int i = stages; i < n; i++) {
            // Growing from 2 to 4 stages copies stage 1's memories into stages 2 and 3; growing
            // from 0 stages starts the new memories at 0.
            x1[i] = stages > 0 ? x1[stages - 1] : 0.f;
            y1[i] = stages > 0 ? y1[stages - 1] : 0.f;
        }
    }
    stages = n;
}

void simple_phaser::setup(int sample_rate_)
{
    modulation_effect::setup(sample_rate_);
    reset();
}

void simple_phaser::reset()
{
    cnt = 0;
    state = 0.f;
    phase.set(0);
    for (int i = 0; i < max_stages; i++)
        x1[i] = y1[i] = 0.f;
    control_step();
}

void simple_phaser::control_step()
{
    cnt = 0;
    // Fold the sawtooth phase into a triangle 0 ... 0x7FFFFFFF, then scale to -1 ... +1.
    int32_t v = static_cast<int32_t>(phase.get() + 0x40000000u);
    v ^= v >> 31;
    const double x = (v >> 16) * (1.0 / 16384.0) - 1;
    // With base 1000 Hz and depth 1200 cents, x = 1 gives 2000 Hz and x = −1 gives 500 Hz; the
    // clamp keeps the corner between 10 Hz and 0.49 times the sample rate.
    double freq = base_frq * std::pow(2.0, x * mod_depth / 1200.0);
    const double lo = 10.0, hi = 0.49 * sample_rate;
    if (freq < lo)
        freq = lo;
    else if (freq > hi)
        freq = hi;
    stage1.set_ap_w(static_cast<float>(freq * (std::numbers::pi / 2.0) * odsr));
    if (lfo_active)
        phase += dphase * control_interval;
    for (int i = 0; i < stages; i++) {
        sanitize(x1[i]);
        sanitize(y1[i]);
    }
    sanitize(state);
}

void simple_phaser::process(float* out, const float* in, int count, bool active, float level_in,
                            float level_out)
{
    for (int i = 0; i < count; i++) {
        if (++cnt >= control_interval)
            control_step();
        const float s = finite_or_zero(in[i] * level_in);
        float d = s + state * fb;
        for (int j = 0; j < stages; j++)
            d = stage1.process_ap(d, x1[j], y1[j]);
        state = d;
        const float g_dry = gs_dry.get();
        const float g_wet = gs_wet.get();
        out[i] = (s * g_dry + (active ? d * g_wet : 0.f)) * level_out;
    }
}

float simple_phaser::freq_gain(float freq, float sr) const
{
    using cfloat = std::complex<double>;
    const double w = freq * 2.0 * std::numbers::pi / sr;
    const cfloat z = 1.0 / std::exp(cfloat(0.0, w));
    const cfloat h = stage1.h_z(z);
    cfloat p(1.0);
    for (int i = 0; i < stages; i++)
        p *= h;
    // The cascade of all stages is closed by the feedback loop as p / (1 − fb · p), then added to
    // the dry path using the smoothers' last gains.
    p = p / (cfloat(1.0) - cfloat(fb) * p);
    return static_cast<float>(std::abs(cfloat(gs_dry.get_last()) + cfloat(gs_wet.get_last()) * p));
}

} // namespace dsp
