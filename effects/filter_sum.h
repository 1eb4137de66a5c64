// Two filters in parallel on the same input, their outputs summed: the chorus runs its wet
// signal through a pair of band-passes this way. [render-thread], no allocation.
#pragma once

namespace dsp {

template <class F1, class F2>
class filter_sum {
public:
    F1 f1;
    F2 f2;

    // [render-thread] f2(x) + f1(x); each filter keeps its own state.
    double process(double x) { return f2.process(x) + f1.process(x); }
    // [render-thread] Flushes tiny state values of both filters.
    void sanitize()
    {
        f1.sanitize();
        f2.sanitize();
    }
    // [render-thread] Clears both filters.
    void reset()
    {
        f1.reset();
        f2.reset();
    }
};

} // namespace dsp
