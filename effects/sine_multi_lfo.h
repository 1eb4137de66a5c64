// Sine LFO with several phase-shifted voices, used by the multi-voice chorus: voice v reads
// the sine at phase + v * vphase and is squeezed into its own slice of the range -65535 ...
// +65535 according to the overlap. Integer arithmetic on a shared 4096-entry table.
// Setters are called when the chorus applies its parameters; get_value/step are
// [render-thread] and allocate nothing.
#pragma once

#include "effects/dsp_primitives.h"
#include "effects/sine_table.h"

#include <cmath>
#include <cstdint>

namespace dsp {

template <class T, int Voices>
class sine_multi_lfo {
public:
    using phase_type = fixed_point<unsigned int, 20>;

    sine_table<int, 4096, 65535> sine;
    phase_type phase, dphase, vphase;   // 4096 per cycle (the whole 32-bit word)
    unsigned int voices;
    float scale;                         // sqrt(1 / voices): keeps the voice sum's level
    int voice_offset;
    unsigned int voice_depth;

    sine_multi_lfo() : voice_offset(0), voice_depth(0x80000000u)
    {
        phase.set(0);
        dphase.set(0);
        vphase.set(0);
        set_voices(Voices);
    }

    // [render-thread]
    void reset() { phase.set(0); }

    // Voice count, clamped to 1 ... Voices.
    void set_voices(int n)
    {
        if (n < 1)
            n = 1;
        if (n > Voices)
            n = Voices;
        voices = static_cast<unsigned int>(n);
        scale = static_cast<float>(std::sqrt(1.0 / voices));
    }

    // Overlap of the voices' ranges, 0 (each voice in its own slice) ... 1 (all voices span
    // the full range); values outside are clamped.
    void set_overlap(float overlap)
    {
        if (!(overlap >= 0.f))
            overlap = 0.f;
        if (overlap > 1.f)
            overlap = 1.f;
        const float r = 1.f + (1.f - overlap) * static_cast<float>(voices - 1);
        voice_offset = static_cast<int>(131072.f * (1.f - overlap) / r);
        voice_depth = static_cast<unsigned int>(1073741824.0 * (1.f / r));
    }

    unsigned int get_voices() const { return voices; }
    float get_scale() const { return scale; }

    // [render-thread] Value of voice (0 <= voice < voices), -65535 ... 65535.
    int get_value(unsigned int voice) const
    {
        const phase_type p = phase + vphase * static_cast<int>(voice);
        const unsigned int i = p.ipart();
        const int s = p.template lerp_by_fract_int<int, 14, int>(sine.data[i], sine.data[i + 1]);
        return static_cast<int>(voice) * voice_offset - 65535 +
               static_cast<int>(((voice_depth >> 17) * static_cast<unsigned int>(s + 65536)) >> 13);
    }

    // [render-thread] One sample on.
    void step() { phase += dphase; }
};

} // namespace dsp
