// Lane-parallel pieces of the flanger's sample loops (simple_dudurod): the LFO taps of a run of
// samples, the taps of a tap glide, and the audio of eight samples at a time. Each piece has a
// baseline version and, on x86-64 machines that have AVX2 (x86-64-v3), a wider one picked once
// when the library loads; one binary runs everywhere. A lane does exactly the arithmetic the
// scalar loop does for its sample, in the same order, so every version gives the same bits.
// The calls are [render-thread] and allocate nothing.
#pragma once

#include <cstdint>

namespace dsp::dudurod_lanes {

// taps[i] = the 16.16 tap for LFO phase `phase + i * step` (wrapping), i = 0..count-1, from the
// shared integer sine `table` (4097 entries) with the flanger's minimum `mds` and depth
// `mdepth`: mds + ((mdepth * l) >> 6), l the table interpolated with 14 fraction bits. Valid
// when every tap of the sweep lies inside 0..2^27 and 0 <= mdepth <= 2^20, where 32 bits hold
// the scalar loop's 64-bit arithmetic exactly.
void sweep_taps(const int* table, int* taps, int count, std::uint32_t phase, std::uint32_t step, std::int32_t mds,
                std::int32_t mdepth);

// glide[i] = the 16.16 tap of sample i of a 1024-sample tap glide from `from` to taps[i], at
// glide position r = min(ramp_pos + i, 1024), i = 0..count-1: (from * (1024 - r) + taps[i] * r)
// >> 10. Taps and `from` lie in 0..2^27, ramp_pos in 0..1024. Returns the shortest.
int glide_taps(const int* taps, int* glide, int count, int from, int ramp_pos);

// Gains of one run of audio: linear input and output levels, dry and wet gains, feedback
// factor, and whether the wet path is heard.
struct AudioSettings {
    float level_in, level_out, dry, wet, feedback;
    bool active;
};

// The flanger's audio for `count` samples (a multiple of 8), tap taps[i] for sample i, with
// constant gains: eight samples read the line before any of them writes it, which gives the
// sample-by-sample result because every tap is at least eight whole samples long (the caller
// checks). `buf` is the line of `mask + 1` samples (a power of two), `pos` its write position;
// src and dst may be the same buffer. Returns the new write position.
int grouped8(float* buf, int mask, int pos, const int* taps, const float* src, float* dst, int count,
             const AudioSettings& s);

// [main-thread, tests] True when this machine runs the wide versions.
bool has_wide_version();
// [main-thread, tests; never while audio renders] Runs the baseline versions only (true) or
// the ones picked for this machine (false), so tests can compare the two.
void use_baseline_only(bool baseline);

}  // namespace dsp::dudurod_lanes
