// Stereo look-ahead peak limiter.
//
// Input is delayed by the attack time in an interleaved ring buffer; the gain ramps linearly so
// that it reaches the needed reduction exactly when an over-threshold sample leaves the ring. A
// list of pending peaks (ring positions and the slopes to take after them) makes sure a later,
// steeper peak is not missed. An optional automatic release ("ASC") adapts the release slope to
// the average of the peaks inside the look-ahead window, and an optional per-position array of
// limit factors lets a caller (for example a multiband limiter) weight the threshold over time.
//
// Set-up (`set_sample_rate`, `set_params`, `reset`) runs on the thread that owns the limiter while
// it is not processing; `process` runs on the render thread, allocates nothing and takes no lock.
#pragma once

#include <cstdint>
#include <memory>

namespace dsp {

class lookahead_limiter {
public:
    float limit = 1.f;        // threshold, linear peak value
    float attack = 0.005f;    // look-ahead in seconds
    float release = 0.05f;    // release in seconds
    float weight = 1.f;       // factor on the threshold
    uint32_t srate = 0;
    float gain = 1.f;
    float lowest_gain = 1.f;
    int overall_buffer_size = 0;  // allocated ring length
    bool is_active = false;
    bool debug = false;
    bool auto_release = false;
    int channels = 2;
    bool use_multi = false;
    float asc_coeff = 1.f;

    // Longest look-ahead the ring is sized for, in seconds.
    static constexpr float max_attack = 0.1f;

    lookahead_limiter() = default;

    // [main-thread] limit: linear threshold > 0 (typically 2^-10 … 1); attack_ms: look-ahead in
    // ms, 0 … 100 (longer values are held at the ring size when the length is applied, 0 gives
    // the shortest look-ahead of one sample); release_ms: 1 … 1000; weight: threshold factor > 0;
    // asc: automatic release on/off; asc_coeff: 0.0625 … 1 (the release target factor);
    // debug: unused by the signal path. A new attack takes effect at the next `reset`.
    void set_params(float limit, float attack_ms, float release_ms, float weight = 1.f, bool asc = false,
                    float asc_coeff = 1.f, bool debug = false);
    // [main-thread] sample rate in Hz (> 0); (re)allocates the ring for 100 ms and resets.
    void set_sample_rate(uint32_t sr);
    // [main-thread] applies the attack to the look-ahead length and clears the ring and the
    // gain state.
    void reset();
    // [main-thread] restarts the automatic-release statistics.
    void reset_asc();
    // [main-thread]
    void activate() { is_active = true; pos = 0; }
    void deactivate() { is_active = false; }
    void set_multi(bool on) { use_multi = on; }
    // [any-thread] lowest gain since the previous call (1 when nothing was reduced).
    float get_attenuation() { float g = lowest_gain; lowest_gain = 1.f; return g; }
    // [any-thread] whether the automatic release shortened a release since the previous call.
    bool get_asc() { bool a = asc_active; asc_active = false; return a; }

    // [render-thread] one stereo sample in place. `multi` (read only when `set_multi(true)`)
    // holds one limit factor per interleaved ring position (at least `overall_buffer_size`).
    // Before `set_sample_rate` the samples pass through unchanged.
    void process(float& left, float& right, const float* multi = nullptr);

private:
    float get_rdelta(float peak, float lim, float g, bool asc);
    // The ring, the pending-peak list and the automatic-release statistics.
    int pos = 0;                  // write index into the ring (interleaved samples)
    int buffer_size = 0;          // look-ahead length in interleaved samples
    bool asc_active = false;
    std::unique_ptr<float[]> buffer;
    float delta = 0.f;   // gain change per output sample
    float peak = 0.f;    // peak of the newest input sample
    bool sanitize_pending = false;
    int nextiter = 0;
    int nextlen = 0;
    std::unique_ptr<int[]> nextpos;
    std::unique_ptr<float[]> nextdelta;
    int asc_count = 0;
    float asc_sum = 0.f;
    int asc_pos = -1;
    bool asc_changed = false;
};

} // namespace dsp
