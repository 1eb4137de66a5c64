// Sample-rate reduction by a fractional factor: each input sample either replaces the held value
// or is dropped, so the output changes on average once every `amount` samples.
//
// `set_params` runs on the owning thread; `process` runs on the render thread (no allocation,
// no lock).
#pragma once

#include <cmath>
#include <cstdint>

namespace dsp {

class samplereduction {
public:
    float target_pos = 0.f;
    float held_pos = 0.f;
    float amount = 0.f;
    uint32_t cnt = 0;
    uint32_t hold_count = 0;
    double last = 0.0;

    // [main-thread] reduction factor in samples per captured sample, 0 … 250 (1 passes the
    // signal through, 2 keeps every second sample, fractions hold for varying lengths).
    void set_params(float am) {
        amount = am;
        hold_count = static_cast<uint32_t>(std::round(am));
    }

    // [render-thread] one sample; returns the value currently held.
    double process(double s) {
        cnt++;
        if (cnt >= hold_count) {
            target_pos += amount;
            held_pos += hold_count;
            if (target_pos + amount >= held_pos + 1) {
                last = s;
                target_pos = 0;
                held_pos = 0;
            }
            cnt = 0;
        }
        return last;
    }
};

} // namespace dsp
