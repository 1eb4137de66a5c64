/*
 * Implements the stereo multi-voice chorus module. The constructor loads the defaults, points
 * params[] at par[] and activates. set_sample_rate sets both chorus channels and the meters up at
 * the host rate. params_changed copies par[] into both channels, spaces their voices and offsets
 * the right LFO from the left one. process hands each block to both channels. params_changed is
 * the only path from par[] to the DSP, so a value written through params[] takes effect only when
 * it runs. The post filters are designed once on the left channel, and their coefficients are
 * copied to the right.
 */
#include "effects/multichorus_audio_module.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {
constexpr float inv_360 = 0.0027777778f;
}

// activate() comes last so that params_changed reads the defaults just written, not the zeros
// par[] starts with.
multichorus_audio_module::multichorus_audio_module() : bypass(1024)
{
    defaults();
    for (int i = 0; i < param_count; i++)
        params[i] = &par[i];
    activate();
}

void multichorus_audio_module::defaults()
{
    // Values are in enum order from par_delay to par_level_out and match the defaults in
    // param_props: 5 ms min delay, 6 ms depth, 0.1 Hz rate, 180 degrees stereo, 4 voices, 64
    // degrees voice phase, and so on.
    const float values[] = {5.f, 6.f, 0.1f, 180.f, 4.f, 64.f, 0.5f, 0.5f, 100.f, 5000.f, 0.125f, 0.75f, 1.f, 1.f, 1.f};
    for (int i = 0; i < 15; i++)
        par[i] = values[i];
}

void multichorus_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    // A right-LFO offset is always within 0 ... 1 cycle, so -1 differs from any of them and makes
    // the next params_changed reapply the offset that setup below discards when it clears the
    // voice phases.
    last_r_phase = -1.f;
    // The post filters were designed for the old rate: have the next params_changed redo them.
    freq_old = freq2_old = q_old = -1.f;
    // setup clears both delay lines and voice phases, so the two channels restart in step until
    // params_changed offsets the right one.
    left.setup(static_cast<int>(sr));
    right.setup(static_cast<int>(sr));
    const int meter[] = {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR};
    const int clip[] = {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR};
    // The meter and clip slots are passed as two parallel arrays of four, each in inL, inR, outL,
    // outR order.
    meters.init(params.data(), meter, clip, 4, srate);
}

void multichorus_audio_module::activate()
{
    is_active = true;
    // Nothing heard before the activation rings on after it.
    left.reset();
    right.reset();
    // reset leaves the LFO phases alone, so the stereo offset already applied survives activation.
    params_changed();
}

void multichorus_audio_module::deactivate()
{
    is_active = false;
}

void multichorus_audio_module::params_changed()
{
    // set_lfo_active takes the LFO switch as an int converted from its float slot.
    const int lfo = dsp::saturate_cast<int>(par[par_lfo]);
    for (chorus_type* c : {&left, &right}) {
        c->set_dry(par[par_dryamount]);
        c->set_wet(par[par_amount]);
        c->set_rate(par[par_rate]);
        // Milliseconds to seconds: the 5 ms default becomes 0.005, the same value the chorus
        // constructor starts with.
        c->set_min_delay(static_cast<float>(par[par_delay] / 1000.0));
        c->set_mod_depth(static_cast<float>(par[par_depth] / 1000.0));
        c->set_lfo_active(lfo);
    }
    // For example, 0 becomes 1 and 12 becomes 8. Eight is the voice capacity of
    // sine_multi_lfo<float, 8>.
    const int voices = std::clamp(dsp::saturate_cast<int>(par[par_voices]), 1, 8);
    left.lfo.set_voices(voices);
    right.lfo.set_voices(voices);
    left.lfo.set_overlap(par[par_overlap]);
    right.lfo.set_overlap(par[par_overlap]);

    // Voice spacing: the inter-voice phase spread over the gaps between the voices.
    const float vphase = par[par_vphase] * inv_360;
    // Phase runs 4096 per cycle. At 64 degrees (0.1778 cycle) and 4 voices, the integer division
    // gives 4096 / 3 = 1365 and vphase is about 242.7. With one voice the divisor is held at 1, so
    // it never divides by zero.
    right.lfo.vphase = static_cast<double>(vphase * static_cast<float>(4096 / std::max(voices - 1, 1)));
    left.lfo.vphase = right.lfo.vphase;

    // Stereo offset: move the right voice LFO relative to where the left one is now.
    const float r_phase = par[par_stereo] * inv_360;
    // Reapplying unchanged parameters leaves the right LFO where it is; only a change larger than
    // 0.0001 cycle moves it.
    if (std::fabs(r_phase - last_r_phase) > 0.0001f) {
        right.lfo.phase = left.lfo.phase;
        // 180 degrees gives 0.5 * 4096 = 2048, added in 20-bit fixed point to the copied left
        // phase.
        right.lfo.phase += dsp::fixed_point<unsigned int, 20>(static_cast<double>(r_phase) * 4096.0);
        last_r_phase = r_phase;
    }

    // This is an exact comparison. The -1 sentinels set in set_sample_rate force a design at the
    // new rate even when the values are unchanged.
    if (par[par_freq] != freq_old || par[par_freq2] != freq2_old || par[par_q] != q_old) {
        left.post.f1.set_bp_rbj(par[par_freq], par[par_q], srate);
        left.post.f2.set_bp_rbj(par[par_freq2], par[par_q], srate);
        // The right channel takes the coefficients without a second design. Each filter keeps its
        // own memories.
        right.post.f1.copy_coeffs(left.post.f1);
        right.post.f2.copy_coeffs(left.post.f2);
        freq_old = par[par_freq];
        freq2_old = par[par_freq2];
        q_old = par[par_q];
    }
    // Set on every call, whether or not anything changed.
    redraw_graph = true;
}

std::uint32_t multichorus_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                                std::uint32_t outputs_mask)
{
    // Only the wet path follows par_on above 0.5; the dry signal passes either way.
    dsp::process_stereo_chains(left, right, outs.data(), ins.data(), offset, numsamples, par[par_on] > 0.5f,
                               par[par_level_in], par[par_level_out]);
    return outputs_mask;
}

} // namespace effects
