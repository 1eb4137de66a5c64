/*
 * Implements the crossover declared alongside. Channel 0's biquads are designed per split and
 * copied to the other channels. process() runs each band through its own chain of low- and
 * high-pass filters, and the graph calls rebuild each band's response from channel 0's
 * coefficients. Set-up calls raise redraw_graph, capped at 2, and get_graph lowers it by one each
 * time a pass runs past the last band. init designs no filter, so set_mode or set_filter must
 * follow it before process.
 */
#include "effects/crossover.h"

#include <algorithm>
#include <cmath>

#include "effects/dsp_primitives.h"
#include "effects/graph_draw_context.h"

namespace effects {
// Log base res of amp plus ofs: with res 256 and ofs 0.4, a gain of 1 maps to 0.4 and a gain of
// 1/256 maps to −0.6.
float dB_grid(float amp, float res, float ofs) { return std::log(amp) / std::log(res) + ofs; }
}  // namespace effects

namespace dsp {

void crossover::init(int c, int b, uint32_t sr) {
    channels = std::clamp(c, 0, max_channels);
    bands = std::clamp(b, 0, max_bands);
    srate = sr;
    for (int i = 0; i < bands; i++) {
        // Each band starts at unit level, shown active, with its split at 1 Hz until a split is
        // set.
        freq[i] = active[i] = level[i] = 1.f;
        for (int ch = 0; ch < channels; ch++) out[ch][i] = 0.f;
    }
}

void crossover::set_mode(int m) {
    if (m == mode) return;
    mode = m;
    // force makes every split recompute its coefficients for the new Q even when its frequency is
    // unchanged.
    for (int f = 0; f < bands - 1; f++) set_filter(f, freq[f], true);
    mark_redraw();
}

float crossover::set_filter(int f, float fr, bool force) {
    if (f < 0 || f >= max_bands - 1 || f >= bands - 1) return 0.f;
    // Neighbour limits apply first and the 10 … 20000 Hz limit last, so the absolute range wins;
    // with freq[f − 1] at 1000 Hz, a request of 1050 Hz becomes 1100 Hz.
    if (f > 0) fr = std::max(fr, freq[f - 1] * 1.1f);
    if (f < bands - 2) fr = std::min(fr, freq[f + 1] * 0.9f);
    fr = std::max(10.f, std::min(20000.f, fr));
    if (fr == freq[f] && !force) return freq[f];
    freq[f] = fr;
    const float q = mode == 1 ? 0.7071068f : mode == 2 ? 0.54f : 0.5f;
    for (int c = 0; c < channels; c++) {
        // Only channel 0 is designed; each later channel copies from the one before, so all
        // channels share coefficients.
        if (c == 0) {
            lp[0][f][0].set_lp_rbj(freq[f], q, static_cast<float>(srate), 1.f);
            hp[0][f][0].set_hp_rbj(freq[f], q, static_cast<float>(srate), 1.f);
        } else {
            lp[c][f][0].copy_coeffs(lp[c - 1][f][0]);
            hp[c][f][0].copy_coeffs(hp[c - 1][f][0]);
        }
        // Stages 0 and 2 use Q 0.54 and stages 1 and 3 use Q 1.34.
        if (mode == 2) {
            if (c == 0) {
                lp[0][f][1].set_lp_rbj(freq[f], 1.34f, static_cast<float>(srate), 1.f);
                hp[0][f][1].set_hp_rbj(freq[f], 1.34f, static_cast<float>(srate), 1.f);
            } else {
                lp[c][f][1].copy_coeffs(lp[c - 1][f][1]);
                hp[c][f][1].copy_coeffs(hp[c - 1][f][1]);
            }
            lp[c][f][2].copy_coeffs(lp[c][f][0]);
            hp[c][f][2].copy_coeffs(hp[c][f][0]);
            lp[c][f][3].copy_coeffs(lp[c][f][1]);
            hp[c][f][3].copy_coeffs(hp[c][f][1]);
        } else {
            lp[c][f][1].copy_coeffs(lp[c][f][0]);
            hp[c][f][1].copy_coeffs(hp[c][f][0]);
        }
    }
    mark_redraw();
    return freq[f];
}

void crossover::set_active(int b, bool on) {
    if (b < 0 || b >= max_bands) return;
    const float v = on ? 1.f : 0.f;
    if (active[b] != v) {
        active[b] = v;
        mark_redraw();
    }
}

void crossover::set_level(int b, float value) {
    if (b < 0 || b >= max_bands) return;
    if (level[b] != value) {
        level[b] = value;
        mark_redraw();
    }
}

int crossover::get_filter_count() const {
    switch (mode) {
    case 1: return 2;
    case 2: return 4;
    default: return 1;
    }
}

void crossover::process(const float* data) {
    const int stages = get_filter_count();
    for (int c = 0; c < channels; c++) {
        for (int b = 0; b < bands; b++) {
            // Band b is low-passed at split b unless it is the top band, and high-passed at split
            // b − 1 unless it is the bottom one, alternating per stage. Each filter instance
            // serves exactly one band. With 3 bands, band 1 lies between splits 0 and 1.
            double v = finite_or_zero(data[c]);
            for (int s = 0; s < stages; s++) {
                if (b + 1 < bands) {
                    v = lp[c][b][s].process(v);
                    lp[c][b][s].sanitize();
                }
                if (b > 0) {
                    v = hp[c][b - 1][s].process(v);
                    hp[c][b - 1][s].sanitize();
                }
            }
            out[c][b] = static_cast<float>(v * level[b]);
        }
    }
}

void crossover::reset() {
    // Clears all 8 × 8 slots and all four stages, not only the configured ones.
    for (int c = 0; c < max_channels; c++) {
        for (int b = 0; b < max_bands; b++) {
            out[c][b] = 0.f;
            for (int s = 0; s < 4; s++) {
                lp[c][b][s].reset();
                hp[c][b][s].reset();
            }
        }
    }
}

float crossover::get_value(int c, int b) const {
    if (c < 0 || c >= channels || b < 0 || b >= bands) return 0.f;
    return out[c][b];
}

bool crossover::get_graph(int index, int /*subindex*/, float* data, int points, effects::cairo_iface* context,
                          int* /*mode*/) {
    if (index >= bands || index < 0) {
        // An index past the last band ends a drawing pass and consumes one pending redraw, never
        // going below 0.
        redraw_graph = std::max(0, redraw_graph - 1);
        return false;
    }
    auto* draw = dynamic_cast<effects::graph_draw_context*>(context);
    const int stages = get_filter_count();
    for (int i = 0; i < points; i++) {
        // Log-spaced from 20 Hz at i = 0 toward 20 kHz, which is never reached; with 2 points, i =
        // 1 gives 20 · √1000 ≈ 632 Hz.
        const float f = 20.f * std::pow(1000.f, static_cast<float>(i) / points);
        float g = 1.f;
        for (int s = 0; s < stages; s++) {
            // Channel 0's filters stand for every channel because all channels share coefficients.
            if (index < bands - 1) g *= lp[0][index][s].freq_gain(f, static_cast<float>(srate));
            if (index > 0) g *= hp[0][index - 1][s].freq_gain(f, static_cast<float>(srate));
        }
        g *= level[index];
        if (draw) draw->set_source_rgba(0.15f, 0.2f, 0.0f, active[index] != 0.f ? 0.8f : 0.3f);
        data[i] = effects::dB_grid(g, 256, 0.4f);
    }
    return true;
}

bool crossover::get_layers(int /*index*/, int generation, unsigned int& layers) const {
    const bool redraw = redraw_graph != 0 || generation == 0;
    // Generation 0 always redraws and reports 4 + 1 = 5 layers. Later generations report 4 while
    // redraws are pending and 0 otherwise.
    layers = (redraw ? 4u : 0u) + (generation == 0 ? 1u : 0u);
    return redraw;
}

}  // namespace dsp
