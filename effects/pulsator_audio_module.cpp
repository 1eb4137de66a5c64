/*
 * Stereo tremolo: each channel's level follows its own LFO, mixed with the dry signal by the
 * amount control. The constructor loads defaults, points the host parameter slots at `par` and
 * activates, which configures both LFOs through `params_changed`. That method handles a reset
 * press, converts the rate from its timing unit to hertz, and reconfigures the LFOs only when a
 * setting moved. `process` then scales each sample by its LFO and feeds the meters, or passes the
 * input through while bypassed.
 */
#include "effects/pulsator_audio_module.h"

#include "effects/dsp_primitives.h"

namespace effects {

pulsator_audio_module::pulsator_audio_module() : bypass(1024) {
    defaults();
    // Each host parameter slot points into `par`, so values written through `params` are exactly
    // what `params_changed` and `process` read.
    for (int i = 0; i < param_count; i++) params[i] = &par[i];
    // `activate` ends in `params_changed`, so the LFOs are configured at construction with the
    // default `srate` of 48000 until a real rate arrives.
    activate();
}

void pulsator_audio_module::defaults() {
    par[par_mode] = 0.f;
    par[par_amount] = 1.f;
    par[par_offset_l] = 0.5f;
    par[par_offset_r] = 0.f;
    par[par_mono] = 0.f;
    par[par_reset] = 0.f;
    par[par_pwidth] = 3.f;
    par[par_bypass] = 0.f;
    par[par_level_in] = 1.f;
    par[par_level_out] = 1.f;
}

void pulsator_audio_module::activate() {
    is_active = true;
    lfoL.activate();
    lfoR.activate();
    params_changed();
}

void pulsator_audio_module::deactivate() {
    is_active = false;
    lfoL.deactivate();
    lfoR.deactivate();
}

void pulsator_audio_module::set_sample_rate(uint32_t sr) {
    srate = sr;
    const int meter[] = {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR};
    const int clip[] = {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR};
    meters.init(params.data(), meter, clip, 4, sr);
}

void pulsator_audio_module::params_changed() {
    clear_reset = false;
    // Phase reset acts on the rising edge only: the latch stays 1 while the switch is held, so
    // repeated calls do not keep restarting the LFOs. It starts at -1, so a first press always
    // counts.
    if (par[par_reset] >= 0.5f && reset_latch != 1) {
        clear_reset = true;
        lfoL.set_phase(0.f);
        lfoR.set_phase(0.f);
        reset_latch = 1;
    }
    if (par[par_reset] < 0.5f) reset_latch = 0;

    // The timing unit picks one of the four rate slots: an index outside 0 … 3 would read past
    // the parameter array.
    const float tv = par[par_timing];
    // Example: a timing value of 2.7 truncates to slot 2 and −1 clamps to 0. `par_bpm + t` then
    // reaches bpm, ms, hz or bpm_host, which sit next to each other in the enum.
    const int t = tv >= 3.f ? 3 : (tv >= 0.f ? static_cast<int>(tv) : 0);
    double value = par[par_bpm + t];
    // A period of 0 ms would make the rate infinite: hold it at the shortest period offered.
    if (t == dsp::UNIT_MS && !(value > 0.0)) value = param_props[par_ms].min;
    // The slot index also serves as the unit handed to `convert_periodic`, which turns the value
    // into hertz.
    const float freq = static_cast<float>(
        dsp::convert_periodic(value, static_cast<dsp::periodic_unit>(t), dsp::UNIT_HZ));
    // A new rate also sets `clear_reset`, which both forces the LFO update below and makes the
    // next `params_reset` zero the reset switch.
    if (freq != freq_old) {
        freq_old = freq;
        clear_reset = true;
    }

    // The `_old` copies record what was last applied; the LFOs are reconfigured only when one of
    // them differs.
    if (clear_reset || mode_old != par[par_mode] || amount_old != par[par_amount] ||
        offset_l_old != par[par_offset_l] || offset_r_old != par[par_offset_r] || pwidth_old != par[par_pwidth]) {
        float w;
        // Pulse width index to width factor, e.g. the default index 3 gives 1.0; indexes outside 0
        // … 4 also fall back to 1.0.
        switch (dsp::saturate_cast<int>(par[par_pwidth])) {
        case 0: w = 0.125f; break;
        case 1: w = 0.25f; break;
        case 2: w = 0.5f; break;
        case 3: w = 1.0f; break;
        case 4: w = 2.0f; break;
        default: w = 1.0f; break;
        }
        const int mode = dsp::saturate_cast<int>(par[par_mode]);
        // Both LFOs share rate, waveform, depth and width; only the phase offset differs per
        // channel.
        lfoL.set_params(freq, mode, par[par_offset_l], srate, par[par_amount], w);
        lfoR.set_params(freq, mode, par[par_offset_r], srate, par[par_amount], w);
        mode_old = mode;
        amount_old = dsp::saturate_cast<int>(par[par_amount]);
        offset_l_old = par[par_offset_l];
        offset_r_old = par[par_offset_r];
        pwidth_old = dsp::saturate_cast<int>(par[par_pwidth]);
    }
}

void pulsator_audio_module::params_reset() {
    if (clear_reset) {
        par[par_reset] = 0.f;
        clear_reset = false;
    }
}

uint32_t pulsator_audio_module::process(uint32_t offset, uint32_t count, uint32_t, uint32_t outputs_mask) {
    // When bypassed, the input is copied through while the LFOs still advance by the block length,
    // so the modulation stays in step on return; the meters get silence.
    const bool bypassed = bypass.update(par[par_bypass] > 0.5f, count);
    if (bypassed) {
        for (uint32_t i = offset; i < offset + count; i++) {
            outs[0][i] = ins[0][i];
            outs[1][i] = ins[1][i];
        }
        lfoL.advance(count);
        lfoR.advance(count);
        const float silence[4] = {0.f, 0.f, 0.f, 0.f};
        meters.process(silence);
    } else {
        for (uint32_t i = offset; i < offset + count; i++) {
            // Non-finite products become 0 so they cannot reach the output or the meters; mono-in
            // then feeds the average of both channels to each side.
            float l = dsp::finite_or_zero(ins[0][i] * par[par_level_in]);
            float r = dsp::finite_or_zero(ins[1][i] * par[par_level_in]);
            if (par[par_mono] > 0.5f) {
                l = r = (l + r) * 0.5f;
            }
            const float a = par[par_amount];
            // Output is the LFO-scaled part plus the dry part l·(1 − a). With a = 1 the dry part
            // vanishes and the gain is 0.5·v + 0.5: an LFO value of −1 silences the sample, +1
            // passes it whole.
            const float pl = l * (lfoL.get_value() * 0.5f + a / 2);
            const float pr = static_cast<float>(r * (lfoR.get_value() * 0.5 + a / 2.0));
            outs[0][i] = (pl + l * (1 - a)) * par[par_level_out];
            outs[1][i] = (pr + r * (1 - a)) * par[par_level_out];
            lfoL.advance(1);
            lfoR.advance(1);
            const float values[4] = {l, r, outs[0][i], outs[1][i]};
            meters.process(values);
        }
        // Blends input and processed output over the block so switching bypass does not click.
        bypass.crossfade(ins.data(), outs.data(), 2, offset, count);
    }
    // Meter decay runs once per block, bypassed or not.
    meters.fall(count);
    return outputs_mask;
}

} // namespace effects
