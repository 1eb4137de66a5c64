/*
 * Implements bitreduction's quantiser and graph. set_params precomputes the step count, log scale
 * and plateau half-width that waveshape reads for each sample, and raises redraw_graph. get_layers
 * reports whether to redraw, get_graph draws the sine and the shaped curve, and its closing call
 * clears the flag.
 */
#include "effects/bitreduction.h"

#include <cmath>
#include <numbers>

#include "effects/graph_draw_context.h"

namespace dsp {

void bitreduction::set_params(float bits, float morph, bool byp, uint32_t md, float dcv, float aav) {
    morph_inv = 1.f - morph;
    bypass = byp;
    // A bias of 0 would divide by zero in `add_dc`; no bias is the neutral choice.
    dc = dcv > 0.f ? dcv : 1.f;
    aa = aav;
    mode = md;
    // Example: bits 4 gives steps 15 and log_scale √7.5 ≈ 2.74.
    steps = std::pow(2.f, bits) - 1.f;
    log_scale = std::sqrt(steps / 2.f);
    // Example: aa 0.2 gives aa_half 0.4. Within ±0.4 of a step the output holds that step, and the
    // remaining 0.2 of each interval is the ramp.
    aa_half = (1.f - aa) / 2.f;
    redraw_graph = true;
}

// Raised-sine ramp from 0 to 1 over a transition of width `aa`; without width it is a hard
// step (reached only on the step edge itself).
double bitreduction::transition(double t) const {
    if (!(aa > 0.f)) return t > 0 ? 1.0 : 0.0;
    return 0.5 * (std::sin(std::numbers::pi * t / aa - std::numbers::pi / 2) + 1);
}

float bitreduction::waveshape(float s) const {
    const double x = add_dc(s, dc);
    const double half = aa_half;
    double v;
    if (mode == 1) {
        const double ls = log_scale;
        auto E = [ls](double n) { return std::exp(n / ls - ls); };
        // Zero skips the logarithm; otherwise the sign is kept in sigma.
        if (x == 0) {
            v = 0;
        } else {
            const double sigma = x / std::fabs(x);
            // Here y is a scale where whole numbers are the levels: E(y) returns |x|, so E(k) is
            // the nearest level, and levels grow geometrically.
            const double y = ls * std::log(std::fabs(x)) + ls * ls;
            const double k = std::round(y);
            if (k - half <= y && y <= k + half)
                v = sigma * E(k);
            else if (y < k - half)
                v = sigma * (E(k) - (E(k) - E(k - 1)) * transition(std::fabs(y - k) - half));
            else
                v = sigma * (E(k) + (E(k + 1) - E(k)) * transition(std::fabs(y - k) - half));
        }
    } else {
        const double st = steps;
        // Trace: steps 15, aa 0.2, x 0.5 gives y 7.5 and k 8. Since 7.5 < 7.6, the lower branch
        // runs with transition(0.1) = 0.5, so v = 8/15 − 0.5/15 = 0.5.
        const double y = x * st;
        const double k = std::round(y);
        if (k - half <= y && y <= k + half)
            v = k / st;
        else if (y < k - half)
            v = k / st - (k / st - (k - 1) / st) * transition(std::fabs(y - k) - half);
        else
            v = k / st + ((k + 1) / st - k / st) * transition(std::fabs(y - k) - half);
    }
    // morph 1 (morph_inv 0) returns v; morph 0 returns x; the bias is then undone.
    return remove_dc(static_cast<float>(v + (x - v) * morph_inv), dc);
}

bool bitreduction::get_graph(int subindex, int /*phase*/, float* data, int points, effects::cairo_iface* context,
                             int* /*mode*/) {
    if (subindex >= 2) {
        redraw_graph = false;
        return false;
    }
    // Colour is set only when the context is a graph_draw_context; otherwise only data is filled.
    auto* draw = dynamic_cast<effects::graph_draw_context*>(context);
    for (int i = 0; i < points; i++) {
        data[i] = static_cast<float>(std::sin(2 * std::numbers::pi * i / points));
        if (subindex == 0 || bypass) {
            if (draw) {
                draw->set_line_width(1.f);
                draw->set_source_rgba(0.15f, 0.2f, 0.0f, 0.15f);
            }
        } else {
            data[i] = waveshape(data[i]);
        }
    }
    return true;
}

bool bitreduction::get_gridline(int subindex, int pos, float& value, bool& vertical, std::string& /*legend*/,
                                effects::cairo_iface* /*context*/) const {
    if (subindex == 0 && pos == 0) {
        value = 0.f;
        vertical = false;
        return true;
    }
    return false;
}

bool bitreduction::get_layers(int /*index*/, int generation, unsigned int& layers) const {
    // Generation 0 always forces a redraw.
    const bool redraw = redraw_graph || generation == 0;
    layers = redraw ? 5u : 0u;
    return redraw;
}

} // namespace dsp
