// Stereo multi-voice chorus module: a multichorus per channel with up to 8 voices, the right
// channel's voice LFO running at a settable phase offset from the left's, and two band-pass
// post filters per channel. Parameters live in par[] in physical units (see
// multichorus_metadata); a host writes them through params[] and then calls params_changed().
// Threads: construction, set_sample_rate, activate and deactivate on the main thread;
// params_changed where the host applies parameters; process on the render thread (no
// allocation, no lock).
#pragma once

#include "effects/audio_module.h"
#include "effects/biquad_d2.h"
#include "effects/bypass.h"
#include "effects/filter_sum.h"
#include "effects/multichorus.h"
#include "effects/multichorus_metadata.h"
#include "effects/sine_multi_lfo.h"
#include "effects/vumeters.h"

#include <cstdint>

namespace effects {

class multichorus_audio_module : public audio_module<multichorus_metadata> {
public:
    using chorus_type = dsp::multichorus<float, dsp::sine_multi_lfo<float, 8>,
                                         dsp::filter_sum<dsp::biquad_d2, dsp::biquad_d2>, 4096>;

    float par[param_count] = {};
    std::uint32_t srate = 48000;
    chorus_type left, right;
    float last_r_phase = -1.f;   // right voice-LFO offset last applied, in cycles
    bool is_active = false;
    bool redraw_graph = false;
    dsp::bypass bypass;
    vumeters meters;

    // [main-thread]
    multichorus_audio_module();

    // [main-thread] par[0..14] to their defaults; the meter slots and the LFO switch stay.
    void defaults();
    // [main-thread] Sample rate in Hz (> 0); clears the delay lines and voice phases.
    void set_sample_rate(std::uint32_t sr) override;
    // [main-thread] Applies every parameter.
    void activate() override;
    // [main-thread]
    void deactivate() override;
    // [any-thread] Applies par[] to both choruses: voice count truncated and clamped to 1 ... 8,
    // overlap clamped to 0 ... 1; the post filters are redesigned only when they changed.
    void params_changed() override;
    // [render-thread] Processes numsamples from offset of both channels; returns outputs_mask.
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

private:
    float freq_old = -1.f, freq2_old = -1.f, q_old = -1.f;  // post filters last designed
};

} // namespace effects
