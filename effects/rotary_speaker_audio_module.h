// Rotary loudspeaker simulation: a high rotor (horn) and a low rotor (drum) turn at speeds
// that ramp between slow and fast (or follow manual motor speeds); each rotor modulates the
// delay, level and stereo position of its band. The input is summed to mono, soft-limited,
// written into a short delay line and read back through moving taps. The sustain pedal
// (controller 64) and the modulation wheel (controller 1) can pick the speed.
// Threads: construction, set_sample_rate and activate on the main thread; params_changed
// where the host applies parameters; control_change and process on the render thread (no
// allocation, no lock).
#pragma once

#include "effects/audio_module.h"
#include "effects/biquad_d2.h"
#include "effects/bypass.h"
#include "effects/rotary_speaker_metadata.h"
#include "effects/simple_delay.h"
#include "effects/vumeters.h"

#include <cstdint>

namespace effects {

class rotary_speaker_audio_module : public audio_module<rotary_speaker_metadata> {
public:
    float par[param_count] = {};
    // Rotor angles (2^32 per revolution) and their per-sample increments.
    std::uint32_t phase_low = 0, dphase_low = 0, phase_high = 0, dphase_high = 0;
    dsp::simple_delay<1024, float> delay;
    dsp::biquad_d2 crossover_low_l, crossover_low_r, crossover_high_l, crossover_high_r, damper_l, damper_r;
    dsp::simple_delay<8, float> phase_shift;
    std::uint32_t srate = 48000;
    dsp::bypass bypass;
    vumeters meters;
    int speed_mode = 0;                 // rounded par[par_speed]
    float rotor_speed_low = 1.f, rotor_speed_high = 1.f;  // -1 stopped, 0 slow, 1 fast
    float target_speed = 0.f;
    float manual_rpm_low = 0.f, manual_rpm_high = 0.f;    // manual-mode speeds, rpm

    // [main-thread]
    rotary_speaker_audio_module();

    // [main-thread] par[0..14] to their defaults.
    void defaults();
    // [main-thread] Sample rate in Hz (> 0); designs the crossovers and binds the meters.
    void set_sample_rate(std::uint32_t sr) override;
    // [main-thread] Rotors back to angle 0, manual speeds to 0; does not re-apply parameters.
    void activate() override;
    // [main-thread]
    void deactivate() override {}
    // [any-thread] Picks the speed target from the mode.
    void params_changed() override;
    // [render-thread] Controller 64 in hold-pedal mode and controller 1 in mod-wheel mode pick
    // slow (< 0.5) or fast; value 0 ... 127, the channel is ignored.
    void control_change(int channel, int controller, int value) override;
    // [render-thread] Processes numsamples from offset; ramps the rotor speeds once per block.
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

    // [main-thread] Crossover design for the current sample rate.
    void setup();
    // [any-thread] Speed mode from par[par_speed] (rounded, halves to even) and the target speed.
    void set_vibrato();
    // [any-thread] Rotor increments from the normalised rotor speeds.
    void update_speed();
    // [render-thread] Manual mode: slews the rotor speeds towards the motor settings at 200 rpm
    // per second; delta is the block length in seconds.
    void update_speed_manual(float delta);
    // Per-sample angle increment for rpm revolutions per minute at the current rate (negative
    // speeds give 0).
    std::uint32_t rpm2dphase(float rpm) const;
    // Moves x towards target by at most step_down / step_up; true when it moved.
    static bool incr_towards(float& x, float target, float step_down, float step_up);
    // Cubic stand-in for a sine over one turn: angle 0 ... 2^32 maps to 0 ... 65536 around 32768.
    static int pseudo_sine_scl(int angle);

private:
    float wheel_value = 0.f, hold_value = 0.f;  // last controller values, 0 ... 1
    int rotor_pos_low = 0, rotor_pos_high = 0;  // last rotor positions, 0 ... 65536
};

} // namespace effects
