// The flanger's lane-parallel pieces: a baseline version of each (compiled for any x86-64, and
// the only one elsewhere) and, on x86-64, one for x86-64-v3 (AVX2) chosen once at load time.
// The lanes repeat the scalar arithmetic of their samples operation for operation (no
// contraction, no reordering), so both versions give the same bits.
#include "effects/dudurod_lanes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "effects/dsp_primitives.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define QOV_LANES_V3 1
#define QOV_TARGET_V3 __attribute__((target("arch=x86-64-v3")))
#else
#define QOV_LANES_V3 0
#endif

namespace dsp::dudurod_lanes {

namespace {
// One tap from its phase: the flanger's 64-bit tap arithmetic, exact in 32 bits here.
inline int tap_of(const int* table, std::uint32_t p, std::int32_t mds, std::int32_t mdepth) {
    const int k = int(p >> 20);
    const int f = int((p & 0xFFFFF) >> 6);
    const int a = table[k], b = table[k + 1];
    const int l = a + (((b - a) * f) >> 14);
    // mdepth * l >> 6 with l = 64 * (l >> 6) + (l & 63): the same floor, no 64-bit product.
    return int(std::uint32_t(mds) + std::uint32_t(mdepth * (l >> 6)) + std::uint32_t((mdepth * (l & 63)) >> 6));
}
}  // namespace

void sweep_taps_base(const int* table, int* taps, int count, std::uint32_t phase, std::uint32_t step,
                     std::int32_t mds, std::int32_t mdepth) {
    for (int i = 0; i < count; ++i) taps[i] = tap_of(table, phase + std::uint32_t(i) * step, mds, mdepth);
}

#if QOV_LANES_V3
// Eight lanes; the table entries of the eight phases come from sixteen neighbours loaded
// at once and picked in registers, as long as the eight phases span less than fifteen entries.
QOV_TARGET_V3
void sweep_taps_v3(const int* table, int* taps, int count, std::uint32_t phase, std::uint32_t step, std::int32_t mds,
                   std::int32_t mdepth) {
    int i = 0;
    const bool narrow = std::uint64_t(step) * 7 + ((1u << 20) - 1) < (std::uint64_t(15) << 20);
    // Depths below 2^15 keep mdepth * l within 32 bits: one product per lane.
    const bool small = mdepth < (1 << 15);
    if (narrow) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        const __m256i step8 = _mm256_set1_epi32(int(step * 8u));
        __m256i p = _mm256_add_epi32(_mm256_set1_epi32(int(phase)), _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(step))));
        const __m256i vmds = _mm256_set1_epi32(mds), vdepth = _mm256_set1_epi32(mdepth);
        const __m256i fmask = _mm256_set1_epi32(0xFFFFF), low6 = _mm256_set1_epi32(63);
        const __m256i wrap = _mm256_set1_epi32(4095), seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
        for (; i + 8 <= count; i += 8, p = _mm256_add_epi32(p, step8)) {
            const int k0 = int((phase + std::uint32_t(i) * step) >> 20);
            if (k0 > 4096 - 15) {
                for (int j = i; j < i + 8; ++j) taps[j] = tap_of(table, phase + std::uint32_t(j) * step, mds, mdepth);
                continue;
            }
            const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + k0));
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(table + k0 + 8));
            const __m256i d = _mm256_and_si256(_mm256_sub_epi32(_mm256_srli_epi32(p, 20), _mm256_set1_epi32(k0)), wrap);
            const __m256i d1 = _mm256_add_epi32(d, one);
            const __m256i a = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, d), _mm256_permutevar8x32_epi32(hi, d),
                                                 _mm256_cmpgt_epi32(d, seven));
            const __m256i b = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, d1),
                                                 _mm256_permutevar8x32_epi32(hi, d1), _mm256_cmpgt_epi32(d1, seven));
            const __m256i f = _mm256_srli_epi32(_mm256_and_si256(p, fmask), 6);
            const __m256i l = _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(b, a), f), 14));
            __m256i t;
            if (small) {
                t = _mm256_add_epi32(vmds, _mm256_srai_epi32(_mm256_mullo_epi32(vdepth, l), 6));
            } else {
                const __m256i hi6 = _mm256_mullo_epi32(vdepth, _mm256_srai_epi32(l, 6));
                const __m256i lo6 = _mm256_srli_epi32(_mm256_mullo_epi32(vdepth, _mm256_and_si256(l, low6)), 6);
                t = _mm256_add_epi32(_mm256_add_epi32(vmds, hi6), lo6);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(taps + i), t);
        }
    }
    for (; i < count; ++i) taps[i] = tap_of(table, phase + std::uint32_t(i) * step, mds, mdepth);
}

#endif

namespace {
[[gnu::always_inline]] inline int glide_body(const int* __restrict taps, int* __restrict glide, int count, int from,
                                             int ramp_pos) {
    int shortest = std::numeric_limits<int>::max();
    for (int i = 0; i < count; ++i) {
        const int r = std::min(ramp_pos + i, 1024);
        // (from * (1024 - r) + tap * r) >> 10 = from + floor((tap - from) * r / 1024), split so
        // that no product leaves 32 bits.
        const int d = taps[i] - from;
        const int g = from + (d >> 10) * r + (((d & 1023) * r) >> 10);
        glide[i] = g;
        shortest = std::min(shortest, g);
    }
    return shortest;
}
}  // namespace

int glide_taps_base(const int* taps, int* glide, int count, int from, int ramp_pos) {
    return glide_body(taps, glide, count, from, ramp_pos);
}

#if QOV_LANES_V3
QOV_TARGET_V3
int glide_taps_v3(const int* taps, int* glide, int count, int from, int ramp_pos) {
    return glide_body(taps, glide, count, from, ramp_pos);
}
#endif

namespace {
// Four lanes in the baseline (SSE2 registers); the vector types are GCC's own.
typedef float f4 __attribute__((vector_size(16)));
typedef int i4 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline f4 load4(const float* p) {
    f4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline f4 absolute(f4 v) { return (f4)((i4)v & 0x7FFFFFFF); }
}  // namespace

int grouped8_base(float* buf, int mask, int pos, const int* taps, const float* src, float* dst, int count,
                  const AudioSettings& s) {
    const float level_in = s.level_in, level_out = s.level_out, dry = s.dry, wet = s.wet, fb = s.feedback;
    const bool active = s.active;
    const int size = mask + 1;
    const f4 zero = {};
    const f4 largest = zero + std::numeric_limits<float>::max();
    const f4 smallest = zero + small_value<float>();
    const f4 scale = zero + 1.52587890625e-5f;
    // Every tap reaches back at least eight samples, so no read of the eight samples sees a
    // write of them, in whatever order the two halves go.
    for (int i = 0; i < count; i += 4) {
        f4 a, b;
        i4 dp;
        __builtin_memcpy(&dp, taps + i, sizeof dp);
        for (int k = 0; k < 4; ++k) {
            const int ia = (pos + k + size - (dp[k] >> 16)) & mask;
            a[k] = buf[ia];
            b[k] = buf[(ia + size - 1) & mask];
        }
        f4 fd = a + (b - a) * (__builtin_convertvector(dp & 0xFFFF, f4) * scale);
        const f4 afd = absolute(fd);
        fd = (afd >= smallest) & (afd <= largest) ? fd : zero;
        f4 x = load4(src + i) * level_in;
        x = absolute(x) <= largest ? x : zero;
        const f4 y = (x * dry + (active ? fd * wet : zero)) * level_out;
        const f4 w = x + fb * fd;
        for (int k = 0; k < 4; ++k) buf[(pos + k) & mask] = w[k];
        __builtin_memcpy(dst + i, &y, sizeof y);
        pos = (pos + 4) & mask;
    }
    return pos;
}

#if QOV_LANES_V3
// Eight lanes; the line samples of the eight taps come from sixteen neighbours loaded at once
// and picked in registers when they lie that close together, else one by one.
QOV_TARGET_V3
int grouped8_v3(float* buf, int mask, int pos, const int* taps, const float* src, float* dst, int count,
                const AudioSettings& s) {
    const __m256 level_in = _mm256_set1_ps(s.level_in), level_out = _mm256_set1_ps(s.level_out);
    const __m256 dry = _mm256_set1_ps(s.dry), wet = _mm256_set1_ps(s.wet), fb = _mm256_set1_ps(s.feedback);
    const bool active = s.active;
    const int size = mask + 1;
    const __m256 sign = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
    const __m256 smallest = _mm256_set1_ps(small_value<float>());
    const __m256 scale = _mm256_set1_ps(1.52587890625e-5f);
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i vmask = _mm256_set1_epi32(mask), low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i one = _mm256_set1_epi32(1), seven = _mm256_set1_epi32(7), fifteen = _mm256_set1_epi32(15);
    for (int i = 0; i < count; i += 8) {
        const __m256i dp = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(taps + i));
        const __m256i ia = _mm256_and_si256(
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_set1_epi32(pos + size), lane), _mm256_srai_epi32(dp, 16)), vmask);
        const int base = ((pos + size - (taps[i] >> 16)) & mask) - 5;
        __m256 a, b;
        bool near = false;
        __m256i ra, rb;
        if (base >= 0 && base + 16 <= size) {
            ra = _mm256_sub_epi32(ia, _mm256_set1_epi32(base));
            rb = _mm256_sub_epi32(ra, one);
            const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), rb), _mm256_cmpgt_epi32(ra, fifteen));
            near = _mm256_testz_si256(outside, outside);
        }
        if (near) {
            const __m256 lo = _mm256_loadu_ps(buf + base), hi = _mm256_loadu_ps(buf + base + 8);
            a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, ra), _mm256_permutevar8x32_ps(hi, ra),
                                 _mm256_castsi256_ps(_mm256_cmpgt_epi32(ra, seven)));
            b = _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, rb), _mm256_permutevar8x32_ps(hi, rb),
                                 _mm256_castsi256_ps(_mm256_cmpgt_epi32(rb, seven)));
        } else {
            alignas(32) int idx[8];
            alignas(32) float av[8], bv[8];
            _mm256_store_si256(reinterpret_cast<__m256i*>(idx), ia);
            for (int k = 0; k < 8; ++k) {
                av[k] = buf[idx[k]];
                bv[k] = buf[(idx[k] + size - 1) & mask];
            }
            a = _mm256_load_ps(av);
            b = _mm256_load_ps(bv);
        }
        const __m256 frac = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(dp, low16)), scale);
        __m256 fd = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), frac));
        const __m256 afd = _mm256_and_ps(fd, sign);
        fd = _mm256_and_ps(fd, _mm256_and_ps(_mm256_cmp_ps(afd, smallest, _CMP_GE_OQ), _mm256_cmp_ps(afd, largest, _CMP_LE_OQ)));
        __m256 x = _mm256_mul_ps(_mm256_loadu_ps(src + i), level_in);
        x = _mm256_and_ps(x, _mm256_cmp_ps(_mm256_and_ps(x, sign), largest, _CMP_LE_OQ));
        const __m256 wet_part = active ? _mm256_mul_ps(fd, wet) : _mm256_setzero_ps();
        const __m256 y = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(x, dry), wet_part), level_out);
        const __m256 w = _mm256_add_ps(x, _mm256_mul_ps(fb, fd));
        if (pos + 8 <= size) {
            _mm256_storeu_ps(buf + pos, w);
        } else {
            alignas(32) float wv[8];
            _mm256_store_ps(wv, w);
            for (int k = 0; k < 8; ++k) buf[(pos + k) & mask] = wv[k];
        }
        _mm256_storeu_ps(dst + i, y);
        pos = (pos + 8) & mask;
    }
    return pos;
}

#endif

// The versions this machine runs, chosen while the library loads. Before that (a static
// constructor elsewhere rendering audio) the pointers are still null and the baseline runs.
namespace {
struct Chosen {
    decltype(&sweep_taps_base) sweep = nullptr;
    decltype(&glide_taps_base) glide = nullptr;
    decltype(&grouped8_base) grouped = nullptr;
};

Chosen choose() {
#if QOV_LANES_V3
    __builtin_cpu_init();
    if (__builtin_cpu_supports("x86-64-v3")) return {sweep_taps_v3, glide_taps_v3, grouped8_v3};
#endif
    return {sweep_taps_base, glide_taps_base, grouped8_base};
}

Chosen chosen = choose();
}  // namespace

void use_baseline_only(bool baseline) { chosen = baseline ? Chosen{sweep_taps_base, glide_taps_base, grouped8_base} : choose(); }

bool has_wide_version() {
#if QOV_LANES_V3
    __builtin_cpu_init();
    return __builtin_cpu_supports("x86-64-v3");
#else
    return false;
#endif
}

void sweep_taps(const int* table, int* taps, int count, std::uint32_t phase, std::uint32_t step, std::int32_t mds,
                std::int32_t mdepth) {
    (chosen.sweep ? chosen.sweep : sweep_taps_base)(table, taps, count, phase, step, mds, mdepth);
}

int glide_taps(const int* taps, int* glide, int count, int from, int ramp_pos) {
    return (chosen.glide ? chosen.glide : glide_taps_base)(taps, glide, count, from, ramp_pos);
}

int grouped8(float* buf, int mask, int pos, const int* taps, const float* src, float* dst, int count,
             const AudioSettings& s) {
    return (chosen.grouped ? chosen.grouped : grouped8_base)(buf, mask, pos, taps, src, dst, count, s);
}

}  // namespace dsp::dudurod_lanes
