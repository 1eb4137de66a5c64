// Crossover: splits up to 8 channels into up to 8 frequency bands with cascaded low-pass and
// high-pass biquads at up to 7 split frequencies, in three slopes (one, two or four biquads per
// split), scales each band by its level and draws each band's frequency response.
//
// Set-up (`init`, `set_mode`, `set_filter`, `set_level`, `set_active`) runs on the owning thread
// while nothing is processed; `process`/`get_value` on the render thread (no allocation, no
// lock); the graph calls on the main thread.
#pragma once

#include <cstdint>

#include "effects/biquad_d2.h"

namespace effects {
class cairo_iface;
// Vertical graph scale: ln(amp) / ln(res) + ofs.
float dB_grid(float amp, float res, float ofs);
}  // namespace effects

namespace dsp {

class crossover {
public:
    static constexpr int max_channels = 8;
    static constexpr int max_bands = 8;

    int channels = 0;  // 0 … 8
    int bands = -1;    // 1 … 8 once set
    int mode = -1;     // slope: 0 one stage (Q 0.5), 1 two stages (Q 0.707), 2 four stages
    float freq[max_bands] = {};    // split frequencies, Hz
    float active[max_bands] = {};  // band shown as active, 0 or 1
    float level[max_bands] = {};   // linear band levels
    float out[max_channels][max_bands] = {};
    biquad_d2 lp[max_channels][max_bands][4];
    biquad_d2 hp[max_channels][max_bands][4];
    int redraw_graph = 1;  // 0 … 2
    uint32_t srate = 0;

    crossover() = default;
    virtual ~crossover() = default;

    // [main-thread] c channels and b bands, each held to 0 … 8; sample rate in Hz. Designs no
    // filter: call `set_mode` (or `set_filter` per split) next.
    void init(int c, int b, uint32_t sr);
    // [main-thread] sample rate in Hz; applied at the next filter design.
    void set_sample_rate(uint32_t sr) { srate = sr; }
    // [main-thread] slope code 0, 1 or 2 (others act as 0); a new code redesigns every split.
    void set_mode(int m);
    // [main-thread] split f (0 … bands − 2) to freq Hz, kept 10 % clear of its neighbours and
    // within 10 … 20000 Hz; returns the frequency applied (0 for a split that does not exist).
    float set_filter(int f, float freq, bool force = false);
    // [main-thread] band b (0 … 7) shown as active or not; other indexes are ignored.
    void set_active(int b, bool on);
    // [main-thread] linear level of band b (0 … 7); other indexes are ignored.
    void set_level(int b, float value);
    // [any-thread] biquads per split for the current slope.
    int get_filter_count() const;
    // [main-thread] clears every filter's memory and every band output.
    void reset();
    // [render-thread] one sample per channel from data[0 … channels − 1] into every band; a NaN
    // or infinite sample counts as 0.
    void process(const float* data);
    // [render-thread] the last output of band b on channel c (0 outside the configured range).
    float get_value(int c, int b) const;
    // [main-thread] frequency response of band `index` over 20 Hz … 20 kHz into data[0 … n − 1]
    // on the graph scale; false (and one redraw fewer) once every band has been drawn.
    virtual bool get_graph(int index, int subindex, float* data, int points, effects::cairo_iface* context,
                           int* mode);
    // [main-thread] layers to redraw for this generation.
    bool get_layers(int index, int generation, unsigned int& layers) const;

private:
    void mark_redraw() { redraw_graph = redraw_graph + 1 > 2 ? 2 : redraw_graph + 1; }
};

}  // namespace dsp
