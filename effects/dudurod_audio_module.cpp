/*
 * Maps the plug-in's 0-to-1 parameters onto the two per-channel flangers and drives them. par
 * keeps every value in physical units: ms, Hz, degrees and linear gains. setParameter() converts
 * one value and pushes it to both lines at once, while params_changed() pushes them all, so
 * activate() can rebuild the lines from par alone. Both processing entries end in the shared
 * stereo chain helper, which reads the on switch and the two levels straight from par.
 */
#include "effects/dudurod_audio_module.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {
constexpr float one_over_360 = 0.0027777778f;
}

dudurod_audio_module::dudurod_audio_module() {
    defaults();
    // params points into par, so the framework reads and writes the same storage that
    // setParameter() fills.
    for (int i = 0; i < param_count; ++i) params[i] = &par[i];
    activate();
}

void dudurod_audio_module::defaults() {
    // Stored in physical units: ms for delay and depth, Hz for rate, degrees for the stereo
    // offset.
    par[par_delay] = 0.2f;
    par[par_depth] = 2.0f;
    par[par_rate] = 0.1f;
    par[par_fb] = 0.8f;
    par[par_stereo] = 90.f;
    par[par_reset] = 0.f;
    par[par_amount] = 0.5f;
    par[par_dryamount] = 1.0f;
    par[par_on] = 1.0f;
    par[par_level_in] = 1.0f;
    par[par_level_out] = 1.0f;
    // Meter, clip and LFO slots stay 0: the LFO is off until its switch is written.
}

void dudurod_audio_module::setParameter(int index, float value) {
    if (index < 0 || index >= index_count || !std::isfinite(value)) return;
    const float v = std::clamp(value, 0.f, 1.f);
    const double vd = v;
    switch (index) {
    case index_delay:
        // 0.1 + v · 9.9 ms, so v = 0.5 gives 5.05 ms. The lines take seconds, hence the division
        // by 1000.
        par[par_delay] = std::max(static_cast<float>(0.1 + vd * 9.9), 0.1f);
        left.set_min_delay(static_cast<float>(par[par_delay] / 1000.0));
        right.set_min_delay(static_cast<float>(par[par_delay] / 1000.0));
        break;
    case index_depth:
        par[par_depth] = std::max(static_cast<float>(0.1 + vd * 9.9), 0.1f);
        left.set_mod_depth(static_cast<float>(par[par_depth] / 1000.0));
        right.set_mod_depth(static_cast<float>(par[par_depth] / 1000.0));
        break;
    case index_rate:
        par[par_rate] = std::max(static_cast<float>(0.01 + vd * 19.99), 0.01f);
        left.set_rate(par[par_rate]);
        right.set_rate(par[par_rate]);
        break;
    case index_feedback:
        // v = 0 gives −0.99, v = 0.5 gives 0, and v = 1 gives 0.99.
        par[par_fb] = static_cast<float>((v * 2.f - 1.f) * 0.99);
        left.set_fb(par[par_fb]);
        right.set_fb(par[par_fb]);
        break;
    case index_stereo:
        // Degrees; apply_stereo_phase() turns this into a fraction of a cycle.
        par[par_stereo] = v * 360.f;
        apply_stereo_phase();
        break;
    case index_lfo:
        par[par_lfo] = v;
        left.set_lfo_active(static_cast<int>(v));  // truncates: on only at 1
        right.set_lfo_active(static_cast<int>(v));
        break;
    case index_dry:
        par[par_dryamount] = v * 4.f;
        left.set_dry(par[par_dryamount]);
        right.set_dry(par[par_dryamount]);
        break;
    case index_wet:
        par[par_amount] = v * 4.f;
        left.set_wet(par[par_amount]);
        right.set_wet(par[par_amount]);
        break;
    case index_active: par[par_on] = v; break;
    case index_level_in: par[par_level_in] = v; break;
    case index_level_out: par[par_level_out] = v; break;
    // Stores 1 without touching the lines; the LFOs switch on at the next params_changed().
    case index_lfo_on: par[par_lfo] = 1.0f; break;
    default: break;
    }
}

void dudurod_audio_module::apply_stereo_phase() {
    // Fraction of a cycle: 90 degrees gives 0.25.
    const float r = par[par_stereo] * one_over_360;
    clear_reset = false;
    // A set reset restarts both LFOs and raises clear_reset, so params_reset() clears the reset
    // value once it has acted.
    if (par[par_reset] >= 0.5f) {
        clear_reset = true;
        left.reset_phase(0.f);
        right.reset_phase(r);
    } else if (std::fabs(r - last_r_phase) > 0.0001f) {
        right.phase = left.phase;
        right.inc_phase(r);
        last_r_phase = r;
    }
}

void dudurod_audio_module::process(float* left_buf, float* right_buf, int count) {
    if (count <= 0 || !left_buf || !right_buf) return;
    // In place: each channel's input and output are the same buffer.
    ins[0] = outs[0] = left_buf;
    ins[1] = outs[1] = right_buf;
    process(0u, static_cast<std::uint32_t>(count), 0u, 0u);
}

std::uint32_t dudurod_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                            std::uint32_t outputs_mask) {
    // The wet path counts as on above 0.5; the outputs mask is returned unchanged.
    dsp::process_stereo_chains(left, right, outs.data(), ins.data(), offset, numsamples, par[par_on] > 0.5f,
                               par[par_level_in], par[par_level_out]);
    return outputs_mask;
}

void dudurod_audio_module::params_changed() {
    left.set_dry(par[par_dryamount]);
    right.set_dry(par[par_dryamount]);
    left.set_wet(par[par_amount]);
    right.set_wet(par[par_amount]);
    left.set_rate(par[par_rate]);
    right.set_rate(par[par_rate]);
    left.set_min_delay(static_cast<float>(par[par_delay] / 1000.0));
    right.set_min_delay(static_cast<float>(par[par_delay] / 1000.0));
    left.set_mod_depth(static_cast<float>(par[par_depth] / 1000.0));
    right.set_mod_depth(static_cast<float>(par[par_depth] / 1000.0));
    left.set_fb(par[par_fb]);
    right.set_fb(par[par_fb]);
    // Truncates as setParameter() does, so the LFO runs only for a stored value of 1 or more.
    const int lfo_on = dsp::saturate_cast<int>(par[par_lfo]);
    left.set_lfo_active(lfo_on);
    right.set_lfo_active(lfo_on);
    apply_stereo_phase();
}

void dudurod_audio_module::activate() {
    left.reset();
    right.reset();
    // Set before params_changed(), so apply_stereo_phase() finds the offset unchanged and keeps
    // the fresh right phase, unless the reset value is set.
    last_r_phase = par[par_stereo] * one_over_360;
    left.reset_phase(0.f);
    right.reset_phase(last_r_phase);
    params_changed();
    // Start at the set gains rather than fading in from the previous ramp state: a fade-in
    // after every activation would dip the output for 64 samples.
    left.settle_gains();
    right.settle_gains();
    is_active = true;
}

void dudurod_audio_module::deactivate() { is_active = false; }

void dudurod_audio_module::set_sample_rate(std::uint32_t sr) {
    srate = sr;
    // Saturating, so a rate beyond int's range cannot wrap.
    const int rate = dsp::saturate_cast<int>(static_cast<double>(sr));
    left.setup(rate);
    right.setup(rate);
    // Four level meters and four clip lights, inputs L/R and then outputs L/R, written into par
    // through params.
    meters.init(params.data(), {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR},
                {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR}, 4, srate);
}

void dudurod_audio_module::params_reset() {
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

}  // namespace effects
