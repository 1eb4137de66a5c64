// Stereo tremolo ("pulsator"): each channel's level follows its own simple LFO; both LFOs share
// waveform, rate, depth and pulse width but have separate phase offsets. The rate is entered in
// beats per minute, milliseconds, hertz or host-synced beats per minute. Bypass crossfades
// without clicks, and the LFOs keep running while bypassed so the modulation stays in step.
// Threads: construction, set_sample_rate, activate and deactivate on the main thread;
// params_changed where the host applies parameters; process on the render thread (no
// allocation, no lock); params_reset after the host has seen a pressed reset.
#pragma once

#include <cstdint>

#include "effects/audio_module.h"
#include "effects/bypass.h"
#include "effects/pulsator_metadata.h"
#include "effects/simple_lfo.h"
#include "effects/vumeters.h"

namespace effects {

class pulsator_audio_module : public audio_module<pulsator_metadata> {
public:
    bool clear_reset = false;
    dsp::simple_lfo lfoL, lfoR;
    dsp::bypass bypass;
    vumeters meters;
    float par[param_count] = {};
    uint32_t srate = 48000;
    bool is_active = false;

    // [main-thread]
    pulsator_audio_module();
    ~pulsator_audio_module() override = default;

    // [main-thread] the starting values of the controls.
    void defaults();
    // [main-thread] starts both LFOs from phase 0 and applies the parameters.
    void activate() override;
    // [main-thread]
    void deactivate() override;
    // [main-thread] sample rate in Hz (> 0); the LFOs take it at the next params_changed.
    void set_sample_rate(uint32_t sr) override;
    // [any-thread] applies par[]: reset edge, rate from the timing unit (index held to 0 … 3; a
    // period of 0 ms or less counts as the shortest period, 10 ms), LFO settings on change.
    void params_changed() override;
    // [main-thread] releases a reset the host has seen.
    void params_reset() override;
    // [render-thread] count samples from offset of both channels; returns outputs_mask.
    uint32_t process(uint32_t offset, uint32_t count, uint32_t inputs_mask, uint32_t outputs_mask) override;

private:
    float offset_l_old = -1.f, offset_r_old = -1.f;  // offsets last applied
    float freq_old = 0.f;                             // LFO rate last applied, Hz
    int mode_old = -1, amount_old = -1, pwidth_old = 0;
    int reset_latch = -1;  // 1 while the reset switch is held
};

} // namespace effects
