// Hosts stereo effect modules in the tests as a host would: builds and activates them, attaches
// stereo buffers to their ports and calls process() block by block over whole signals.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "block_signal_checks.h"

namespace blocktest {

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n = 0, float v = 0.f) : l(n, v), r(n, v) {}
    size_t size() const { return l.size(); }
};

// A module at sr, activated with its default parameters.
template <class Module>
std::unique_ptr<Module> make_active(uint32_t sr = 48000) {
    auto m = std::make_unique<Module>();
    m->set_sample_rate(sr);
    m->activate();
    return m;
}

// The same sine of hz on both channels, amp * sin(2 pi hz i / sr).
inline stereo tone(size_t n, double hz, double sr, float amp = 0.5f) {
    stereo s(n);
    for (size_t i = 0; i < n; i++) s.l[i] = s.r[i] = amp * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / sr));
    return s;
}

// n frames of white noise in [-1, 1], left and right drawn in turn from one seeded generator.
inline stereo white(size_t n, uint32_t seed) {
    noise gen(seed);
    stereo s(n);
    for (size_t i = 0; i < n; i++) {
        s.l[i] = gen();
        s.r[i] = gen();
    }
    return s;
}

// A parameter's value at one corner of the parameter space: corner 0 puts every parameter at
// its minimum, 1 at its maximum, 2 the odd-numbered ones at their maximum, 3 the even ones.
template <class Props>
float range_end(const Props& props, int corner, int index) {
    const bool high = corner == 1 || (corner == 2 && index % 2) || (corner == 3 && !(index % 2));
    return high ? props.max : props.min;
}

// Input and output buffers of n samples attached to a module's ports.
struct port_buffers {
    stereo in, out;
    template <class Module>
    port_buffers(Module& m, size_t n, float in_value = 0.f, float out_value = 0.f) : in(n, in_value), out(n, out_value) {
        m.ins[0] = in.l.data();
        m.ins[1] = in.r.data();
        m.outs[0] = out.l.data();
        m.outs[1] = out.r.data();
    }
};

template <class Module>
stereo run_blocks(Module& m, const stereo& in, uint32_t block = 256) {
    stereo out(in.size());
    stereo src = in;
    m.ins[0] = src.l.data();
    m.ins[1] = src.r.data();
    m.outs[0] = out.l.data();
    m.outs[1] = out.r.data();
    for (size_t start = 0; start < in.size(); start += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(block, in.size() - start));
        m.process(static_cast<uint32_t>(start), n, ~0u, ~0u);
    }
    return out;
}

// Positive-going zero crossings per second of a signal (a frequency estimate).
inline double rising_crossings_per_second(const std::vector<float>& v, size_t from, double sr) {
    long count = 0;
    size_t first = 0, last = 0;
    for (size_t i = from + 1; i < v.size(); i++) {
        if (v[i - 1] < 0 && v[i] >= 0) {
            if (count == 0) first = i;
            last = i;
            count++;
        }
    }
    if (count < 2) return 0;
    return (count - 1) * sr / double(last - first);
}

} // namespace blocktest
