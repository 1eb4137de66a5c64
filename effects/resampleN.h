// Integer-factor oversampler: raises the rate of one sample to `factor` samples by zero
// stuffing through a cascade of low-pass biquads, and lowers a block of `factor` samples back
// to one through a second cascade. The tube distortion runs its shaper inside it.
//
// `set_params` runs on the owning thread while nothing is processed; `upsample`/`downsample`
// run on the render thread (no allocation, no lock).
#pragma once

#include <cstdint>

#include "effects/biquad_d2.h"

namespace dsp {

class resampleN {
public:
    uint32_t srate = 0;
    int factor = 2;
    int filters = 2;
    double tmp[16] = {};         // the oversampled block of one input sample
    biquad_d2 filter[2][4];      // bank 0 upsampling, bank 1 downsampling

    // [main-thread] sr: base rate in Hz (at least 2); f: factor 1 … 16; fi: filter stages 1 … 4
    // (both held to their ranges).
    void set_params(uint32_t sr, int f, int fi);
    // [main-thread] clears every filter's memory.
    void reset();
    // [render-thread] `factor` samples at the raised rate for the input x (in `tmp`).
    double* upsample(double x);
    // [render-thread] one sample at the base rate from `factor` samples (filtered in place).
    double downsample(double* samples);
};

}  // namespace dsp
