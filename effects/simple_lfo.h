// Floating-point low-frequency oscillator with five waveforms (sine, triangle, square, saw up,
// saw down), a phase offset, a pulse-width stretch and an output amount, plus the rate
// conversion between beats per minute, milliseconds and hertz. The pulsator and the ring
// modulator drive their tremolo and modulation sources with it.
// set_* are [any-thread] plain stores; advance/get_value are [render-thread] (no allocation,
// no lock); get_graph/get_dot are for display.
#pragma once

#include <cstdint>

namespace effects {
class cairo_iface;
}

namespace dsp {

class simple_lfo {
public:
    float phase = 0;    // position in the cycle, 0 <= phase < 1
    float freq = 0;     // Hz
    float offset = 0;   // phase offset in cycles, added when the waveform is evaluated
    float amount = 0;   // output scale
    float pwidth = 1;   // pulse-width stretch, used limited to 0.01 ... 1.99
    int32_t mode = 0;   // 0 sine, 1 triangle, 2 square, 3 saw up, 4 saw down; others: sine
    uint32_t srate = 0; // Hz
    bool is_active = false;

    simple_lfo() = default;

    // [render-thread] Starts the oscillator from phase 0.
    void activate();
    // [render-thread]
    void deactivate();

    // [any-thread] freq in Hz, mode 0..4, offset in cycles, srate in Hz, amount output scale,
    // pwidth pulse-width stretch (0.01 ... 1.99 effective).
    void set_params(float f, int32_t m, float o, uint32_t sr, float a = 1.f, float p = 1.f);
    void set_freq(float f) { freq = f; }
    void set_mode(int32_t m) { mode = m; }
    void set_offset(float o) { offset = o; }
    void set_amount(float a) { amount = a; }
    void set_pwidth(float p) { pwidth = p; }

    // [render-thread] Waveform value at the current phase, times amount.
    float get_value() const { return get_value_from_phase(phase); }
    // [render-thread] Waveform value at phase p (cycles), times amount.
    float get_value_from_phase(float p) const;
    // [render-thread] Moves the phase on by count samples.
    void advance(uint32_t count);
    // [render-thread] phase = |p| folded into 0 ... 1.
    void set_phase(float p);

    // [main-thread] One cycle into data[0 .. points-1]; false (data untouched) when inactive.
    bool get_graph(float* data, int points, effects::cairo_iface* context) const;
    // [main-thread] Current position; false when inactive.
    bool get_dot(float& x, float& y, int& size, effects::cairo_iface* context) const;
};

// Rate units of convert_periodic.
enum periodic_unit : int {
    UNIT_BPM = 0,      // beats per minute
    UNIT_MS = 1,       // period in milliseconds
    UNIT_HZ = 2,       // hertz
    UNIT_SYNC = 3,     // beats per minute of a host tempo (treated as beats per minute)
};

// [any-thread] Converts value between rate units; unknown source units give 0, unknown
// target units give beats per minute.
double convert_periodic(double value, periodic_unit from, periodic_unit to);

} // namespace dsp
