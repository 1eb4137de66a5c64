// Drives a stereo effect module in blocks over whole signals, as a host would: points the
// module's ports at its buffers and calls process() block by block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace blocktest {

struct stereo {
    std::vector<float> l, r;
    explicit stereo(size_t n = 0, float v = 0.f) : l(n, v), r(n, v) {}
    size_t size() const { return l.size(); }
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
