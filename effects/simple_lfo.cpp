/*
 * Floating-point LFO that keeps its phase in cycles from 0 to 1. advance moves the phase by count
 * · freq / srate, and set_phase folds the result back into range. get_value_from_phase stretches
 * the phase by pwidth, shifts it by offset, wraps it, picks one of five waveforms and scales the
 * result by amount. get_graph and get_dot sample that same function for display, and both return
 * false while the oscillator is deactivated. convert_periodic routes every unit through hertz.
 */
#include "effects/simple_lfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

void simple_lfo::activate()
{
    is_active = true;
    phase = 0.f;
}

void simple_lfo::deactivate()
{
    is_active = false;
}

void simple_lfo::set_params(float f, int32_t m, float o, uint32_t sr, float a, float p)
{
    freq = f;
    mode = m;
    offset = o;
    srate = sr;
    amount = a;
    pwidth = p;
}

float simple_lfo::get_value_from_phase(float ph) const
{
    // A pulse width of 0.5 runs the cycle twice as fast: ph 0.3 gives q 0.6, which the triangle
    // maps to −(0.1 · 4) = −0.4.
    const float w = std::min(1.99f, std::max(0.01f, pwidth));
    float q = std::min(100.f, ph / w + offset);
    if (q > 1.f)
        q = std::fmod(q, 1.f);
    float val;
    switch (static_cast<uint32_t>(mode)) {
    case 1: // triangle: 0 -> +1 at 1/4 -> -1 at 3/4 -> 0
        if (q > 0.75f)
            val = (q - 0.75f) * 4.f - 1.f;
        else if (q > 0.5f)
            val = -(q - 0.5f) * 4.f;
        else if (q > 0.25f)
            val = 1.f - (q - 0.25f) * 4.f;
        else
            val = q * 4.f;
        break;
    case 2: // square
        val = q < 0.5f ? -1.f : 1.f;
        break;
    case 3: // saw up
        val = q * 2.f - 1.f;
        break;
    case 4: // saw down
        val = 1.f - q * 2.f;
        break;
    default: // sine
        val = static_cast<float>(std::sin(static_cast<double>(q * 360.f) * std::numbers::pi / 180.0));
        break;
    }
    return val * amount;
}

void simple_lfo::advance(uint32_t count)
{
    const float cycles = static_cast<float>(count) * freq;
    // Example: 32 samples at 2 Hz and 48000 Hz add 64 / 48000 ≈ 0.0013 cycles to the phase.
    set_phase(static_cast<float>(phase + cycles * (1.0 / srate)));
}

void simple_lfo::set_phase(float p)
{
    // A negative phase is mirrored, so −1.25 becomes 1.25 and then folds to 0.25.
    phase = std::fabs(p);
    if (phase >= 1.f)
        phase = std::fmod(phase, 1.f);
}

bool simple_lfo::get_graph(float* data, int points, effects::cairo_iface*) const
{
    if (!is_active)
        return false;
    for (int i = 0; i < points; i++)
        data[i] = get_value_from_phase(static_cast<float>(i) / points);
    return true;
}

bool simple_lfo::get_dot(float& x, float& y, int&, effects::cairo_iface*) const
{
    if (!is_active)
        return false;
    x = phase;
    y = get_value_from_phase(phase);
    return true;
}

double convert_periodic(double value, periodic_unit from, periodic_unit to)
{
    if (from == to)
        return value;
    double hz;
    switch (from) {
    case UNIT_BPM:
    // 120 BPM gives 2 Hz, which UNIT_MS then turns into 1000 / 2 = 500 ms.
    case UNIT_SYNC: hz = value / 60.0; break;
    case UNIT_MS: hz = 1.0 / (value / 1000.0); break;
    case UNIT_HZ: hz = value; break;
    default: hz = 0.0; break;
    }
    switch (to) {
    case UNIT_MS: return 1000.0 / hz;
    case UNIT_HZ: return hz;
    default: return hz * 60.0;
    }
}

} // namespace dsp
