/*
 * Stereo reverberator with figure-eight feedback. Setters store their value; sample-rate changes
 * redesign the loop low-pass and the LFO increment, and `update_times` loads a room's delay
 * lengths and derives each section's decay from the diffusion. Per sample, `process` reads an
 * interpolated sine LFO, runs the left chain fed by the right loop output, then the right chain
 * fed by the just-computed left loop output, and returns each chain's signal after its second
 * section.
 */
#include "effects/reverb.h"

#include <cmath>
#include <numbers>

namespace effects {
const char* const reverb_room_sizes[6] = {"Small", "Medium", "Large", "Tunnel-like", "Large/smooth", "Experimental"};
}  // namespace effects

namespace dsp {

namespace {

// Delay lengths in samples of the six sections, per room type: left, then right.
constexpr int room_lengths[6][2][6] = {
    {{397, 457, 549, 649, 773, 877}, {383, 429, 631, 756, 803, 901}},
    {{697, 957, 649, 1049, 473, 587}, {783, 929, 531, 1177, 501, 681}},
    {{697, 957, 649, 1249, 1573, 1877}, {783, 929, 531, 1377, 1671, 1781}},
    {{1097, 1057, 1049, 1083, 1075, 1003}, {1087, 1031, 1039, 1055, 1099, 1073}},
    {{197, 357, 549, 949, 1173, 1477}, {133, 229, 431, 1277, 1671, 1881}},
    {{197, 257, 549, 619, 1173, 1577}, {133, 179, 431, 497, 1371, 1881}},
};

}  // namespace

reverb::reverb() {
    set_sample_rate(44100);
    update_times();
    reset();
}

void reverb::set_sample_rate(uint32_t sr) {
    // A rate of 0 is held at 1 so the divisions below stay finite.
    srate = sr > 0 ? sr : 1;
    // A cutoff still 0 at construction is replaced by 9000 Hz.
    set_cutoff(cutoff > 0 ? cutoff : 9000.f);
    set_lfo_rate(lfo_rate_);
}

void reverb::set_cutoff(float hz) {
    cutoff = hz;
    // First-order low-pass by the bilinear transform: y = a0·x + a1·x₁ − b1·y₁.
    const float limit = 0.45f * srate;
    // Example: at 44100 Hz the corner is held to 1 … 19845 Hz.
    const float fc = hz < 1.f ? 1.f : (hz > limit ? limit : hz);
    const float t = std::tan(std::numbers::pi_v<float> * fc / srate);
    const float n = 1.f / (1.f + t);
    for (onepole<float, float>* lp : {&lp_left, &lp_right}) {
        // a0 = a1 = t/(1+t) and b1 = (t−1)/(1+t), so at DC (a0+a1)/(1+b1) = 1: the loop filter
        // passes steady signals at unity gain.
        lp->a0 = lp->a1 = t * n;
        lp->b1 = (t - 1.f) * n;
    }
}

void reverb::set_lfo_rate(float hz) {
    lfo_rate_ = hz;
    // One LFO cycle spans the 128-entry table, i.e. 2^32 phase units.
    dphase = hz / srate * 128.0;
}

void reverb::update_times() {
    const int t = (type >= 0 && type < 6) ? type : 2;
    // Diffusion 0.5 gives D = 2200 samples; diffusion 0 gives 1000, the fastest decay.
    const float D = diffusion * 2400.f + 1000.f;
    for (int i = 0; i < 6; i++) {
        // Lengths become 16.16 fixed point to match the fractional-delay reads in `process`.
        tl[i] = room_lengths[t][0][i] << 16;
        tr[i] = room_lengths[t][1][i] << 16;
        // Decay is exp(−length/D): a 649-sample section with D = 2200 gets about 0.745, so longer
        // sections are damped more.
        ldec[i] = std::exp(-static_cast<float>(tl[i] >> 16) / D);
        rdec[i] = std::exp(-static_cast<float>(tr[i] >> 16) / D);
    }
}

void reverb::reset() {
    for (simple_delay<2048, float>* d : {&apL1, &apL2, &apL3, &apL4, &apL5, &apL6, &apR1, &apR2, &apR3, &apR4,
                                         &apR5, &apR6})
        d->reset();
    lp_left.reset();
    lp_right.reset();
    old_left = old_right = 0.f;
}

void reverb::process(float& left, float& right) {
    const unsigned int ipart = phase.ipart();
    // `m` is the interpolated sine value shifted right by two; each section moves its delay by its
    // own multiple of `m`, some up and some down.
    const int m = phase.lerp_by_fract_int<int, 14, int>(sine.data[ipart], sine.data[ipart + 1]) >> 2;
    phase += dphase;

    auto at = [](int len) { return static_cast<uint32_t>(len); };

    // Adds the right chain's last filtered output, closing the cross-channel loop.
    left = finite_or_zero(left) + old_right;
    left = apL1.process_allpass_comb_lerp16(left, at(tl[0] - 45 * m), ldec[0]);
    left = apL2.process_allpass_comb_lerp16(left, at(tl[1] + 47 * m), ldec[1]);
    // The left output is tapped after the second section; the last four sections only shape the
    // signal fed back.
    float out_left = left;
    left = apL3.process_allpass_comb_lerp16(left, at(tl[2] + 54 * m), ldec[2]);
    left = apL4.process_allpass_comb_lerp16(left, at(tl[3] - 69 * m), ldec[3]);
    left = apL5.process_allpass_comb_lerp16(left, at(tl[4] + 69 * m), ldec[4]);
    left = apL6.process_allpass_comb_lerp16(left, at(tl[5] - 46 * m), ldec[5]);
    // The chain end, scaled by `fb` and low-passed, becomes the next input to the right chain.
    old_left = lp_left.process(left * fb);
    sanitize(old_left);

    // Uses the left loop value computed from this very sample.
    right = finite_or_zero(right) + old_left;
    right = apR1.process_allpass_comb_lerp16(right, at(tr[0] - 45 * m), rdec[0]);
    right = apR2.process_allpass_comb_lerp16(right, at(tr[1] + 47 * m), rdec[1]);
    float out_right = right;
    right = apR3.process_allpass_comb_lerp16(right, at(tr[2] + 54 * m), rdec[2]);
    right = apR4.process_allpass_comb_lerp16(right, at(tr[3] - 69 * m), rdec[3]);
    right = apR5.process_allpass_comb_lerp16(right, at(tr[4] + 69 * m), rdec[4]);
    right = apR6.process_allpass_comb_lerp16(right, at(tr[5] - 46 * m), rdec[5]);
    old_right = lp_right.process(right * fb);
    sanitize(old_right);

    left = out_left;
    right = out_right;
}

}  // namespace dsp
