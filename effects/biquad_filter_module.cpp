/*
 * Implements the biquad_filter_module cascade. calculate_filter designs stage 0, sets order, and
 * copies those coefficients to every stage of both channels. process_channel runs the left or
 * right cascade sample by sample, and freq_gain multiplies the stage magnitudes. filter_activate
 * and sanitize act only on the first order stages chosen by the last calculate_filter.
 */
#include "effects/biquad_filter_module.h"

#include <cmath>
#include <limits>

namespace dsp {

namespace {
// A fast-decaying tail can pass below the float range within one block; its last traces are
// written as silence instead of denormals.
inline float to_output(double v)
{
    // Any magnitude below the smallest normal float (about 1.2e-38), denormals included, is
    // written as 0.
    const float f = static_cast<float>(v);
    return std::fabs(f) < std::numeric_limits<float>::min() ? 0.f : f;
}
} // namespace

void biquad_filter_module::calculate_filter(float freq, float q, int mode, float gain)
{
    if (mode < 0)
        mode = 0;
    // Mode picks the type and the stage count. For example, mode 4 gives a high-pass with order 2,
    // and each stage gets q^(1/2), so q 4 becomes 2 per stage.
    if (mode <= 2) {
        order = mode + 1;
        left[0].set_lp_rbj(freq, std::pow(q, 1.0 / order), srate, gain);
    } else if (mode <= 5) {
        order = mode - 2;
        left[0].set_hp_rbj(freq, std::pow(q, 1.0 / order), srate, gain);
    } else if (mode <= 8) {
        order = mode - 5;
        left[0].set_bp_rbj(freq, std::pow(q, 1.0 / order), srate, gain);
    } else if (mode <= 11) {
        order = mode - 8;
        // Band-reject scales q by 0.1 per stage instead of taking a root: mode 10 with q 5 gives
        // each of its two stages q 1.
        left[0].set_br_rbj(freq, order * 0.1 * q, srate, gain);
    } else {
        order = 3;
        // The all-pass ignores q and gain and always uses three stages.
        left[0].set_allpass(freq, 1.0f, srate);
    }
    // Only stage 0 is designed; the other stages of both channels copy its coefficients and keep
    // their state.
    right[0].copy_coeffs(left[0]);
    for (int i = 1; i < order; i++) {
        left[i].copy_coeffs(left[0]);
        right[i].copy_coeffs(left[0]);
    }
}

void biquad_filter_module::filter_activate()
{
    for (int i = 0; i < order; i++) {
        left[i].reset();
        right[i].reset();
    }
}

void biquad_filter_module::sanitize()
{
    for (int i = 0; i < order; i++) {
        left[i].sanitize();
        right[i].sanitize();
    }
}

int biquad_filter_module::process_channel(uint16_t channel_no, const float* in, float* out,
                                          uint32_t numsamples, int inmask, float lgain, float rgain)
{
    if (channel_no > 1)
        return 0;
    biquad_d1* filter = channel_no == 0 ? left : right;
    const int last = order - 1;

    // With input, each sample passes through the stages in order, starting at stage 0.
    if (inmask) {
        for (uint32_t i = 0; i < numsamples; i++) {
            double v = finite_or_zero(in[i] * lgain);
            for (int s = 0; s < order; s++)
                v = filter[s].process(v);
            out[i] = to_output(v * rgain);
        }
    } else {
        // Silence is judged from the last stage's output memories only.
        if (filter[last].empty())
            return 0;
        switch (order) {
        case 1:
            for (uint32_t i = 0; i < numsamples; i++)
                out[i] = to_output(filter[0].process_zeroin() * rgain);
            break;
        case 2:
            // If an earlier stage is already silent it is skipped, and only the later stage rings
            // out.
            if (filter[0].empty())
                for (uint32_t i = 0; i < numsamples; i++)
                    out[i] = to_output(filter[1].process_zeroin() * rgain);
            else
                for (uint32_t i = 0; i < numsamples; i++)
                    out[i] = to_output(filter[1].process(filter[0].process_zeroin()) * rgain);
            break;
        case 3:
            if (filter[1].empty())
                for (uint32_t i = 0; i < numsamples; i++)
                    out[i] = to_output(filter[2].process_zeroin() * rgain);
            else
                for (uint32_t i = 0; i < numsamples; i++)
                    out[i] = to_output(filter[2].process(filter[1].process(filter[0].process_zeroin())) * rgain);
            break;
        }
    }
    // Flushing tiny state after each block lets y1/y2 reach exact zero, which is what empty()
    // tests to end the ring-out.
    for (int s = 0; s < order; s++)
        filter[s].sanitize();
    return filter[last].empty() ? 0 : inmask;
}

float biquad_filter_module::freq_gain(int, float freq, float sr) const
{
    float level = 1.0f;
    // The right channel shares the coefficients, so the left stages stand for both.
    for (int s = 0; s < order; s++)
        level *= left[s].freq_gain(freq, sr);
    return level;
}

} // namespace dsp
