#include "effects/lookahead_limiter.h"

#include "effects/dsp_primitives.h"

#include <algorithm>
#include <cmath>

namespace dsp {

namespace {

// Pushes tiny values through a double add/subtract so no denormal leaves the limiter.
inline void denormal(float& f) {
    volatile double v = f;
    v = v + 1e-18;
    v = v - 1e-18;
    f = static_cast<float>(v);
}

} // namespace

void lookahead_limiter::set_params(float l, float a, float r, float w, bool asc, float ac, bool d) {
    limit = l;
    attack = a / 1000.f;
    release = r / 1000.f;
    weight = w;
    auto_release = asc;
    asc_coeff = ac;
    debug = d;
}

void lookahead_limiter::set_sample_rate(uint32_t sr) {
    srate = sr;
    overall_buffer_size = static_cast<int>(sr * 0.1 * channels) + channels;
    buffer = std::make_unique<float[]>(overall_buffer_size);
    nextdelta = std::make_unique<float[]>(overall_buffer_size);
    nextpos = std::make_unique<int[]>(overall_buffer_size);
    std::fill_n(nextpos.get(), overall_buffer_size, -1);
    pos = 0;
    reset();
}

void lookahead_limiter::reset() {
    int bs = saturate_cast<int>(static_cast<double>(srate * attack * channels));
    bs -= bs % channels;
    // The look-ahead must stay inside the ring and be at least one frame long: an attack of 0
    // would otherwise make every ring index a modulo by zero, one above 100 ms would write
    // past the ring.
    buffer_size = std::clamp(bs, channels, std::max(channels, overall_buffer_size - channels));
    sanitize_pending = true;
    pos = 0;
    // Forget what the ring held: stale peaks would otherwise still steer the release.
    if (buffer) std::fill_n(buffer.get(), overall_buffer_size, 0.f);
    if (nextpos) nextpos[0] = -1;
    nextlen = 0;
    nextiter = 0;
    delta = 0.f;
    gain = 1.f;
    reset_asc();
}

void lookahead_limiter::reset_asc() {
    asc_sum = 0.f;
    asc_count = 0;
    asc_pos = pos;
    asc_changed = true;
}

float lookahead_limiter::get_rdelta(float /*peak*/, float /*lim*/, float g, bool asc) {
    float r = (1.f - g) / (srate * release);
    if (asc && auto_release && asc_count >= 1) {
        // The threshold over the average peak inside the window.
        float a = limit * weight / (asc_coeff * asc_sum) * asc_count;
        if (a > g) {
            float d = std::max((a - g) / (srate * release), r / 10.f);
            if (d < r) {
                asc_active = true;
                r = d;
            }
        }
    }
    return r;
}

void lookahead_limiter::process(float& left, float& right, const float* multi) {
    if (!buffer) return;
    const int bs = buffer_size;
    const bool multi_on = use_multi && multi;

    // Write the newest frame. It is stored even during the first pass after a reset: the
    // pending-peak list below refers to it, and a stored zero in its place would make that
    // entry's target gain infinite, which clears the whole list and lets the peaks behind it
    // through unlimited. The stale frames read during that pass are silenced further down.
    left = finite_or_zero(left);
    right = finite_or_zero(right);
    buffer[pos] = left;
    buffer[pos + 1] = right;

    const float c = multi_on ? multi[pos] : 1.f;
    const float L = limit * c * weight;
    peak = std::max(std::fabs(left), std::fabs(right));

    if (auto_release && peak > L) {
        asc_sum += peak;
        asc_count++;
    }

    if (peak > L || c < 1.f) {
        // A new constraint: the slope that reaches L / peak when this frame leaves the ring.
        const float g = std::min(L / peak, 1.f);
        const float rd = get_rdelta(peak, L, g, false);
        const float d = (L / peak - gain) / bs * channels;
        if (d < delta) {
            nextpos[0] = pos;
            nextpos[1 % bs] = -1;
            nextdelta[0] = rd;
            nextlen = 1;
            nextiter = 0;
            delta = d;
        } else {
            for (int k = 0; k < nextlen; k++) {
                const int j = (nextiter + k) % bs;
                const int pj_pos = nextpos[j];
                const float cj = multi_on ? multi[pj_pos] : 1.f;
                const float pj = std::max(std::fabs(buffer[pj_pos]), std::fabs(buffer[pj_pos + 1]));
                const int n = ((bs - pj_pos + pos) % bs) / channels;
                const float dj = (L / peak - limit * cj * weight / pj) / n;
                if (dj < nextdelta[j]) {
                    nextdelta[j] = dj;
                    const int j1 = (j + 1) % bs;
                    nextpos[j1] = pos;
                    nextdelta[j1] = rd;
                    nextpos[(j + 2) % bs] = -1;
                    nextlen = k + 2;
                    break;
                }
            }
        }
    }

    // Read the oldest frame.
    const int rpos = (pos + channels) % bs;
    left = buffer[rpos];
    right = buffer[rpos + 1];
    const float p = std::max(std::fabs(left), std::fabs(right));
    const float c2 = multi_on ? multi[rpos] : 1.f;

    if (pos == asc_pos && !asc_changed) asc_pos = -1;
    if (auto_release && asc_pos == -1 && p > limit * weight * c2) {
        // That peak leaves the window.
        asc_sum -= p;
        asc_count--;
    }

    gain += delta;
    left *= gain;
    right *= gain;

    if (nextlen > 0 && rpos == nextpos[nextiter]) {
        // A pending peak leaves the ring.
        if (!auto_release) {
            delta = nextdelta[nextiter];
            gain = limit * weight * c2 / p;
        } else {
            delta = get_rdelta(p, limit * weight * c2, gain, true);
            if (nextlen > 1) {
                const int j = (nextiter + 1) % bs;
                const int pj_pos = nextpos[j];
                const float cj = multi_on ? multi[pj_pos] : 1.f;
                const float pj = std::max(std::fabs(buffer[pj_pos]), std::fabs(buffer[pj_pos + 1]));
                const int n = ((bs - rpos + pj_pos) % bs) / channels;
                if (n > 0) {
                    const float dj = (limit * cj * weight / pj - gain) / n;
                    if (dj < delta) delta = dj;
                }
            }
        }
        nextlen--;
        nextpos[nextiter] = -1;
        nextiter = (nextiter + 1) % bs;
    }

    if (gain > 1.f) {
        gain = 1.f;
        delta = 0.f;
        nextiter = 0;
        nextlen = 0;
        nextpos[0] = -1;
    }

    if (sanitize_pending) {
        left = 0.f;
        right = 0.f;
    }

    if (gain <= 0.f) {
        gain = 1e-13f;
        delta = (1.f - gain) / (srate * release);
    }
    if (gain != 1.f && 1.f - gain < 1e-13f) gain = 1.f;
    if (delta != 0.f && std::fabs(delta) < 1e-14f) delta = 0.f;

    denormal(left);
    denormal(right);

    lowest_gain = std::min(lowest_gain, gain);
    pos = (pos + channels) % bs;
    if (sanitize_pending && pos == 0) sanitize_pending = false;
    asc_changed = false;
}

} // namespace dsp
