/*
 * Renders the rotary speaker. Each sample of the stereo input is scaled and summed to a
 * soft-limited mono value, then read back from a 1024-sample line through taps that the high and
 * low rotor angles move; each band also gets level modulation and a filter per band and channel.
 * Rotor angles are 32-bit phases advanced by per-sample increments. Once per block, process ramps
 * the normalised rotor speeds towards target_speed, or slews the manual rpm. set_vibrato or
 * update_speed_manual then turns those speeds into new increments. Parameter changes and
 * controllers reach the speed only through set_vibrato, which reads the mode from par.
 */
#include "effects/rotary_speaker_audio_module.h"

#include <cmath>

namespace effects {

namespace {
// a + (b - a) * t in double precision.
inline double mix_to(double a, double b, double t)
{
    // t = 0 gives a and t = 1 gives b; used both to blend dry and delayed signal and to pick the
    // level-modulation weight.
    return a + (b - a) * t;
}
} // namespace

rotary_speaker_audio_module::rotary_speaker_audio_module() : bypass(1024)
{
    delay.reset();
    phase_shift.reset();
    defaults();
    // Each params slot points at its par value; meters.init reads the slots through params.data()
    // when set_sample_rate runs.
    for (int i = 0; i < param_count; i++)
        params[i] = &par[i];
    activate();
}

void rotary_speaker_audio_module::defaults()
{
    // The output gain starts at 1, below the table's default of 2.
    const float values[] = {5.f, 0.5f, 0.5f, 0.6f, 36.f, 30.f, 0.7f, 0.3f, 0.6f, 0.f, 0.f, 0.f, 0.f, 1.f, 1.f};
    // 15 covers par_speed through par_level_out; the meter and clip slots after them keep 0. Speed
    // 5 is speed_manual.
    for (int i = 0; i < 15; i++)
        par[i] = values[i];
}

void rotary_speaker_audio_module::set_sample_rate(std::uint32_t sr)
{
    srate = sr;
    setup();
    // The meters get the four level slots and the four clip slots to write into.
    const int meter[] = {par_meter_inL, par_meter_inR, par_meter_outL, par_meter_outR};
    const int clip[] = {par_clip_inL, par_clip_inR, par_clip_outL, par_clip_outR};
    meters.init(params.data(), meter, clip, 4, srate);
}

void rotary_speaker_audio_module::setup()
{
    // 800 Hz, Q 0.7 on both channels. The high-band design set here is replaced in process by a 2
    // kHz band-pass before any non-bypassed sample.
    crossover_low_l.set_lp_rbj(800.f, 0.7f, static_cast<float>(srate));
    crossover_low_r.set_lp_rbj(800.f, 0.7f, static_cast<float>(srate));
    crossover_high_l.set_hp_rbj(800.f, 0.7f, static_cast<float>(srate));
    crossover_high_r.set_hp_rbj(800.f, 0.7f, static_cast<float>(srate));
}

void rotary_speaker_audio_module::activate()
{
    phase_low = phase_high = 0;
    // Manual speeds restart from 0 rpm, so in manual mode the rotors spin up at 200 rpm per
    // second; target_speed and the increments keep their values.
    manual_rpm_low = manual_rpm_high = 0.f;
    // Nothing heard before the activation rings on after it.
    delay.reset();
    phase_shift.reset();
    for (dsp::biquad_d2* f : {&crossover_low_l, &crossover_low_r, &crossover_high_l, &crossover_high_r, &damper_l,
                              &damper_r})
        f->reset();
    setup();
}

void rotary_speaker_audio_module::params_changed()
{
    set_vibrato();
}

void rotary_speaker_audio_module::control_change(int, int controller, int value)
{
    // 0 to 127 maps to 0 to 1; value 64 gives about 0.504, which set_vibrato treats as fast. A
    // controller is ignored unless the current speed mode listens to it.
    const float v = static_cast<float>(value) / 127.f;
    if (speed_mode == speed_hold_pedal && controller == 64) {
        hold_value = v;
        set_vibrato();
    } else if (speed_mode == speed_mod_wheel && controller == 1) {
        wheel_value = v;
        set_vibrato();
    }
}

void rotary_speaker_audio_module::set_vibrato()
{
    speed_mode = dsp::saturate_cast<int>(std::nearbyint(par[par_speed]));
    // Manual mode leaves target_speed and the increments alone; process slews them from the motor
    // settings instead.
    if (speed_mode == speed_manual)
        return;
    if (speed_mode == speed_off) {
        // -1 makes the ramp in process bring both rotors to rest, since update_speed gives 0 rpm
        // at -1.
        target_speed = -1.f;
    } else {
        float speed = static_cast<float>(speed_mode) - 1.f;  // in float: any saturated mode is safe
        if (speed_mode == speed_hold_pedal)
            speed = hold_value;
        else if (speed_mode == speed_mod_wheel)
            speed = wheel_value;
        // Chorale (1) gives 0, slow; tremolo (2) gives 1, fast; controller values below 0.5 give
        // slow.
        target_speed = speed < 0.5f ? 0.f : 1.f;
    }
    // update_speed uses the current rotor speeds, not the target; process steps those towards
    // target_speed and calls back here after each step.
    update_speed();
}

void rotary_speaker_audio_module::update_speed()
{
    // From 0 to 1 the speed maps linearly from slow to fast rpm, from -1 to 0 from rest up to
    // slow: horn 48 rpm at 0 and 400 at 1, drum 40 and 342; -0.5 gives 24 and 20 rpm.
    const float speed_h =
        rotor_speed_high >= 0 ? 48.f + (400.f - 48.f) * rotor_speed_high : 48.f * (1.f + rotor_speed_high);
    const float speed_l =
        rotor_speed_low >= 0 ? 40.f + (342.f - 40.f) * rotor_speed_low : 40.f * (1.f + rotor_speed_low);
    dphase_high = rpm2dphase(speed_h);
    dphase_low = rpm2dphase(speed_l);
}

void rotary_speaker_audio_module::update_speed_manual(float delta)
{
    // Both rotors slew by the same step: a 512-sample block at 48000 Hz lasts about 0.0107 s,
    // about 2.13 rpm per block.
    const float step = delta * 200.f;
    incr_towards(manual_rpm_high, par[par_treblespeed], step, step);
    incr_towards(manual_rpm_low, par[par_bassspeed], step, step);
    dphase_high = rpm2dphase(manual_rpm_high);
    dphase_low = rpm2dphase(manual_rpm_low);
}

std::uint32_t rotary_speaker_audio_module::rpm2dphase(float rpm) const
{
    // Scaling by 2^30 and shifting left by 2 gives 2^32 per revolution: 400 rpm at 48000 Hz is
    // about 1.389e-4 turns, about 149131 before the shift and about 596500 after it.
    const double turns_per_sample = rpm / (60.0 * srate);
    return dsp::saturate_cast<std::uint32_t>(turns_per_sample * 1073741824.0) << 2;
}

bool rotary_speaker_audio_module::incr_towards(float& x, float target, float step_down, float step_up)
{
    // x never passes target; at x == target nothing changes and false comes back, which process
    // uses to skip set_vibrato.
    if (x < target) {
        x = std::min(target, x + step_up);
        return true;
    }
    if (x > target) {
        x = std::max(target, x - step_down);
        return true;
    }
    return false;
}

int rotary_speaker_audio_module::pseudo_sine_scl(int angle)
{
    // The signed angle reads as t from -1 to 1. t - t^3 peaks at 2/(3 sqrt 3) and 2.598 is about 3
    // sqrt(3)/2, so the result spans 0 to 65536 around 32768. Angle 2^30 gives t = 0.5, 0.375 *
    // 2.598 ≈ 0.974, result 64693.
    const double t = angle * (1.0 / 2147483648.0);
    return static_cast<int>(32768 + 32768 * (t - t * t * t) * 2.5980774227071963);
}

std::uint32_t rotary_speaker_audio_module::process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t,
                                                   std::uint32_t outputs_mask)
{
    const bool bypassed = bypass.update(par[par_bypass] > 0.5f, numsamples);
    const float* in_l = ins[0] + offset;
    const float* in_r = ins[1] + offset;
    float* out_l = outs[0] + offset;
    float* out_r = outs[1] + offset;

    // Only the processing branch advances the rotor angles and ramps the speeds, so while bypassed
    // they stand still and the meters see silence.
    if (bypassed) {
        const float silence[4] = {0.f, 0.f, 0.f, 0.f};
        for (std::uint32_t i = 0; i < numsamples; i++) {
            out_l[i] = in_l[i];
            out_r[i] = in_r[i];
            meters.process(silence);
        }
    } else {
        // The damper centre follows par_test, 0 giving 1 kHz and 1 giving 4 kHz; each right filter
        // copies its left twin.
        crossover_high_l.set_bp_rbj(2000.0, 0.7, srate);
        crossover_high_r.copy_coeffs(crossover_high_l);
        damper_l.set_bp_rbj(1000.0 * std::pow(4.0, par[par_test]), 0.7, srate);
        damper_r.copy_coeffs(damper_l);

        // Tap geometry in 16.16 fixed point (65536 = one sample); taps are formed in 64 bits
        // and wrap into the line, so settings outside their range cannot overflow.
        const std::int64_t shift = dsp::saturate_cast<int>(300000.0 * par[par_shift]);
        const std::int64_t pdelta = dsp::saturate_cast<int>(300000.0 * par[par_spacing]);
        // With the defaults, shift and pdelta are 150000 (about 2.29 samples) and md is 60, so md
        // * xh reaches 60 * 65536, a further 60 samples.
        const std::int64_t md = dsp::saturate_cast<int>(100.0 * par[par_moddepth]);
        const float mix = par[par_reflection], mix2 = mix * mix;
        // mic is 0.5 at distance 0, which makes both outputs equal, and 0 at distance 1; the
        // default 0.7 mixes 0.15 of the other side in.
        const float mic = (1.f - par[par_micdistance]) * 0.5f;
        const float am = par[par_am_depth];
        const float level_in = par[par_level_in], level_out = par[par_level_out];
        auto D = [this](std::int64_t pos) { return delay.get_interp_1616(static_cast<std::uint32_t>(pos)); };

        for (std::uint32_t i = 0; i < numsamples; i++) {
            const float in_left = dsp::finite_or_zero(in_l[i] * level_in);
            const float in_right = dsp::finite_or_zero(in_r[i] * level_in);
            const float m = std::atan((in_left + in_right) * 0.5f);

            const std::int64_t xl = pseudo_sine_scl(static_cast<int>(phase_low));
            // A quarter turn (2^30) later gives each rotor's second coordinate, so the left and
            // right taps sweep a quarter turn apart.
            const std::int64_t yl = pseudo_sine_scl(static_cast<int>(phase_low + 0x40000000u));
            const std::int64_t xh = pseudo_sine_scl(static_cast<int>(phase_high));
            const std::int64_t yh = pseudo_sine_scl(static_cast<int>(phase_high + 0x40000000u));
            rotor_pos_low = static_cast<int>(xl);
            rotor_pos_high = static_cast<int>(xh);

            // Horn: a direct tap plus two reflections spaced by pdelta, weighted -mix and mix
            // squared, each following the rotor.
            const float a = D(shift + md * xh) - mix * D(shift + md * 65536 + pdelta - md * yh) +
                            mix2 * D(shift + md * 65536 + 2 * pdelta - md * xh);
            // The blend weight is a fixed 0.5 at am = 0 and follows the rotor position at am = 1,
            // so the output swings between the undelayed m and the delayed band.
            double hl = mix_to(m, damper_l.process(a), mix_to(0.5, xh / 65536.0, am));
            const float b = D(shift + md * 65536 - md * yh) - mix * D(shift + pdelta + md * xh) +
                            mix2 * D(shift + 2 * pdelta + md * yh);
            double hr = mix_to(m, damper_r.process(b), mix_to(0.5, yh / 65536.0, am));
            // Drum taps move a quarter as far as the horn's (>> 2) and skip the damper and the
            // reflections.
            double ll = mix_to(m, D(shift + ((md * xl) >> 2)), mix_to(0.5, yl / 65536.0, am));
            double lr = mix_to(m, D(shift + ((md * yl) >> 2)), mix_to(0.5, xl / 65536.0, am));

            hl = crossover_high_l.process(static_cast<float>(hl));
            hr = crossover_high_r.process(static_cast<float>(hr));
            ll = crossover_low_l.process(static_cast<float>(ll));
            lr = crossover_low_r.process(static_cast<float>(lr));

            const double ls = hl + ll, rs = hr + lr;
            // Mic 0.15 with ls 1 and rs 0 gives left 0.85 and right 0.15 before level_out.
            out_l[i] = static_cast<float>((ls + mic * (rs - ls)) * level_out);
            out_r[i] = static_cast<float>((rs + mic * (ls - rs)) * level_out);

            // Written after every read of this sample, so tap distances count back from the newest
            // stored value.
            delay.put(m);
            phase_low += dphase_low;
            phase_high += dphase_high;
            const float values[4] = {in_left, in_right, out_l[i], out_r[i]};
            meters.process(values);
        }

        crossover_low_l.sanitize();
        crossover_low_r.sanitize();
        crossover_high_l.sanitize();
        crossover_high_r.sanitize();
        damper_l.sanitize();
        damper_r.sanitize();

        // Ramp steps scale with the block length in seconds, so speeds change at the same rate
        // whatever the block size.
        const float delta = static_cast<float>(numsamples / static_cast<double>(srate));
        if (speed_mode == speed_manual) {
            update_speed_manual(delta);
        } else {
            // Drum rises 0.14 per second (slow to fast in about 7.1 s) and falls 0.2; horn rises
            // 0.5 (2 s) and falls 1 per second.
            const bool moved_low = incr_towards(rotor_speed_low, target_speed, delta * 0.2f, delta * 0.14f);
            const bool moved_high = incr_towards(rotor_speed_high, target_speed, delta, delta * 0.5f);
            if (moved_low || moved_high)
                set_vibrato();
        }
        bypass.crossfade(ins.data(), outs.data(), 2, offset, numsamples);
    }

    meters.fall(numsamples);
    // Rotor positions scaled to 0 to 1 for the display outputs; while bypassed they keep their
    // last values.
    par[par_meter_l] = static_cast<float>(rotor_pos_low / 65536.0);
    par[par_meter_h] = static_cast<float>(rotor_pos_high / 65536.0);
    return outputs_mask;
}

} // namespace effects
