// Stereo phaser module: a simple_phaser per channel, the right channel's LFO running at a
// settable phase offset from the left's. Parameters live in par[] in physical units (see
// phaser_metadata); a host writes them through params[] and then calls params_changed().
// Threads: construction, set_sample_rate, activate and deactivate on the main thread;
// params_changed / params_reset where the host applies parameters; process on the render
// thread (no allocation, no lock).
#pragma once

#include "effects/audio_module.h"
#include "effects/bypass.h"
#include "effects/phaser_metadata.h"
#include "effects/simple_phaser.h"
#include "effects/vumeters.h"

#include <cstdint>

namespace effects {

class phaser_audio_module : public audio_module<phaser_metadata> {
public:
    static constexpr int max_stages = 12;

    float par[param_count] = {};
    std::uint32_t srate = 48000;
    bool clear_reset = false;   // set when a reset request restarted both LFOs
    float last_r_phase = 0.f;   // right LFO offset last applied, in cycles
    // Stage memories: row 0 left, row 1 right (declared before the phasers that point at them).
    float x1vals[2][max_stages] = {};
    float y1vals[2][max_stages] = {};
    dsp::simple_phaser left, right;
    bool is_active = false;
    dsp::bypass bypass;
    vumeters meters;

    // [main-thread]
    phaser_audio_module();

    // [main-thread] par[0..11] to their defaults; the meter slots and the LFO switch stay as
    // they are.
    void defaults();
    // [main-thread] Sample rate in Hz (> 0); sets both phasers up and clears them.
    void set_sample_rate(std::uint32_t sr) override;
    // [main-thread] Clears both chains, restarts the LFOs at 0 and the stereo offset, applies
    // every parameter.
    void activate() override;
    // [main-thread]
    void deactivate() override;
    // [any-thread] Applies par[] to both phasers (stage count truncated and clamped to
    // 0 ... max_stages).
    void params_changed() override;
    // [any-thread] Clears the reset request once a host has seen it.
    void params_reset() override;
    // [render-thread] Processes numsamples from offset of both channels; returns outputs_mask.
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;
};

} // namespace effects
