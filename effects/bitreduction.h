// Bit reduction: quantises a sample to 2^bits − 1 steps per unit, linearly or logarithmically,
// with raised-sine transitions of settable width between the steps (anti-aliasing), a DC bias
// applied before and removed after the quantiser, and a morph between the quantised and the
// input value. It can draw its transfer curve over one sine cycle.
//
// `set_params`/`set_sample_rate` run on the owning thread; `process` on the render thread (no
// allocation, no lock); the graph calls on the main thread.
#pragma once

#include <cstdint>
#include <string>

namespace effects {
class cairo_iface;
}  // namespace effects

namespace dsp {

class bitreduction {
public:
    float morph_inv = 0.f;  // 1 − morph
    float steps = 1.f;      // 2^bits − 1
    float dc = 0.f;         // bias factor
    float log_scale = 0.f;  // √(steps / 2)
    float aa = 0.f;         // transition width in steps
    float aa_half = 0.f;    // (1 − aa) / 2
    bool bypass = true;
    uint32_t mode = 0;      // 1 logarithmic, anything else linear
    uint32_t srate = 0;
    bool redraw_graph = true;

    virtual ~bitreduction() = default;

    // [main-thread] sample rate in Hz.
    void set_sample_rate(uint32_t sr) { srate = sr; }
    // [main-thread] bits: resolution 1 … 16 (fractions allowed); morph: 0 (input) … 1
    // (quantised); byp: shows the graph as bypassed; md: 1 logarithmic, else linear;
    // dcv: DC bias factor > 0, 0.25 … 4 (a value ≤ 0 is taken as 1, no bias); aav: transition
    // width 0 (hard steps) … 1.
    void set_params(float bits, float morph, bool byp, uint32_t md, float dcv, float aav);

    // Bias helpers; `dc` must be positive.
    static float add_dc(float s, float dc) { return s > 0 ? s * dc : s / dc; }
    static float remove_dc(float s, float dc) { return s > 0 ? s / dc : s * dc; }

    // [render-thread] the quantised (and morphed) sample.
    float waveshape(float s) const;
    // [render-thread] same as `waveshape`; the bypass flag only concerns the graph.
    float process(float s) const { return waveshape(s); }

    // [main-thread] one sine cycle into data[0 … points − 1]: sub-index 0 (and any sub-index
    // while bypassed) draws the input, sub-index 1 the shaped curve; 2 and above end the
    // drawing (false) and clear the redraw flag.
    virtual bool get_graph(int subindex, int phase, float* data, int points, effects::cairo_iface* context,
                           int* mode);
    // [main-thread] one horizontal grid line at 0.
    bool get_gridline(int subindex, int pos, float& value, bool& vertical, std::string& legend,
                      effects::cairo_iface* context) const;
    // [main-thread] layers to redraw for this generation.
    bool get_layers(int index, int generation, unsigned int& layers) const;

private:
    double transition(double t) const;
};

} // namespace dsp
