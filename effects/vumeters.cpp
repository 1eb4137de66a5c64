/*
 * Implements the single peak meter and the bank that ties meters to parameter slots. init records
 * each meter's level and clip slots and its direction. process feeds one value per meter and
 * writes the level and a 0/1 clip flag back through the slot pointers. fall lets the levels decay
 * between blocks.
 */
#include "effects/vumeters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/dsp_primitives.h"

namespace dsp {

void vumeter::set_falloff(double time, double sample_rate) {
    const double t = time > 0.0 ? time : 0.3;
    // Picks the per-sample factor whose power over sample_rate × t samples is 0.1; at 44100 Hz and
    // 1 s it is 0.1^(1/44100).
    falloff = static_cast<float>(std::pow(0.1, 1.0 / (sample_rate * t)));
    clip_falloff = falloff;
}

void vumeter::process(float v) {
    const float a = std::fabs(v);
    level = reverse ? std::min(level, a) : std::max(level, a);
    // over counts consecutive samples above 1 and drops to zero on any sample at or below 1.
    if (level > 1.f)
        ++over;
    else
        over = 0;
    if (over >= 3) clip = 1.f;
}

void vumeter::fall(unsigned int n) {
    const double f = std::pow(static_cast<double>(falloff), static_cast<double>(n));
    // A reversed meter tracks the minimum, so it recovers by dividing instead of multiplying.
    level = reverse ? static_cast<float>(level / f) : static_cast<float>(level * f);
    clip = static_cast<float>(clip * std::pow(static_cast<double>(clip_falloff), static_cast<double>(n)));
    sanitize(level);
    sanitize(clip);
}

}  // namespace dsp

namespace effects {

void vumeters::init(float** p, const int* levels, const int* clips, int count, std::uint32_t srate) {
    // A negative count gives an empty bank.
    meters.resize(static_cast<std::size_t>(std::max(count, 0)));
    for (std::size_t i = 0; i < meters.size(); ++i) {
        meters[i].level_param = levels[i];
        meters[i].clip_param = clips[i];
        // An index below −1 marks a reversed meter, and process uses its absolute value.
        meters[i].meter.set_reverse(levels[i] < -1);
        meters[i].meter.set_falloff(1.0, srate);
    }
    params = p;
}

void vumeters::process(const float* values) {
    for (std::size_t i = 0; i < meters.size(); ++i) {
        meter_data& m = meters[i];
        // A meter is fed only when at least one of its slots is set and that slot holds a pointer.
        const bool has_level = m.level_param != -1 && params && params[std::abs(m.level_param)];
        const bool has_clip = m.clip_param != -1 && params && params[m.clip_param];
        if (!has_level && !has_clip) continue;
        m.meter.process(values[i]);
        if (has_level) *params[std::abs(m.level_param)] = m.meter.level;
        if (has_clip) *params[m.clip_param] = m.meter.clip > 0.f ? 1.f : 0.f;
    }
}

void vumeters::fall(unsigned int n) {
    // Meters without a level slot are skipped, so their clip value does not decay here.
    for (meter_data& m : meters)
        if (m.level_param != -1) m.meter.fall(n);
}

}  // namespace effects
