// Peak meters with clip detection that modules attach to their meter parameters. A module
// sets the bank up from set_sample_rate() ([main-thread], the only call that may allocate) and
// feeds it from its processing ([render-thread]).
#pragma once

#include <cstdint>
#include <vector>

namespace dsp {

// One peak meter: holds the largest magnitude seen (the smallest when reversed) and falls
// back by a per-sample factor; clip is raised after three consecutive samples above 1.
class vumeter {
public:
    float level = 0.f;
    float falloff = 0.999f;
    float clip = 0.f;
    float clip_falloff = 0.999f;
    int over = 0;
    bool reverse = false;

    vumeter() { reset(); }
    void reset() {
        level = reverse ? 1.f : 0.f;
        clip = 0.f;
    }
    void set_reverse(bool flag) {
        reverse = flag;
        reset();
    }
    // Fall of 20 dB in `time` seconds (0.3 s when time <= 0); sample rate in Hz.
    void set_falloff(double time, double sample_rate);
    void process(float v);
    void fall(unsigned int n);
};

}  // namespace dsp

namespace effects {

class vumeters {
public:
    struct meter_data {
        int level_param = -1;  // -1 none; below -1 a reversed meter on |index|
        int clip_param = -1;   // -1 none
        dsp::vumeter meter;
    };

    std::vector<meter_data> meters;
    float** params = nullptr;

    // [main-thread] count meters; level and clip hold count parameter indexes each.
    void init(float** params, const int* levels, const int* clips, int count, std::uint32_t srate);
    template <std::size_t N>
    void init(float** p, const int (&levels)[N], const int (&clips)[N], int count, std::uint32_t srate) {
        init(p, static_cast<const int*>(levels), static_cast<const int*>(clips), count, srate);
    }
    // [render-thread] One value per meter.
    void process(const float* values);
    // [render-thread] Lets every level meter fall by n samples.
    void fall(unsigned int n);
};

}  // namespace effects
