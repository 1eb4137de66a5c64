// Stereo reverberator: each channel runs six all-pass comb sections on fractional delay lines
// whose lengths a slow shared LFO modulates, ends in a one-pole low-pass and feeds the filtered
// output into the other channel's input (a figure-eight feedback loop). Six room types fix the
// delay lengths; the diffusion sets how fast each comb decays.
//
// Set-up (setters, `update_times`, `reset`) runs on the owning thread while the reverb is not
// processing; `process` runs on the render thread, allocates nothing and takes no lock.
#pragma once

#include <cstdint>

#include "effects/dsp_primitives.h"
#include "effects/onepole.h"
#include "effects/simple_delay.h"
#include "effects/sine_table.h"

namespace effects {
// Display names of the room types 0 … 5.
extern const char* const reverb_room_sizes[6];
}  // namespace effects

namespace dsp {

class reverb {
public:
    simple_delay<2048, float> apL1, apL2, apL3, apL4, apL5, apL6;
    simple_delay<2048, float> apR1, apR2, apR3, apR4, apR5, apR6;
    fixed_point<unsigned int, 25> phase, dphase;  // modulation LFO phase and increment
    sine_table<int, 128, 10000> sine;
    onepole<float, float> lp_left, lp_right;
    int type = 2;
    float time = 0.f;      // decay setting of a host module; not read here
    float fb = 0.f;        // scales the chain output into the low-pass
    float cutoff = 0.f;    // low-pass corner last set, Hz; not read by the signal path
    float diffusion = 0.5f;
    int tl[6] = {}, tr[6] = {};        // section delay lengths, 16.16 samples
    float ldec[6] = {}, rdec[6] = {};  // section decay coefficients
    uint32_t srate = 44100;

    reverb();

    // [main-thread] room type 0 … 5 (see `effects::reverb_room_sizes`; other values use type 2);
    // applied by `update_times`.
    void set_type(int t) { type = t; }
    // [main-thread] diffusion 0 … 1 (0 decays fastest); applied by `update_times`.
    void set_diffusion(float d) { diffusion = d; }
    // [main-thread] feedback of the figure-eight loop, 0 … 0.99.
    void set_fb(float f) { fb = f; }
    // [main-thread] sample rate in Hz; redesigns the low-pass and the LFO rate.
    void set_sample_rate(uint32_t sr);
    // [main-thread] low-pass corner of the loop in Hz, 20 … 0.45 · sample rate.
    void set_cutoff(float hz);
    // [main-thread] modulation LFO rate in Hz, 0 … 10 (0 stops the modulation).
    void set_lfo_rate(float hz);

    // [main-thread] loads the delay lengths of `type` and derives the decays from `diffusion`.
    void update_times();
    // [main-thread] clears every delay line, the filters and the loop memories.
    void reset();
    // [render-thread] one stereo sample in place.
    void process(float& left, float& right);

private:
    float old_left = 0.f, old_right = 0.f;  // last filtered chain outputs
    float lfo_rate_ = 0.f;
};

}  // namespace dsp
