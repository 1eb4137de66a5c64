// Transient shaper ("transient designer") for one frame of one or more channels at a time.
//
// A fast envelope follows the level of a side-chain value; a slow "attack" envelope trails it
// and a held "release" envelope decays from it once the sustain has ended. The logarithmic
// distances between them become a gain that boosts or cuts the attack and the sustain phase of
// each sound. The gain changes by at most a factor 4 per millisecond and is applied to the input
// delayed by a settable look-ahead of 0 … 100 frames.
//
// Set-up (`set_channels`, `set_sample_rate`, `set_params`) runs on the owning thread while the
// shaper is not processing; `process` runs on the render thread, allocates nothing and takes no
// lock.
#pragma once

#include <cstdint>
#include <memory>

namespace dsp {

class transients {
public:
    static constexpr int looksize = 101;  // ring length in frames (look-ahead 0 … 100)

    double attack_coeff = 0.0;
    double release_coeff = 0.0;
    double new_gain = 1.0;
    double max_step = 0.0;       // largest gain ratio between two frames
    double release_factor = 0.0; // per-frame decay of the release envelope after the sustain
    float attack_time = 0.f;     // ms
    float attack_level = 0.f;
    float release_time = 0.f;    // ms
    float release_level = 0.f;
    float sustain_threshold = 1.f;
    int lookahead = 0;           // frames, 0 … 100
    int channels = 1;
    uint32_t srate = 0;

    // [main-thread] Starts with a ring for one channel, so processing before `set_channels` is
    // safe.
    transients();

    // [main-thread] number of channels per frame, at least 1; allocates a new, silent ring.
    void set_channels(int n);
    // [main-thread] sample rate in Hz (> 0); sets the envelope and gain-step coefficients.
    void set_sample_rate(uint32_t sr);
    // [main-thread] recomputes the release decay from `release_time` and `srate`.
    void calc_relfac();
    // [main-thread] att_time: attack time in ms (1 … 500); att_level: attack boost −1 … 1;
    // rel_time: release time in ms (1 … 5000); rel_level: sustain boost −1 … 1;
    // sust_thres: sustain threshold as a level ratio (2^-12 … 1); look: look-ahead in frames,
    // held to 0 … 100.
    void set_params(float att_time, float att_level, float rel_time, float rel_level, float sust_thres,
                    int look);

    // [main-thread] forgets everything heard: envelopes, gains, the look-ahead ring and the
    // level-offset generator return to their state after construction.
    void reset();

    // [render-thread] one frame of `channels` samples in place; `s` is the side-chain value.
    // Before `set_sample_rate` the frame passes through unchanged. A NaN or infinite sample or
    // side-chain value counts as 0.
    void process(float* in, float s);

private:
    // Per-instance generator for the tiny level offset; 31-bit results like `rand()`, but
    // without the global lock and state of the C library's generator.
    uint32_t next_random();
    uint32_t rng_state_ = 1;
    // Envelope followers and the look-ahead ring.
    double envelope = 0.0;
    double attack_env = 0.0;
    double release_env = 0.0;
    bool sustain_ended = false;
    double old_gain = 1.0;
    int lookpos = 0;
    std::unique_ptr<float[]> lookbuf;
};

} // namespace dsp
