/*
 * Stereo ring modulator: two carrier oscillators, split in pitch by the detune, multiply the
 * input. Two LFOs can sweep carrier frequency, detune, the first LFO's rate and the modulation
 * amount per sample, each between a low and high bound when its switch is on. `params_changed`
 * sets every oscillator from `par` and handles the two LFO reset switches; `process` applies the
 * sweeps, mixes ring-modulated and dry signal, feeds the meters and writes each LFO's peak
 * activity back into `par`.
 */
#include "effects/ringmodulator_audio_module.h"

#include "effects/dsp_primitives.h"

#include <algorithm>
#include <cmath>

namespace effects {

namespace {

// One cent as a frequency ratio.
const float cent = std::pow(2.f, 1.f / 1200.f);

// Maps an LFO value −1 … 1 onto lo … hi.
inline float sweep(float lo, float hi, float v) { return (hi - lo) * ((v + 1) / 2) + lo; }

} // namespace

ringmodulator_audio_module::ringmodulator_audio_module() : bypass(1024) {
    defaults();
    for (int i = 0; i < param_count; i++) params[i] = &par[i];
    activate();
}

void ringmodulator_audio_module::defaults() {
    par[par_bypass] = 0.f;
    par[par_level_in] = 1.f;
    par[par_level_out] = 1.f;
    // Defaults for every slot from `par_mod_mode` to the end, in enum order.
    const float rest[] = {0.f,  1000.f, 0.5f, 0.f, 0.f,  0.f,   0.f, 0.1f, 0.f,  100.f, 1000.f, 0.f, -100.f,
                          100.f, 0.f,   0.f,  0.f, 0.2f, 0.f, 0.05f, 0.5f, 0.f, 0.3f, 0.6f,  0.f,    0.f};
    // Fails to compile if the list and the enum disagree in length, so `std::copy` cannot run past
    // `par`.
    static_assert(sizeof(rest) / sizeof(rest[0]) == param_count - par_mod_mode);
    std::copy(std::begin(rest), std::end(rest), par + par_mod_mode);
}

void ringmodulator_audio_module::activate() {
    is_active = true;
    lfo1.activate();
    lfo2.activate();
    modL.activate();
    modR.activate();
    params_changed();
}

void ringmodulator_audio_module::deactivate() {
    is_active = false;
    lfo1.deactivate();
    lfo2.deactivate();
    modL.deactivate();
    modR.deactivate();
}

void ringmodulator_audio_module::set_sample_rate(uint32_t sr) {
    srate = sr;
    const int meter[] = {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR};
    const int clip[] = {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR};
    meters.init(params.data(), meter, clip, 4, sr);
}

void ringmodulator_audio_module::params_changed() {
    // Both LFOs run without phase offset at full depth and width.
    lfo1.set_params(par[par_lfo1_freq], dsp::saturate_cast<int>(par[par_lfo1_mode]), 0.f, srate, 1.f, 1.f);
    lfo2.set_params(par[par_lfo2_freq], dsp::saturate_cast<int>(par[par_lfo2_mode]), 0.f, srate, 1.f, 1.f);
    const int mode = dsp::saturate_cast<int>(par[par_mod_mode]);
    // The detune is split half up and half down: 1000 Hz with 100 cents gives about 1029.3 Hz left
    // and 971.5 Hz right.
    modL.set_params(par[par_mod_freq] * std::pow(cent, par[par_mod_detune] / 2), mode, 0.f, srate, 1.f, 1.f);
    modR.set_params(par[par_mod_freq] * std::pow(cent, -par[par_mod_detune] / 2), mode, par[par_mod_phase], srate,
                    1.f, 1.f);
    clear_reset = false;
    // Each call with a reset switch at 0.5 or more restarts that LFO and sets `clear_reset`, so
    // `params_reset` then zeroes both switches.
    if (par[par_lfo1_reset] >= 0.5f) {
        clear_reset = true;
        lfo1.set_phase(0.f);
    }
    if (par[par_lfo2_reset] >= 0.5f) {
        clear_reset = true;
        lfo2.set_phase(0.f);
    }
}

void ringmodulator_audio_module::params_reset() {
    if (clear_reset) {
        par[par_lfo1_reset] = 0.f;
        par[par_lfo2_reset] = 0.f;
        clear_reset = false;
    }
}

uint32_t ringmodulator_audio_module::process(uint32_t offset, uint32_t count, uint32_t, uint32_t outputs_mask) {
    const bool bypassed = bypass.update(par[par_bypass] > 0.5f, count);
    // Per-block peak LFO activity; it stays 0 while bypassed.
    float a1 = 0.f, a2 = 0.f;
    if (bypassed) {
        for (uint32_t i = offset; i < offset + count; i++) {
            outs[0][i] = ins[0][i];
            outs[1][i] = ins[1][i];
        }
        lfo1.advance(count);
        lfo2.advance(count);
        modL.advance(count);
        modR.advance(count);
        const float silence[4] = {0.f, 0.f, 0.f, 0.f};
        meters.process(silence);
    } else {
        for (uint32_t i = offset; i < offset + count; i++) {
            float f = 0.f;
            // Sweeps replace the carrier frequency set by `params_changed` and hold until the next
            // sweep or parameter change.
            if (par[par_lfo1_mod_freq_active] > 0.5f) {
                f = sweep(par[par_lfo1_mod_freq_lo], par[par_lfo1_mod_freq_hi], lfo1.get_value());
                modL.set_freq(f);
                modR.set_freq(f);
            }
            if (par[par_lfo1_mod_detune_active] > 0.5f) {
                const float d = sweep(par[par_lfo1_mod_detune_lo], par[par_lfo1_mod_detune_hi], lfo1.get_value());
                // The detune sweep centres on the swept frequency when one was computed this
                // sample, otherwise on the base frequency.
                const float b = f != 0.f ? f : par[par_mod_freq];
                modL.set_freq(b * std::pow(cent, d / 2));
                modR.set_freq(b * std::pow(cent, -d / 2));
            }
            // The second LFO can sweep the first LFO's rate.
            if (par[par_lfo2_lfo1_freq_active] > 0.5f)
                lfo1.set_freq(sweep(par[par_lfo2_lfo1_freq_lo], par[par_lfo2_lfo1_freq_hi], lfo2.get_value()));
            float a = par[par_mod_amount];
            if (par[par_lfo2_mod_amount_active] > 0.5f)
                a = sweep(par[par_lfo2_mod_amount_lo], par[par_lfo2_mod_amount_hi], lfo2.get_value());

            const float l = dsp::finite_or_zero(ins[0][i] * par[par_level_in]);
            const float r = dsp::finite_or_zero(ins[1][i] * par[par_level_in]);
            const float ml = modL.get_value() * a;
            const float mr = modR.get_value() * a;
            float out_l, out_r;
            // With listen off, the carrier-scaled signal is mixed with dry input by (1 − a); with
            // listen on, the scaled carriers are output alone.
            if (par[par_mod_listen] <= 0.5f) {
                out_l = l * ml + l * (1 - a);
                out_r = r * mr + r * (1 - a);
            } else {
                out_l = ml;
                out_r = mr;
            }
            outs[0][i] = out_l * par[par_level_out];
            outs[1][i] = out_r * par[par_level_out];
            // LFO value −1 … 1 mapped to 0 … 1; the block keeps its maximum.
            a1 = std::max(a1, lfo1.get_value() / 2 + 0.5f);
            a2 = std::max(a2, lfo2.get_value() / 2 + 0.5f);
            lfo1.advance(1);
            lfo2.advance(1);
            modL.advance(1);
            modR.advance(1);
            const float values[4] = {l, r, outs[0][i], outs[1][i]};
            meters.process(values);
        }
        bypass.crossfade(ins.data(), outs.data(), 2, offset, count);
    }
    // Written back into `par` so the host can display LFO activity for this block.
    par[par_lfo1_activity] = a1;
    par[par_lfo2_activity] = a2;
    meters.fall(count);
    return outputs_mask;
}

} // namespace effects
