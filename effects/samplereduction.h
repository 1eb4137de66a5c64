// Sample-rate reduction by a fractional factor: each input sample either replaces the held value
// or is dropped, so the output changes on average once every `amount` samples.
//
// `set_params` runs on the owning thread; `process` runs on the render thread (no allocation,
// no lock).
#pragma once

#include <cmath>
#include <cstdint>

#include "effects/dsp_primitives.h"

namespace dsp {

class samplereduction {
public:
    float amount = 0.f;

    // [main-thread] reduction factor in samples per captured sample, 0 … 250 (1 passes the
    // signal through, 2 keeps every second sample, fractions hold for varying lengths).
    void set_params(float am) {
        amount = am;
        hold_count = saturate_cast<uint32_t>(std::round(am));
    }

    // [main-thread] forgets the held value and the position in the hold pattern.
    void reset() {
        target_pos = held_pos = 0.f;
        cnt = 0;
        last = 0.0;
    }

    // [render-thread] one sample; returns the value currently held (a NaN or infinite sample
    // is held as 0).
    double process(double s) {
        cnt++;
        if (cnt >= hold_count) {
            target_pos += amount;
            held_pos += hold_count;
            if (target_pos + amount >= held_pos + 1) {
                last = finite_or_zero(s);
                target_pos = 0;
                held_pos = 0;
            }
            cnt = 0;
        }
        return last;
    }

private:
    float target_pos = 0.f;  // hold pattern: samples the reduction factor asks for so far
    float held_pos = 0.f;    // and samples held so far
    uint32_t cnt = 0;        // samples since the last step
    uint32_t hold_count = 0; // `amount` rounded
    double last = 0.0;       // the value held
};

} // namespace dsp
