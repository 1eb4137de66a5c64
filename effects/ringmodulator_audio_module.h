// Ring modulator: multiplies each channel by an audio-rate modulator (a simple LFO) and blends
// the product with the dry signal. The left and right modulators run detuned in opposite
// directions and at a settable phase offset; two slower LFOs can sweep the modulator
// frequency, the detune, the first LFO's own rate and the modulation depth between low and high
// limits. "Listen" outputs the modulator itself. Bypass crossfades without clicks and every
// LFO keeps running while bypassed.
// Threads: construction, set_sample_rate, activate and deactivate on the main thread;
// params_changed where the host applies parameters; process on the render thread (no
// allocation, no lock); params_reset after the host has seen pressed resets.
#pragma once

#include <cstdint>

#include "effects/audio_module.h"
#include "effects/bypass.h"
#include "effects/ringmodulator_metadata.h"
#include "effects/simple_lfo.h"
#include "effects/vumeters.h"

namespace effects {

class ringmodulator_audio_module : public audio_module<ringmodulator_metadata> {
public:
    bool clear_reset = false;
    dsp::simple_lfo lfo1, lfo2, modL, modR;  // sweep LFOs, left and right modulators
    dsp::bypass bypass;
    vumeters meters;
    float par[param_count] = {};
    uint32_t srate = 48000;
    bool is_active = false;

    // [main-thread]
    ringmodulator_audio_module();
    ~ringmodulator_audio_module() override = default;

    // [main-thread] the starting values of the controls.
    void defaults();
    // [main-thread] starts the four LFOs from phase 0 and applies the parameters.
    void activate() override;
    // [main-thread]
    void deactivate() override;
    // [main-thread] sample rate in Hz (> 0); the LFOs take it at the next params_changed.
    void set_sample_rate(uint32_t sr) override;
    // [any-thread] applies par[] to the four LFOs; a pressed reset restarts its LFO.
    void params_changed() override;
    // [main-thread] releases resets the host has seen.
    void params_reset() override;
    // [render-thread] count samples from offset of both channels; returns outputs_mask.
    uint32_t process(uint32_t offset, uint32_t count, uint32_t inputs_mask, uint32_t outputs_mask) override;
};

} // namespace effects
