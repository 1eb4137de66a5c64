// Circular delay lines of a power-of-two length with linear-interpolated reads. Used by the
// flanger, the chorus, the rotary speaker and the reverb. A line belongs to one effect
// instance; reads and writes are [render-thread], reset() runs wherever the owner resets.
// Reads happen before the sample of the same instant is written: a distance of 1 returns the
// newest stored sample, a distance of N the oldest.
#pragma once

#include <cstdint>

#include "effects/dsp_primitives.h"

namespace dsp {

// A plain array of N values.
template <int N, class T>
struct auto_buffer {
    T buf[N] = {};
    T& operator[](int i) { return buf[i]; }
    const T& operator[](int i) const { return buf[i]; }
};

template <int N, class T>
class simple_delay {
    static_assert(N > 1 && (N & (N - 1)) == 0, "the line length must be a power of two");

public:
    auto_buffer<N, T> data;
    int pos = 0;  // next write position (holds the oldest sample)

    static constexpr int size() { return N; }
    static constexpr int wrap_around(int i) { return i & (N - 1); }

    void reset() {
        pos = 0;
        for (int i = 0; i < N; ++i) data.buf[i] = T();
    }
    void put(T x) {
        data.buf[pos] = x;
        pos = wrap_around(pos + 1);
    }
    // out = the sample `delay` places back, interpolated by `frac` (0 to 1) toward the one
    // before it. `delay` is taken modulo N.
    template <class U>
    void get_interp(U& out, int delay, float frac) const {
        const int i = wrap_around(pos + N - delay);
        const int j = wrap_around(i + N - 1);
        out = data.buf[i] + (data.buf[j] - data.buf[i]) * frac;
    }
    // Interpolated read at a 16.16 fixed-point distance.
    T get_interp_1616(std::uint32_t delay) const {
        T out;
        get_interp(out, static_cast<int>(delay >> 16 & (N - 1)),
                   static_cast<float>(delay & 0xFFFF) * 1.52587890625e-05f);
        return out;
    }
    // All-pass comb step with a 16.16 distance: reads the line, writes in + dec * old
    // (flushed below the small-value threshold) and returns old - dec * written.
    T process_allpass_comb_lerp16(T in, std::uint32_t delay, float dec) {
        const int i = static_cast<int>((delay >> 16) & 0xFFFF);
        const float f = static_cast<float>(delay & 0xFFFF) * (1.0f / 65536.0f);
        T old;
        get_interp(old, i, f);
        T t = in + dec * old;
        sanitize(t);
        put(t);
        return old - dec * t;
    }
};

}  // namespace dsp
