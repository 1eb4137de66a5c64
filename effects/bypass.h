// Click-free bypass switch for the effect modules. A linear ramp runs from 0 (effect on) to 1
// (bypassed) in whole blocks; a module calls update() before processing a block and skips its
// processing only when the whole block lies at 1, then calls crossfade() after processing to
// blend its output toward the dry input along the ramp. Both calls are [render-thread] and
// allocate nothing.
#pragma once

#include <cstdint>

#include "effects/dsp_primitives.h"

namespace dsp {

class bypass {
public:
    inertia<linear_ramp> ramp;
    float ramp_start = 0.f;  // ramp value at the start of the last block
    float ramp_end = 0.f;    // ramp value at its end

    // Ramp length in samples (1024 in every module).
    explicit bypass(int ramp_len = 1024) : ramp(linear_ramp(ramp_len), 0.f) {}

    // [render-thread] Sets the target (1 bypassed, 0 processed) and advances the ramp by
    // count samples. True when the whole block is bypassed and processing can be skipped.
    bool update(bool bypassed, std::uint32_t count) {
        ramp.set_inertia(bypassed ? 1.f : 0.f);
        ramp_start = ramp.get_last();
        ramp.step_many(count);
        ramp_end = ramp.get_last();
        return ramp_start >= 1.f && ramp_end >= 1.f;
    }

    // [render-thread] Blends count samples from offset of each of `channels` outputs toward
    // the matching input along the ramp of the last update().
    void crossfade(float* const* ins, float* const* outs, std::uint32_t channels, std::uint32_t offset,
                   std::uint32_t count) const {
        if (count == 0 || ramp_start + ramp_end == 0.f) return;
        const float step = (ramp_end - ramp_start) / static_cast<float>(count);
        const bool whole = ramp_start >= 1.f && ramp_end >= 1.f;
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float* in = ins[c] + offset;
            float* out = outs[c] + offset;
            if (whole) {
                for (std::uint32_t i = 0; i < count; ++i) out[i] = in[i];
            } else {
                for (std::uint32_t i = 0; i < count; ++i)
                    out[i] += (in[i] - out[i]) * (ramp_start + static_cast<float>(i) * step);
            }
        }
    }
};

}  // namespace dsp
