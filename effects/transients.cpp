/*
 * Runs the transient shaper one frame at a time. set_sample_rate and set_params turn times and
 * levels into per-frame coefficients. process then updates three envelopes from the side-chain
 * value and turns their log ratios into a gain whose step is limited. It applies that gain to the
 * frame read back from an interleaved ring, lookahead frames earlier. The ring holds channels
 * floats per frame; set_channels replaces it and rewinds the write position.
 */
#include "effects/transients.h"

#include "effects/dsp_primitives.h"

#include <algorithm>
#include <cmath>

namespace dsp {

// Allocates a one-channel ring at once, so lookbuf always exists before the first call to process.
transients::transients() {
    set_channels(1);
}

void transients::set_channels(int n) {
    // Counts below 1 become 1; for example, 0 or −3 gives one channel.
    channels = std::max(1, n);
    lookbuf = std::make_unique<float[]>(looksize * channels);
    lookpos = 0;
}

void transients::set_sample_rate(uint32_t sr) {
    srate = sr;
    // 1 ms to −40 dB for the attack, 200 ms for the release of the level follower.
    attack_coeff = std::exp(std::log(0.01) / (0.001 * srate));
    release_coeff = std::exp(std::log(0.01) / (static_cast<double>(0.2f) * srate));
    // At most a factor 4 per millisecond.
    max_step = std::pow(4.0, 1.0 / (0.001 * srate));
    // The release decay also depends on the rate, so it is refreshed here as well as in
    // set_params.
    calc_relfac();
}

void transients::calc_relfac() {
    // The release envelope halves once per release time.
    release_factor = std::pow(0.5, 1.0 / (0.001 * release_time * srate));
}

void transients::set_params(float att_time, float att_level, float rel_time, float rel_level, float sust_thres,
                            int look) {
    attack_time = att_time;
    // Boosts grow with the square of the control. att_level 0.5 gives 0.25 × 4² = 4 and 1 gives
    // 16, while −1 gives −0.25 × 16 = −4.
    attack_level = att_level > 0 ? 0.25f * std::pow(8.f * att_level, 2.f) : -0.25f * std::pow(4.f * att_level, 2.f);
    release_time = rel_time;
    // The same shape with twice the positive scale: rel_level 1 gives 32 and −1 gives −4.
    release_level = rel_level > 0 ? 0.5f * std::pow(8.f * rel_level, 2.f) : -0.25f * std::pow(4.f * rel_level, 2.f);
    sustain_threshold = sust_thres;
    // The ring holds 101 frames: a longer look-ahead would read outside it.
    lookahead = std::clamp(look, 0, looksize - 1);
    calc_relfac();
}

void transients::reset() {
    envelope = attack_env = release_env = 0.0;
    sustain_ended = false;
    old_gain = new_gain = 1.0;
    // Zeroes the whole ring, so the first lookahead frames after a reset come out silent.
    std::fill_n(lookbuf.get(), looksize * channels, 0.f);
    lookpos = 0;
    // Restarting the generator makes the offset sequence repeat after each reset.
    rng_state_ = 1;
}

uint32_t transients::next_random() {
    // 31-bit linear congruential generator (the classic ANSI C constants).
    rng_state_ = rng_state_ * 1103515245u + 12345u;
    return (rng_state_ >> 1) & 0x7FFFFFFFu;
}

void transients::process(float* in, float s) {
    if (srate == 0) return;

    // Never exactly zero, so the logarithms below stay finite.
    s = std::fabs(finite_or_zero(s)) + (static_cast<float>(next_random()) / 2147483648.f) * 1e-10f;

    const int ringlen = looksize * channels;
    // The frame is stored before the read below, so with lookahead 0 the read index equals lookpos
    // and the frame comes straight back with this frame's gain.
    for (int c = 0; c < channels; c++) lookbuf[lookpos + c] = finite_or_zero(in[c]);

    // A one-pole follower that uses the attack coefficient while the level rises and the release
    // coefficient while it falls.
    envelope = (s > envelope ? attack_coeff : release_coeff) * (envelope - s) + s;

    // Moves attack_env by 0.707 of the gap, divided by the attack time in frames. At 48 kHz and 30
    // ms that is 0.707 / 1440, about 0.00049 of the gap per frame.
    const double step = (envelope - attack_env) * 0.707 / (srate * attack_time * 0.001);

    // A rise more than 20 % above the attack envelope counts as a new onset and starts the sustain
    // phase again.
    if (sustain_ended && envelope / attack_env - 1 > 0.2) sustain_ended = false;

    attack_env += step;
    attack_env = std::min(envelope, attack_env);

    // The sustain ends once the envelope drops below sustain_threshold times the held release
    // envelope.
    if (envelope / release_env - sustain_threshold < 0 && !sustain_ended) sustain_ended = true;

    if (sustain_ended) release_env *= release_factor;
    // Keeps the release envelope at or above the envelope, so it decays only while the envelope
    // sits below it.
    release_env = std::max(envelope, release_env);

    // a is never negative because attack_env is capped at envelope, and r is never negative
    // because release_env is held at or above it.
    const double a = attack_env > 0 ? std::log(envelope / attack_env) : 0.0;
    const double r = envelope > 0 ? std::log(release_env / envelope) : 0.0;

    double g = a * attack_level + r * release_level;
    old_gain = new_gain;
    // Negative sums pass through exp − 1 into the range (−1, 0), so the gain 1 + g stays above
    // zero however deep the cut.
    if (g < 0) g = std::max(-0.999999999999999, std::exp(g) - 1);

    new_gain = 1 + g;
    // These two lines keep the ratio between consecutive gains within max_step in either
    // direction.
    new_gain = std::min(new_gain, old_gain * max_step);
    new_gain = std::max(new_gain, old_gain / max_step);

    // Adding ringlen before the modulo keeps the index from going negative. With two channels,
    // lookpos 4 and lookahead 3, it gives (4 + 202 − 6) % 202 = 200.
    const int p = (lookpos + ringlen - lookahead * channels) % ringlen;
    for (int c = 0; c < channels; c++) in[c] = static_cast<float>(lookbuf[p + c] * new_gain);

    // Advances one frame and wraps at the end of the ring.
    lookpos = (lookpos + channels) % ringlen;
}

} // namespace dsp
