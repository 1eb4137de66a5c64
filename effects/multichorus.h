// One channel of the multi-voice chorus: a delay line read by up to Voices taps whose delays
// follow phase-shifted copies of one sine LFO; the summed taps pass through a post filter
// (two parallel band-passes in the chorus module) before they are mixed with the dry signal.
// Setters are called when the module applies its parameters; process() is [render-thread]
// and allocates nothing.
#pragma once

#include "effects/modulation_effect.h"
#include "effects/simple_delay.h"

#include <cstdint>

namespace dsp {

template <class T, class MultiLfo, class Postprocessor, int MaxDelay = 512>
class multichorus : public chorus_base {
public:
    simple_delay<MaxDelay, T> delay;
    MultiLfo lfo;
    Postprocessor post;

    // [main-thread] Set up at 44100 Hz until the owner gives its rate.
    multichorus()
    {
        delay.reset();
        rate = 0.63f;
        dry = 0.5f;
        wet = 0.5f;
        min_delay = 0.005f;
        mod_depth = 0.0025f;
        setup(44100);
    }

    // [main-thread] Sample rate in Hz; clears the line and the voice phases. The voice LFO keeps
    // its increment until the next set_rate.
    void setup(int sample_rate_) override
    {
        modulation_effect::setup(sample_rate_);
        delay.reset();
        lfo.reset();
        set_min_delay(get_min_delay());
        set_mod_depth(get_mod_depth());
    }

    // Clears the line and the post filter's memories; the LFOs keep running.
    void reset()
    {
        delay.reset();
        post.reset();
    }

    // LFO rate in Hz, 0.01 ... 20; the voice LFO follows.
    void set_rate(float r)
    {
        modulation_effect::set_rate(r);
        lfo.dphase = dphase;
    }

    // [render-thread] count samples from in to out; active switches the wet path, level_in /
    // level_out are linear gains.
    void process(T* out, const T* in, int count, bool active, float level_in, float level_out)
    {
        const int mds = mod_depth_samples;
        const std::int64_t base = min_delay_samples + static_cast<std::int64_t>(mds) * 1024 + 2 * 65536;
        const float scale = lfo.get_scale();
        const unsigned int nvoices = lfo.get_voices();
        for (int i = 0; i < count; i++) {
            if (lfo_active)
                phase += dphase;
            const T s = finite_or_zero(in[i] * level_in);
            delay.put(s);
            T sum = 0;
            for (unsigned int v = 0; v < nvoices; v++) {
                // Tap in 16.16 samples, formed in 64 bits so no rate can overflow it; taps past
                // the line wrap inside it.
                const std::int64_t d = base + ((static_cast<std::int64_t>(mds >> 2) * lfo.get_value(v)) >> 4);
                T fd;
                delay.get_interp(fd, static_cast<int>((d >> 16) & (MaxDelay - 1)),
                                 static_cast<float>((d & 0xFFFF) * (1.0 / 65536.0)));
                sum += fd;
            }
            const T w = static_cast<T>(post.process(sum));
            const float g_dry = gs_dry.get();
            const float g_wet = gs_wet.get();
            out[i] = (s * g_dry + (active ? w * g_wet * scale : 0)) * level_out;
            if (lfo_active)
                lfo.step();
        }
        post.sanitize();
    }
};

} // namespace dsp
