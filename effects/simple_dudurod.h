// One channel of the flanger: a delay line whose tap an integer-sine LFO sweeps between
// minimum delay + 2 samples and minimum delay + depth + 2 samples, with feedback and smoothed
// dry/wet gains. The flanger module owns one per channel; process() runs on the render
// thread, the setters run wherever the module applies parameter values, never concurrently
// with process(). Nothing here allocates.
//
// Tap positions are 16.16 fixed-point sample distances computed in 64 bits and clamped inside
// the line, so the largest settings at high sample rates shorten the sweep instead of wrapping
// around the line. When the tap jumps between blocks (a new delay or depth) it glides to the
// new position over 1024 samples. A NaN or infinite input sample, and any such value read
// from the line, counts as 0, so one bad sample can never poison the line.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "effects/dudurod_lanes.h"
#include "effects/modulation_effect.h"
#include "effects/simple_delay.h"

namespace dsp {

template <class T, int MaxDelay>
class simple_dudurod : public chorus_base {
public:
    static constexpr int ramp_length = 1024;  // dudurod_lanes::glide_taps counts on it
    // Largest 16.16 tap: both interpolation points stay inside the line.
    static constexpr std::int64_t max_tap = (static_cast<std::int64_t>(MaxDelay - 1) << 16) | 0xFFFF;

    simple_delay<MaxDelay, T> delay;
    float fb = 0.f;

    simple_dudurod() { delay.reset(); }

    // [main-thread] Sample rate in Hz; clears the line and restarts the LFO at phase 0.
    void setup(int sr) override {
        sample_rate = sr;
        odsr = sr > 0 ? static_cast<float>(1.0 / sr) : 0.f;
        delay.reset();
        phase = 0.0;
        set_rate(get_rate());
        set_min_delay(get_min_delay());
    }
    // Clears the line; the next block glides the tap from 0 to its target.
    void reset() {
        delay.reset();
        last_delay_pos = last_actual_delay_pos = ramp_delay_pos = 0;
        ramp_pos = ramp_length;
    }
    // Feedback factor, -0.99 to 0.99.
    void set_fb(float f) { fb = f; }
    // 16.16 tap the last processed block ended on (0 to max_tap); for meters and tests.
    int last_tap() const { return last_delay_pos; }

    // [render-thread] n samples from in to out (the two may be the same buffer). Input and
    // output gains are linear factors; the wet path is heard only while active.
    void process(T* out, const T* in, int n, bool active, float level_in, float level_out) {
        if (n <= 0) return;
        const std::int64_t mdepth = mod_depth_samples;
        const std::int64_t mds = static_cast<std::int64_t>(min_delay_samples) + mdepth * 1024 + 131072;
        int delay_pos = tap(mds, mdepth);

        if (delay_pos != last_delay_pos || ramp_pos < ramp_length) {
            if (delay_pos != last_delay_pos) {
                ramp_delay_pos = last_actual_delay_pos;
                ramp_pos = 0;
            }
            // The glide plays the gains as set; the smoothers must not replay a change that is
            // already heard, or the steady loop after the glide would fall back to the old gains.
            settle_gains();
            std::int64_t dp = 0;
            int i = glide_lanes(out, in, n, active, level_in, level_out, mds, mdepth, delay_pos, dp);
            for (; i < n; ++i) {
                const T x = finite_or_zero(in[i] * level_in);
                dp = (static_cast<std::int64_t>(ramp_delay_pos) * (ramp_length - ramp_pos) +
                      static_cast<std::int64_t>(delay_pos) * ramp_pos) >> 10;
                ramp_pos = std::min(ramp_pos + 1, ramp_length);
                T fd;
                delay.get_interp(fd, static_cast<int>(dp >> 16),
                                 static_cast<float>(dp & 0xFFFF) * 1.52587890625e-5f);
                sanitize(fd);
                out[i] = (x * dry + (active ? fd * wet : 0.f)) * level_out;
                delay.put(x + fb * fd);
                if (lfo_active) phase += dphase;
                delay_pos = tap(mds, mdepth);
            }
            last_actual_delay_pos = static_cast<int>(dp);
        } else {
            // While a gain glides, the samples it covers take the per-sample loop; once both
            // smoothers rest on their targets the rest of the block runs at constant gains.
            const int ramp = std::min<int>(n, static_cast<int>(std::max(gs_dry.count, gs_wet.count)));
            if (ramp > 0) {
                delay_pos = active ? steady<true, true>(out, in, ramp, level_in, level_out, mds, mdepth, delay_pos)
                                   : steady<false, true>(out, in, ramp, level_in, level_out, mds, mdepth, delay_pos);
            }
            if (ramp < n) {
                T* const o = out + ramp;
                const T* const x = in + ramp;
                const int m = n - ramp;
                delay_pos = active ? steady<true, false>(o, x, m, level_in, level_out, mds, mdepth, delay_pos)
                                   : steady<false, false>(o, x, m, level_in, level_out, mds, mdepth, delay_pos);
            }
            last_actual_delay_pos = delay_pos;
        }
        last_delay_pos = delay_pos;
    }

private:
    // Tap glide state, 16.16 sample positions; ramp_pos counts 0 to ramp_length.
    int last_delay_pos = 0, last_actual_delay_pos = 0;
    int ramp_pos = 0, ramp_delay_pos = 0;
    int lfo = 0;  // unused

    // 16.16 tap for an LFO phase, clamped inside the line. Clamp=false is for callers that
    // have checked that the whole sweep lies inside the line (sweep_fits()).
    template <bool Clamp = true>
    static int tap_at(fixed_point<unsigned int, 20> ph, std::int64_t mds, std::int64_t mdepth) {
        const auto* table = decltype(sine)::data;
        const unsigned int k = ph.ipart();
        const int l = ph.template lerp_by_fract_int<int, 14, int>(table[k], table[k + 1]);
        const std::int64_t pos = mds + ((mdepth * l) >> 6);
        if constexpr (Clamp)
            return static_cast<int>(std::clamp<std::int64_t>(pos, 0, max_tap));
        else
            return static_cast<int>(pos);
    }
    // True when every LFO value (-65536 to 65536) gives a tap inside the line.
    static bool sweep_fits(std::int64_t mds, std::int64_t mdepth) {
        const std::int64_t a = mds + ((mdepth * -65536) >> 6), b = mds + ((mdepth * 65536) >> 6);
        return std::min(a, b) >= 0 && std::max(a, b) <= max_tap;
    }
    // Shortest tap of the sweep (valid when sweep_fits()).
    static std::int64_t sweep_min(std::int64_t mds, std::int64_t mdepth) {
        return std::min(mds + ((mdepth * -65536) >> 6), mds + ((mdepth * 65536) >> 6));
    }
    int tap(std::int64_t mds, std::int64_t mdepth) const { return tap_at(phase, mds, mdepth); }

    // True when the taps of the sweep can be computed side by side in 32 bits (see
    // dudurod_lanes::sweep_taps): the whole sweep lies inside the line and the depth is sane.
    static bool direct_sweep(std::int64_t mds, std::int64_t mdepth) {
        return sweep_fits(mds, mdepth) && mdepth >= 0 && mdepth <= (1 << 20);
    }

    // The tap glide, a chunk at a time, eight samples side by side: for each chunk the LFO
    // taps, then the glide between the old and the new tap, then the audio. It stops at the
    // first chunk with a tap shorter than eight samples (or when the LFO taps cannot be
    // computed side by side) and returns how many samples it did; the per-sample loop does
    // the rest. State (phase, glide position, line, tap) moves exactly as in that loop.
    int glide_lanes(T* out, const T* in, int n, bool active, float level_in, float level_out, std::int64_t mds,
                    std::int64_t mdepth, int& delay_pos, std::int64_t& dp) {
        constexpr int chunk = 64;
        constexpr int lane_min_tap = 8 << 16;
        const bool moving = lfo_active != 0;
        if ((moving && !direct_sweep(mds, mdepth)) || ramp_delay_pos < 0 || delay_pos < 0) return 0;
        const dudurod_lanes::AudioSettings settings{level_in, level_out, dry, wet, fb, active};
        int taps[chunk + 1];
        int glide[chunk];
        int done = 0;
        while (done < n) {
            const int len = std::min(chunk, n - done);
            taps[0] = delay_pos;
            if (moving) {
                dudurod_lanes::sweep_taps(decltype(sine)::data, taps + 1, len, (phase + dphase).get(), dphase.get(),
                                          static_cast<std::int32_t>(mds), static_cast<std::int32_t>(mdepth));
            } else {
                for (int i = 1; i <= len; ++i) taps[i] = delay_pos;
            }
            const int shortest =
                dudurod_lanes::glide_taps(taps, glide, len, ramp_delay_pos, ramp_pos);
            if (shortest < lane_min_tap) break;
            delay.pos = dudurod_lanes::grouped8(delay.data.buf, MaxDelay - 1, delay.pos, glide, in + done, out + done,
                                                len & ~7, settings);
            // A chunk shorter than eight samples ends the block; its tail goes sample by sample.
            const int whole = len & ~7;
            ramp_pos = std::min(ramp_pos + whole, ramp_length);
            if (moving) phase += dphase * whole;
            delay_pos = taps[whole];
            if (whole > 0) dp = glide[whole - 1];
            done += whole;
            if (whole < len) break;
        }
        return done;
    }

    // The loop once the tap has settled. Smoothing=false is only taken while both gain
    // smoothers sit at their targets, where get() would return the same value every sample.
    // State lives in locals during the loop: output stores could otherwise alias the members
    // and force a reload of each of them every sample.
    template <bool Active, bool Smoothing>
    int steady(T* out, const T* in, int n, float level_in, float level_out, std::int64_t mds,
               std::int64_t mdepth, int delay_pos) {
        constexpr int mask = MaxDelay - 1;
        T* const buf = delay.data.buf;
        int pos = delay.pos;
        const float feedback = fb;
        const float dry_const = gs_dry.old_value, wet_const = gs_wet.old_value;
        const bool moving = lfo_active != 0;
        fixed_point<unsigned int, 20> ph = phase;
        const fixed_point<unsigned int, 20> dph = dphase;
        // One pass of the audio over len samples; tap_of(i) gives the 16.16 tap of sample i.
        // With Grouped, four samples at a time read the line before any of them writes it:
        // the same result as sample by sample as long as every tap is at least four samples
        // long, and the gain arithmetic of the four can then run side by side.
        auto audio = [&]<bool Grouped>(const T* src, T* dst, int len, auto tap_of) {
            int i = 0;
            if constexpr (Grouped) {
                for (; i + 4 <= len; i += 4) {
                    T fd[4], x[4], y[4], w[4];
                    for (int k = 0; k < 4; ++k) {
                        const int dp = tap_of(i + k);
                        const int a = (pos + k + MaxDelay - (dp >> 16)) & mask;
                        const int b = (a + MaxDelay - 1) & mask;
                        fd[k] = buf[a] + (buf[b] - buf[a]) * (static_cast<float>(dp & 0xFFFF) * 1.52587890625e-5f);
                    }
                    for (int k = 0; k < 4; ++k) {
                        sanitize(fd[k]);
                        x[k] = finite_or_zero(src[i + k] * level_in);
                        y[k] = (x[k] * dry_const + (Active ? fd[k] * wet_const : 0.f)) * level_out;
                        w[k] = x[k] + feedback * fd[k];
                    }
                    for (int k = 0; k < 4; ++k) buf[(pos + k) & mask] = w[k];
                    for (int k = 0; k < 4; ++k) dst[i + k] = y[k];
                    pos = (pos + 4) & mask;
                }
            }
            for (; i < len; ++i) {
                const int dp = tap_of(i);
                const T x = finite_or_zero(src[i] * level_in);
                const int a = (pos + MaxDelay - (dp >> 16)) & mask;
                const int b = (a + MaxDelay - 1) & mask;
                T fd = buf[a] + (buf[b] - buf[a]) * (static_cast<float>(dp & 0xFFFF) * 1.52587890625e-5f);
                sanitize(fd);
                const float g_dry = Smoothing ? gs_dry.get() : dry_const;
                const float g_wet = Smoothing ? gs_wet.get() : wet_const;
                const T y = (x * g_dry + (Active ? fd * g_wet : 0.f)) * level_out;
                buf[pos] = x + feedback * fd;
                pos = (pos + 1) & mask;
                dst[i] = y;
            }
        };
        constexpr int group_min_tap = 4 << 16;
        constexpr int lane_min_tap = 8 << 16;
        constexpr int chunk = 64;
        int taps[chunk + 1];
        const dudurod_lanes::AudioSettings settings{level_in, level_out, dry_const, wet_const, feedback, Active};
        // Eight samples side by side where every tap of the chunk is at least eight samples
        // long; the rest as before.
        auto lanes = [&](const T* src, T* dst, int len) {
            const int whole = len & ~7;
            if (whole > 0) pos = dudurod_lanes::grouped8(buf, mask, pos, taps, src, dst, whole, settings);
            auto tap_of = [&taps, whole](int i) { return taps[whole + i]; };
            audio.template operator()<true>(src + whole, dst + whole, len - whole, tap_of);
        };
        if (!moving) {
            const int fixed_tap = delay_pos;
            if (!Smoothing && fixed_tap >= lane_min_tap) {
                for (int i = 0; i < chunk; ++i) taps[i] = fixed_tap;
                for (int done = 0; done < n; done += chunk) {
                    const int len = std::min(chunk, n - done);
                    lanes(in + done, out + done, len);
                }
            } else {
                auto tap_of = [fixed_tap](int) { return fixed_tap; };
                if (!Smoothing && fixed_tap >= group_min_tap)
                    audio.template operator()<true>(in, out, n, tap_of);
                else
                    audio.template operator()<false>(in, out, n, tap_of);
            }
        } else {
            // Taps are worked out a chunk ahead: the LFO arithmetic does not depend on the
            // audio, and two short loops let the CPU overlap far more work than one.
            const bool fits = sweep_fits(mds, mdepth);
            const bool grouped = !Smoothing && fits && sweep_min(mds, mdepth) >= group_min_tap;
            const bool wide = !Smoothing && fits && sweep_min(mds, mdepth) >= lane_min_tap;
            // The tap of each sample straight from its phase, side by side, where 32 bits hold
            // the arithmetic exactly.
            const bool direct = direct_sweep(mds, mdepth);
            for (int done = 0; done < n; done += chunk) {
                const int len = std::min(chunk, n - done);
                if (direct) {
                    taps[0] = delay_pos;
                    dudurod_lanes::sweep_taps(decltype(sine)::data, taps + 1, len, (ph + dph).get(), dph.get(),
                                              static_cast<std::int32_t>(mds), static_cast<std::int32_t>(mdepth));
                    ph += dph * len;
                    delay_pos = taps[len];
                } else if (fits) {
                    for (int i = 0; i < len; ++i) {
                        taps[i] = delay_pos;
                        ph += dph;
                        delay_pos = tap_at<false>(ph, mds, mdepth);
                    }
                } else {
                    for (int i = 0; i < len; ++i) {
                        taps[i] = delay_pos;
                        ph += dph;
                        delay_pos = tap_at(ph, mds, mdepth);
                    }
                }
                auto tap_of = [&taps](int i) { return taps[i]; };
                if (wide)
                    lanes(in + done, out + done, len);
                else if (grouped)
                    audio.template operator()<true>(in + done, out + done, len, tap_of);
                else
                    audio.template operator()<false>(in + done, out + done, len, tap_of);
            }
        }
        delay.pos = pos;
        phase = ph;
        return delay_pos;
    }
};

}  // namespace dsp
