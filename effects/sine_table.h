// Integer sine tables shared by all instances of the LFO-driven effects. A table holds N + 1
// entries, entry i = sin(2*pi*i/N) * Multiplier truncated toward zero, the last one repeating
// the first so interpolation never needs a wrap. The first construction of any instance builds
// the table once per process (std::call_once), on whichever thread constructs it; afterwards
// the data is read-only and may be read on any thread, including the render thread.
#pragma once

#include <cmath>
#include <mutex>

namespace dsp {

template <class T, int N, int Multiplier>
class sine_table {
public:
    static inline T data[N + 1];

    // [any-thread] Builds the shared table on first use; later constructions do nothing.
    sine_table() { std::call_once(once_, &sine_table::build); }

private:
    static inline std::once_flag once_;

    static void build() {
        for (int i = 0; i <= N; ++i)
            data[i] = static_cast<T>(std::sin(static_cast<double>(i) * 2 * 3.141592653589793 * (1.0 / N)) *
                                     Multiplier);
    }
};

}  // namespace dsp
