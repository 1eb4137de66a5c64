/*
 * Implements the stereo phaser module. Construction ties each channel's phaser to its row of stage
 * memories, sets both up at the default rate, loads the defaults and activates. params_changed
 * copies par[] into both phasers and handles the stereo offset and the reset request; params_reset
 * then clears that request. process sends each block through both channels. Unlike the chorus,
 * activate restarts both LFOs, the left at 0 and the right at the stereo offset.
 */
#include "effects/phaser_audio_module.h"

#include <cmath>

namespace effects {

namespace {
constexpr float inv_360 = 0.0027777778f;
}

// x1vals and y1vals are declared before left and right, so the rows handed over are already
// zero-initialized when the phasers are built.
phaser_audio_module::phaser_audio_module()
    : left(max_stages, x1vals[0], y1vals[0]), right(max_stages, x1vals[1], y1vals[1]), bypass(1024)
{
    // Until a host sets its rate, the phasers run at the module's default rate.
    left.setup(static_cast<int>(srate));
    right.setup(static_cast<int>(srate));
    defaults();
    for (int i = 0; i < param_count; i++)
        params[i] = &par[i];
    activate();
}

void phaser_audio_module::defaults()
{
    // Twelve values for par[0..11] in enum order. The slots from 12 on keep their current values.
    const float values[] = {1000.f, 4000.f, 0.1f, 0.5f, 6.f, 180.f, 0.f, 0.5f, 1.f, 1.f, 1.f, 1.f};
    for (int i = 0; i < 12; i++)
        par[i] = values[i];
}

void phaser_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    left.setup(static_cast<int>(sr));
    right.setup(static_cast<int>(sr));
    const int meter[] = {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR};
    const int clip[] = {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR};
    meters.init(params.data(), meter, clip, 4, srate);
}

void phaser_audio_module::activate()
{
    is_active = true;
    left.reset();
    right.reset();
    // Records the offset just applied, so the params_changed call below finds no change and does
    // not move the right LFO a second time.
    last_r_phase = par[par_stereo] * inv_360;
    left.reset_phase(0.f);
    right.reset_phase(last_r_phase);
    params_changed();
}

void phaser_audio_module::deactivate()
{
    is_active = false;
}

void phaser_audio_module::params_changed()
{
    // set_stages receives the truncated count and, per the header, keeps it within 0 ...
    // max_stages.
    const int stages = dsp::saturate_cast<int>(par[par_stages]);
    const int lfo = dsp::saturate_cast<int>(par[par_lfo]);
    for (dsp::simple_phaser* p : {&left, &right}) {
        p->set_dry(par[par_dryamount]);
        p->set_wet(par[par_amount]);
        p->set_rate(par[par_rate]);
        p->set_base_frq(par[par_freq]);
        p->set_mod_depth(par[par_depth]);
        p->set_fb(par[par_fb]);
        p->set_stages(stages);
        p->set_lfo_active(lfo);
    }
    // Stereo phase: a reset request restarts both LFOs; otherwise a changed offset moves only
    // the right LFO, relative to where the left one is now.
    const float r_phase = par[par_stereo] * inv_360;
    // Cleared first, so the flag reports only a request served by this call.
    clear_reset = false;
    // A reset request outranks an offset change. last_r_phase is left as it was, so a later call
    // without a request may realign the right LFO to the left plus the same offset.
    if (par[par_reset] >= 0.5f) {
        clear_reset = true;
        left.reset_phase(0.f);
        right.reset_phase(r_phase);
    } else if (std::fabs(r_phase - last_r_phase) > 0.0001f) {
        // Copy the left phase, then advance it: 90 degrees puts the right LFO 0.25 cycle ahead of
        // where the left one is now.
        right.phase = left.phase;
        right.inc_phase(r_phase);
        last_r_phase = r_phase;
    }
}

void phaser_audio_module::params_reset()
{
    // par_reset is zeroed only after params_changed has acted on it, so each request restarts the
    // LFOs once.
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

std::uint32_t phaser_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                           std::uint32_t outputs_mask)
{
    // par_on above 0.5 enables the wet path; the gains are linear.
    dsp::process_stereo_chains(left, right, outs.data(), ins.data(), offset, numsamples, par[par_on] > 0.5f,
                               par[par_level_in], par[par_level_out]);
    return outputs_mask;
}

} // namespace effects
