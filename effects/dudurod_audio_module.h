// The stereo flanger: two delay-line flangers, one per channel, whose LFOs run with a settable
// phase offset between left and right. The flanger kernel owns one module and drives it
// through two calls made for this plug-in: setParameter() turns a 0-to-1 parameter value into
// its physical setting and applies it at once, and process(left, right, count) runs the
// effect in place on a stereo buffer pair. The framework's params_changed()/process_slice()
// path stays available for other hosts.
//
// Threads: process() is [render-thread]; setParameter() runs on whichever thread the kernel
// applies a value (never concurrently with process()); construction, set_sample_rate() and
// activate() are [main-thread]. Nothing on the render path allocates.
#pragma once

#include <cstdint>

#include "effects/audio_module.h"
#include "effects/dudurod_metadata.h"
#include "effects/simple_dudurod.h"
#include "effects/vumeters.h"

namespace effects {

class dudurod_audio_module : public audio_module<dudurod_metadata> {
public:
    float par[param_count] = {};
    dsp::simple_dudurod<float, 2048> left, right;
    std::uint32_t srate = 48000;
    bool clear_reset = false;
    float last_r_phase = 0.f;  // right LFO offset last applied, fraction of a cycle
    bool is_active = false;
    vumeters meters;

    // [main-thread] Defaults, parameter pointers, activated. Call set_sample_rate() before use.
    dudurod_audio_module();
    ~dudurod_audio_module() override = default;

    // [main-thread] Fills par with the start values.
    void defaults();

    // Indexes of setParameter(), in the order of the kernel's flanger parameters (the kernel's
    // address minus its first flanger address); each takes a value 0-1 mapped to:
    enum parameter_index : int {
        index_delay,       // minimum delay 0.1-10 ms
        index_depth,       // modulation depth 0.1-10 ms
        index_rate,        // LFO rate 0.01-20 Hz
        index_feedback,    // feedback -0.99-0.99
        index_stereo,      // right LFO phase offset 0-360 degrees
        index_lfo,         // LFO switch, on only at 1
        index_dry,         // dry gain 0-4
        index_wet,         // wet gain 0-4
        index_active,      // wet path, on above 0.5
        index_level_in,    // input gain 0-1
        index_level_out,   // output gain 0-1
        index_lfo_on,      // switches the LFO on, whatever the value
        index_count
    };

    // [any-thread, not during process] Applies `value` (0-1) to the parameter `index` (see
    // parameter_index). Other indexes and non-finite values are ignored; values outside 0-1
    // are clamped.
    void setParameter(int index, float value);

    // [render-thread] Runs the flanger in place on count frames of a stereo pair.
    void process(float* left_buf, float* right_buf, int count);

    // [render-thread] Framework entry: samples offset to offset + numsamples of ins/outs.
    std::uint32_t process(std::uint32_t offset, std::uint32_t numsamples, std::uint32_t inputs_mask,
                          std::uint32_t outputs_mask) override;

    void params_changed() override;
    // [main-thread] Clears both lines, restarts the LFOs at 0 and at the stereo offset, and
    // re-applies every stored value; the gains start at their targets (no fade-in).
    void activate() override;
    void deactivate() override;
    // [main-thread] Sample rate in Hz.
    void set_sample_rate(std::uint32_t sr) override;
    void params_reset() override;

private:
    void apply_stereo_phase();
};

}  // namespace effects
