// Interface of a stereo filter block that a module can drive: design from (frequency, Q, mode,
// gain), activation, denormal cleanup, per-channel processing and the response for a graph.
// Design calls come from the module's parameter update; process_channel runs on the render
// thread and must not allocate or lock.
#pragma once

#include <cstdint>

namespace dsp {

class filter_module_iface {
public:
    // [render-thread] freq in Hz, q resonance, mode as the implementation defines, gain linear.
    virtual void calculate_filter(float freq, float q, int mode, float gain = 1.0) = 0;
    // [render-thread] Clears the filter state.
    virtual void filter_activate() = 0;
    // [render-thread] Flushes tiny state values to zero.
    virtual void sanitize() = 0;
    // [render-thread] Filters numsamples of channel channel_no from in to out; returns the
    // output mask (0 when nothing audible was produced).
    virtual int process_channel(uint16_t channel_no, const float* in, float* out, uint32_t numsamples,
                                int inmask, float lgain = 1.0, float rgain = 1.0) = 0;
    // [any-thread] Magnitude response at freq Hz for sample rate sr (read-only).
    virtual float freq_gain(int subindex, float freq, float srate) const = 0;
    virtual ~filter_module_iface() = default;
};

} // namespace dsp
