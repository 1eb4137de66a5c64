/*
 * Renders single drum hits into Mono buffers and pitched notes into Stereo buffers, each sized
 * from its decay or envelope and faded at the tail. It also provides the bar-length layers and
 * effects that loop: everything with memory (filters, delays, reverbs, smoothers) runs over the
 * bar several times through steady, and only the last pass is written, so the output continues
 * through the loop point. Sustained oscillators instead use a whole number of cycles per bar.
 * Bar::place mixes any sound into a part and wraps its samples past the bar's end onto the start.
 * Randomness comes from Noise objects built from the seeds passed in, with mixSeed deriving
 * separate streams.
 */
#include "Synth.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace loopgen {

namespace {

constexpr double kTwoPi = 2.0 * kPi;

// The result lies in [0, 1) for negative input too; for example, -0.25 gives 0.75.
double fraction(double x) { return x - std::floor(x); }

// Gains of a constant-power pan, -1 left to 1 right.
double panLeft(double pan) { return std::cos((std::clamp(pan, -1.0, 1.0) + 1.0) * kPi / 4.0) * std::sqrt(2.0); }
// At centre both gains are 1 (cos 45° × √2). At a hard side one gain is √2 and the other 0, and
// positions outside -1 to 1 are clamped.
double panRight(double pan) { return std::sin((std::clamp(pan, -1.0, 1.0) + 1.0) * kPi / 4.0) * std::sqrt(2.0); }

// Rounds up to whole frames and returns at least one, so a zero or negative length still gives a
// one-sample buffer. For example, 0.004 s at 48000 Hz is 192 frames.
std::size_t lengthOf(double rate, double seconds) { return std::size_t(std::max(1.0, std::ceil(seconds * rate))); }

// Fades the last `seconds` of a sound to zero, so a sound cut at its end never steps.
void fadeTail(Mono& x, double rate, double seconds = 0.004) {
    // The ramp reaches 0 at the last sample. The fade is cut short if the sound is shorter than
    // it, and an empty buffer is left unchanged.
    const std::size_t n = std::min(x.size(), lengthOf(rate, seconds));
    for (std::size_t i = 0; i < n; ++i) x[x.size() - 1 - i] *= double(i) / double(n);
}
void fadeTail(Stereo& x, double rate, double seconds = 0.004) {
    fadeTail(x.left, rate, seconds);
    fadeTail(x.right, rate, seconds);
}

// One-pole low-pass coefficient for `hz`.
double onePole(double rate, double hz) { return std::exp(-kTwoPi * std::min(hz, 0.45 * rate) / rate); }

// Topology-preserving state-variable filter (trapezoidal integration): stable under fast
// cutoff sweeps and at high resonance.
struct Svf {
    // Integrator states, kept between calls. A filter is therefore meant for one continuous
    // signal.
    double ic1 = 0.0, ic2 = 0.0;
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, k = 2.0;
    // g is the prewarped cutoff. Clamping to between 10 Hz and 0.45 of the rate keeps tan finite
    // and the cutoff below Nyquist.
    void set(double rate, double hz, double resonance) {
        const double g = std::tan(kPi * std::clamp(hz, 10.0, 0.45 * rate) / rate);
        // The damping k falls from 2 at resonance 0 to 0.04 at resonance 1, and never reaches 0.
        k = 2.0 - 1.96 * std::clamp(resonance, 0.0, 1.0);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    // Both states advance on every call whatever the mode; the mode only chooses which mix of x,
    // v1 and v2 comes out.
    double run(double x, Filter f) {
        const double v3 = x - ic2;
        const double v1 = a1 * ic1 + a2 * v3;
        const double v2 = ic2 + a2 * ic1 + a3 * v3;
        ic1 = 2.0 * v1 - ic1;
        ic2 = 2.0 * v2 - ic2;
        switch (f) {
        case Filter::lowPass: return v2;
        case Filter::bandPass: return v1 * k;  // unity gain at the centre
        case Filter::highPass: return x - k * v1 - v2;
        case Filter::notch: return x - k * v1;
        }
        return v2;
    }
};

// Band-limited step correction (polyBLEP) for oscillators with phase `t` and increment `dt`.
double blep(double t, double dt) {
    // A correction applied within one increment on either side of the phase wrap. For a saw it is
    // -1 at t = 0 and approaches +1 as t nears 1, so the naive jump from +1 to -1 meets at 0 on
    // both sides.
    if (t < dt) {
        t /= dt;
        return t + t - t * t - 1.0;
    }
    if (t > 1.0 - dt) {
        t = (t - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

// t is the phase in [0, 1) and dt the increment per sample. Only the saw, square and pulse have
// jumps needing correction, and width matters only for the pulse.
double oscillator(Wave wave, double t, double dt, double width) {
    switch (wave) {
    case Wave::saw: return 2.0 * t - 1.0 - blep(t, dt);
    case Wave::square:
    case Wave::pulse: {
        // The falling edge sits at w, so it is corrected by running blep on the phase shifted by
        // w, and the correction is subtracted because that step goes down.
        const double w = wave == Wave::square ? 0.5 : width;
        double v = t < w ? 1.0 : -1.0;
        v += blep(t, dt) - blep(fraction(t + 1.0 - w), dt);
        return v;
    }
    case Wave::triangle: return 4.0 * std::abs(t - 0.5) - 1.0;
    case Wave::sine: return std::sin(kTwoPi * t);
    }
    return 0.0;
}

// Attack, exponential decay toward the sustain level, exponential release after the gate.
struct Envelope {
    // All times are in seconds. With an attack of 0 the linear ramp is skipped and the sound
    // starts at full level.
    double attack, decay, sustain, release, gate;
    double held(double t) const {
        if (t < attack) return t / attack;
        // Decays from 1 toward sustain with time constant decay. The 1e-4 floor keeps a zero decay
        // from dividing by zero.
        return sustain + (1.0 - sustain) * std::exp(-(t - attack) / std::max(decay, 1e-4));
    }
    double at(double t) const {
        if (t < gate) return held(t);
        // Releasing with a time constant of release/5 leaves about e^-5, or 0.7 %, after release
        // seconds. length() cuts the note there, and the fade covers the rest.
        return held(gate) * std::exp(-(t - gate) / std::max(release / 5.0, 1e-4));
    }
    double length() const { return gate + release; }
};

// Pink noise (Paul Kellet's economy filter) and brown noise from white.
struct Colourer {
    Colour colour;
    // Filter states for pink and brown. They persist between calls, so one Colourer serves one
    // continuous stream.
    double b0 = 0, b1 = 0, b2 = 0, brown = 0;
    double run(double w) {
        switch (colour) {
        case Colour::white: return w;
        case Colour::pink:
            b0 = 0.99765 * b0 + w * 0.0990460;
            b1 = 0.96300 * b1 + w * 0.2965164;
            b2 = 0.57000 * b2 + w * 1.0526913;
            return (b0 + b1 + b2 + w * 0.1848) * 0.25;
        case Colour::brown:
            // The 0.997 leak keeps the brown integrator from drifting without bound.
            brown = 0.997 * brown + w * 0.06;
            return brown;
        }
        return w;
    }
};

// Runs `step(frame, pass)` over the bar `passes` times; stateful filters inside `step` reach
// their steady state over the periodic input, and the last pass writes the result.
template <class Step>
void steady(std::size_t frames, int passes, Step&& step) {
    // Callers keep their state outside step, so each pass begins with the state left at the end of
    // the bar before it. Only the writes made when the flag is true survive.
    for (int p = 0; p < passes; ++p) {
        for (std::size_t i = 0; i < frames; ++i) step(i, p == passes - 1);
    }
}

// Folds b into a to give separate seeds, such as one per channel, from one seed.
std::uint64_t mixSeed(std::uint64_t a, std::uint64_t b) { return a * 0x100000001B3ull ^ (b + 0x9E3779B97F4A7C15ull); }

}  // namespace

// The bound uses only the left lengths, so in each Stereo the right channel must be as long as the
// left. Frames past the shorter buffer are left alone.
void Stereo::add(const Stereo& other, double gain) {
    for (std::size_t i = 0; i < left.size() && i < other.left.size(); ++i) {
        left[i] += gain * other.left[i];
        right[i] += gain * other.right[i];
    }
}

// MIDI note 69 is 440 Hz; note 60 gives about 261.63 Hz.
double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// --- Drums ---------------------------------------------------------------------------------

Mono kick(double rate, const KickSound& s, double v, std::uint64_t seed) {
    Noise rnd(seed);
    // Seven decay time constants (about 0.1 % left) plus 10 ms, capped at 1.6 s.
    Mono out(lengthOf(rate, std::min(1.6, s.decay * 7.0 + 0.01)));
    double phase = 0.0, last = 0.0;
    // Dividing by tanh(drive) maps a full-scale body back to 1 after saturation.
    const double norm = s.drive > 1.0 ? std::tanh(s.drive) : 1.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        // Pitch glides from tune + drop down to tune with time constant dropTime. Accumulating
        // phase keeps the glide free of jumps.
        phase += kTwoPi * (s.tune + s.drop * std::exp(-t / s.dropTime)) / rate;
        const double env = std::exp(-t / s.decay) * std::min(1.0, t / 0.001);
        double body = std::sin(phase) * env;
        if (s.drive > 1.0) body = std::tanh(s.drive * body) / norm;
        const double n = rnd.next();
        // The difference of two successive noise samples gives a bright click, which dies away
        // with a 1.5 ms time constant.
        const double click = s.click * (n - last) * 0.5 * std::exp(-t / 0.0015);
        last = n;
        out[i] = v * (body + click);
    }
    fadeTail(out, rate);
    return out;
}

Mono snare(double rate, const SnareSound& s, double v, std::uint64_t seed) {
    Noise rnd(seed);
    // Long enough for seven time constants of the slower of the tone and the noise.
    Mono out(lengthOf(rate, std::max(s.toneDecay, s.noiseDecay) * 7.0));
    const double lp = onePole(rate, s.brightness), hp = onePole(rate, s.highPass);
    double low = 0.0, slow = 0.0, p1 = 0.0, p2 = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        // The tone starts 30 % sharp and settles with a 10 ms time constant.
        const double drop = 1.0 + 0.3 * std::exp(-t / 0.01);
        p1 += kTwoPi * s.tone * drop / rate;
        p2 += kTwoPi * s.tone * 1.47 * drop / rate;
        const double tone = (std::sin(p1) + 0.45 * std::sin(p2)) * std::exp(-t / s.toneDecay);
        low = (1.0 - lp) * rnd.next() + lp * low;
        // Subtracting the slower low-pass from the brightness low-pass leaves the noise band
        // between highPass and brightness.
        slow = (1.0 - hp) * low + hp * slow;
        const double noise = (low - slow) * 2.2 * std::exp(-t / s.noiseDecay);
        // body crossfades tone against noise, and a 0.5 ms ramp softens the onset.
        out[i] = v * std::min(1.0, t / 0.0005) * (s.body * tone + (1.0 - s.body) * noise);
    }
    fadeTail(out, rate);
    return out;
}

Mono clap(double rate, double v, double tone, std::uint64_t seed) {
    Noise rnd(seed);
    Mono out(lengthOf(rate, 0.5));
    Svf f;
    f.set(rate, tone, 0.35);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        double env = 0.0;
        // Three 4 ms bursts 11 and 12 ms apart, then a longer tail from 31 ms at 0.8 with a 70 ms
        // time constant. Taking the maximum means overlapping bursts do not add up.
        for (double start : {0.0, 0.011, 0.023}) {
            if (t >= start) env = std::max(env, std::exp(-(t - start) / 0.004));
        }
        if (t >= 0.031) env = std::max(env, 0.8 * std::exp(-(t - 0.031) / 0.07));
        out[i] = v * 1.6 * f.run(rnd.next(), Filter::bandPass) * env * std::min(1.0, t / 0.0003);
    }
    fadeTail(out, rate);
    return out;
}

Mono hat(double rate, const HatSound& s, double v, std::uint64_t seed) {
    static constexpr double kCluster[6] = {205.3, 304.4, 369.6, 522.7, 540.0, 800.0};
    Noise rnd(seed);
    Mono out(lengthOf(rate, s.decay * 7.0 + 0.004));
    std::array<double, 6> phase{};
    // Random start phases make repeated hits differ.
    for (double& p : phase) p = rnd.unit();
    Svf f1, f2;
    f1.set(rate, s.cutoff, 0.25);
    f2.set(rate, s.cutoff * 1.2, 0.1);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        double metal = 0.0;
        for (std::size_t k = 0; k < 6; ++k) {
            phase[k] = fraction(phase[k] + kCluster[k] * 1.7 * s.pitch / rate);
            metal += phase[k] < 0.5 ? 1.0 : -1.0;
        }
        // metal crossfades the six square waves, averaged, against white noise.
        const double x = s.metal * metal / 6.0 + (1.0 - s.metal) * rnd.next();
        // Two high-passes in series, at the cutoff and 1.2 times it, for a steeper slope.
        const double y = f2.run(f1.run(x, Filter::highPass), Filter::highPass);
        out[i] = v * 1.8 * y * std::exp(-t / s.decay) * std::min(1.0, t / 0.0003);
    }
    fadeTail(out, rate);
    return out;
}

Mono tom(double rate, const TomSound& s, double v, std::uint64_t seed) {
    Noise rnd(seed);
    Mono out(lengthOf(rate, s.decay * 7.0));
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        // Unlike the kick, the pitch drop has a fixed 40 ms time constant.
        phase += kTwoPi * (s.tune + s.drop * std::exp(-t / 0.04)) / rate;
        const double body = std::sin(phase) * std::exp(-t / s.decay);
        const double noise = s.noise * rnd.next() * std::exp(-t / 0.008);
        out[i] = v * std::min(1.0, t / 0.0008) * (body + noise);
    }
    fadeTail(out, rate);
    return out;
}

Mono click(double rate, const ClickSound& s, double v, std::uint64_t seed) {
    Noise rnd(seed);
    Mono out(lengthOf(rate, s.decay * 7.0 + 0.002));
    Svf f;
    f.set(rate, s.tune, 0.6);
    double p1 = 0.0, p2 = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        p1 = fraction(p1 + s.tune / rate);
        double tone = std::sin(kTwoPi * p1);
        if (s.second > 0.0) {
            p2 = fraction(p2 + s.tune * s.second / rate);
            // The two sines are summed and shaped with tanh, then scaled back by 0.7.
            tone = std::tanh(1.8 * (tone + std::sin(kTwoPi * p2))) * 0.7;
        }
        const double noise = s.noise * f.run(rnd.next(), Filter::bandPass) * std::exp(-t / 0.004);
        out[i] = v * std::min(1.0, t / 0.0003) * (tone * std::exp(-t / s.decay) + noise);
    }
    fadeTail(out, rate);
    return out;
}

Mono shaker(double rate, const ShakerSound& s, double v, std::uint64_t seed) {
    static constexpr double kJingles[4] = {5210.0, 6730.0, 8120.0, 9870.0};
    Noise rnd(seed);
    // When there are jingles the length follows their 2.5 times longer decay.
    Mono out(lengthOf(rate, s.attack + std::max(s.decay, s.jingle > 0 ? s.decay * 2.5 : 0.0) * 7.0));
    Svf f;
    f.set(rate, s.band, 0.3);
    std::array<double, 4> phase{};
    for (double& p : phase) p = rnd.unit();
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        const double env = t < s.attack ? t / s.attack : std::exp(-(t - s.attack) / s.decay);
        double y = f.run(rnd.next(), Filter::bandPass) * env;
        if (s.jingle > 0.0) {
            double j = 0.0;
            for (std::size_t k = 0; k < 4; ++k) {
                phase[k] = fraction(phase[k] + kJingles[k] / rate);
                j += std::sin(kTwoPi * phase[k]);
            }
            // The jingles rise over 2 ms and decay 2.5 times slower than the noise.
            y += s.jingle * 0.25 * j * (t < 0.002 ? t / 0.002 : std::exp(-(t - 0.002) / (s.decay * 2.5)));
        }
        out[i] = v * 1.5 * y;
    }
    fadeTail(out, rate);
    return out;
}

Mono brush(double rate, double length, double v, std::uint64_t seed) {
    Noise rnd(seed);
    Mono out(lengthOf(rate, length));
    const double lp = onePole(rate, 5000.0);
    double low = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = double(i) / double(out.size());
        low = (1.0 - lp) * rnd.next() + lp * low;
        // sin² starts and ends at zero across the stroke, so no tail fade is needed, and the
        // exponential term puts more weight early. The envelope runs over the buffer's length, so
        // the stroke lasts exactly that length.
        const double env = std::pow(std::sin(kPi * x), 2.0) * (0.6 + 0.4 * std::exp(-x * 4.0));
        out[i] = v * 1.4 * low * env;
    }
    return out;
}

// --- Pitched voices ------------------------------------------------------------------------

Stereo synthNote(double rate, const SynthSound& s, double hz, double gate, double v, std::uint64_t seed) {
    Noise rnd(seed);
    const Envelope env{s.attack, s.decay, s.sustain, s.release, gate};
    Stereo out(lengthOf(rate, env.length()));
    // A unison of 0 or less plays one voice.
    const int voices = std::max(1, s.unison);
    const std::size_t count = std::size_t(voices);
    std::vector<double> phase(count), ratio(count), left(count), right(count);
    for (int u = 0; u < voices; ++u) {
        const double spread = voices > 1 ? double(u) / double(voices - 1) * 2.0 - 1.0 : 0.0;
        phase[std::size_t(u)] = voices > 1 ? rnd.unit() : 0.0;
        // Voices spread evenly from -1 to 1, so the outer ones sit detune/2 cents either side; for
        // example, detune 20 gives ±10 cents. Random start phases are used only with more than one
        // voice.
        ratio[std::size_t(u)] = std::pow(2.0, spread * s.detune / 2400.0);
        // Each voice's pan gains are scaled by 1/√voices, so the unison stack keeps a similar
        // level as voices are added.
        left[std::size_t(u)] = panLeft(spread * s.spread) / std::sqrt(double(voices));
        right[std::size_t(u)] = panRight(spread * s.spread) / std::sqrt(double(voices));
    }
    Svf fl[2], fr[2];
    double subPhase = 0.0;
    // With keyTrack 1 the cutoff doubles with each octave above middle C and halves with each
    // octave below.
    const double track = std::pow(hz / 261.63, s.keyTrack);
    const double norm = s.drive > 0.0 ? std::tanh(1.0 + s.drive) : 1.0;
    for (std::size_t i = 0; i < out.frames(); ++i) {
        const double t = double(i) / rate;
        // Vibrato depth is in cents and fades in over the first 0.3 s.
        const double vib = s.vibrato > 0.0
                               ? std::pow(2.0, s.vibrato * std::min(1.0, t / 0.3) * std::sin(kTwoPi * s.vibratoRate * t) / 1200.0)
                               : 1.0;
        double l = 0.0, r = 0.0;
        for (std::size_t u = 0; u < std::size_t(voices); ++u) {
            // The increment is capped at 0.45 of a cycle per sample, so the blep regions on either
            // side of a jump stay apart.
            const double dt = std::min(0.45, hz * ratio[u] * vib / rate);
            phase[u] = fraction(phase[u] + dt);
            const double o = oscillator(s.wave, phase[u], dt, s.pulseWidth);
            l += o * left[u];
            r += o * right[u];
        }
        if (s.sub > 0.0) {
            subPhase = fraction(subPhase + 0.5 * hz / rate);
            const double o = s.sub * std::sin(kTwoPi * subPhase);
            l += o;
            r += o;
        }
        // At t = 0 the cutoff sits envelope octaves above its base, and it falls back with time
        // constant filterDecay.
        const double cutoff = s.cutoff * track * std::pow(2.0, s.envelope * std::exp(-t / s.filterDecay));
        // Coefficients are set again on each sample to follow the sweep. The second stage has no
        // resonance and runs only when steep is set.
        for (int k = 0; k < 2; ++k) {
            fl[k].set(rate, cutoff, k == 0 ? s.resonance : 0.0);
            fr[k].set(rate, cutoff, k == 0 ? s.resonance : 0.0);
        }
        l = fl[0].run(l, Filter::lowPass);
        r = fr[0].run(r, Filter::lowPass);
        if (s.steep) {
            l = fl[1].run(l, Filter::lowPass);
            r = fr[1].run(r, Filter::lowPass);
        }
        if (s.drive > 0.0) {
            l = std::tanh((1.0 + s.drive) * l) / norm;
            r = std::tanh((1.0 + s.drive) * r) / norm;
        }
        const double a = v * env.at(t);
        out.left[i] = a * l;
        out.right[i] = a * r;
    }
    fadeTail(out, rate);
    return out;
}

Stereo fmNote(double rate, const FmSound& s, double hz, double gate, double v) {
    const Envelope env{s.attack, s.decay, s.sustain, s.release, gate};
    Stereo out(lengthOf(rate, env.length()));
    for (int ch = 0; ch < 2; ++ch) {
        // The channels are detuned detune/2 cents down and up from hz.
        const double f = hz * std::pow(2.0, (ch == 0 ? -0.5 : 0.5) * s.detune / 1200.0);
        // Sidebands reach about (index + 1) modulator frequencies above the carrier: indices
        // are held below what would fold back from above 45 % of the rate as inharmonic noise.
        auto ceiling = [&](double ratio) { return ratio > 0.0 ? std::max(0.0, (0.45 * rate - f) / (f * ratio) - 1.0) : 0.0; };
        // Example: at rate 48000, carrier 1000 Hz and ratio 2, the cap is (21600 - 1000) / 2000 -
        // 1 = 9.3. A ratio of 0 gives a cap of 0.
        const double top1 = ceiling(s.ratio), top2 = ceiling(s.ratio2);
        double pc = 0.0, pm = 0.0, pm2 = 0.0;
        auto& y = ch == 0 ? out.left : out.right;
        for (std::size_t i = 0; i < y.size(); ++i) {
            const double t = double(i) / rate;
            pc = fraction(pc + f / rate);
            pm = fraction(pm + f * s.ratio / rate);
            // The index falls from index toward indexSustain with time constant indexDecay, and is
            // then held under the cap.
            const double index = std::min(top1, s.indexSustain + (s.index - s.indexSustain) * std::exp(-t / s.indexDecay));
            double mod = index * std::sin(kTwoPi * pm);
            if (s.ratio2 > 0.0) {
                pm2 = fraction(pm2 + f * s.ratio2 / rate);
                // The second modulator's index decays toward 0 rather than to a sustain level.
                mod += std::min(top2, s.index2 * std::exp(-t / s.index2Decay)) * std::sin(kTwoPi * pm2);
            }
            y[i] = v * env.at(t) * std::sin(kTwoPi * pc + mod);
        }
    }
    fadeTail(out, rate);
    return out;
}

Stereo pluckNote(double rate, const PluckSound& s, double hz, double gate, double v, std::uint64_t seed) {
    Noise rnd(seed);
    // A string loop whose round trip is one period. Frequencies are floored at 20 Hz, which bounds
    // the delay line.
    const double period = rate / std::max(hz, 20.0);
    // The integer part of the loop, allowing 0.5 sample for the averaging filter and leaving the
    // rest to the all-pass. For example, 440 Hz at 48000 Hz gives a period of 109.09 and n = 108.
    const std::size_t n = std::size_t(std::max(2.0, std::floor(period - 0.7)));
    // In the same example frac = 109.09 - 0.5 - 108 = 0.59, so c = 0.41 / 1.59 ≈ 0.26.
    const double frac = period - 0.5 - double(n);
    const double c = (1.0 - frac) / (1.0 + frac);
    // Loop gain per period. After decay × hz periods it has multiplied to 10^-3, so the note falls
    // 60 dB in decay seconds.
    const double held = std::pow(10.0, -3.0 / (s.decay * hz));
    // The same rule after the gate, with damp seconds to fall 60 dB, floored at 5 ms.
    const double muted = std::pow(10.0, -3.0 / (std::max(s.damp, 0.005) * hz));
    Mono excite(n);
    // Noise through two low-passes: a pick, never a full-band click.
    const double lp = onePole(rate, 500.0 + 7000.0 * s.brightness * s.brightness);
    double low = 0.0, lower = 0.0;
    for (double& e : excite) {
        low = (1.0 - lp) * rnd.next() + lp * low;
        e = lower = (1.0 - lp) * low + lp * lower;
    }
    // Picking away from the bridge leaves out the harmonics with a node there.
    const std::size_t pick = std::max<std::size_t>(1, std::size_t(s.position * double(n)));
    // Runs from the end backward, so each sample subtracts an earlier value not yet changed by
    // this loop.
    for (std::size_t i = n; i-- > pick;) excite[i] -= excite[i - pick];
    Mono line(n, 0.0);
    // The output lasts past the gate long enough for the muted loop to die away.
    Stereo out(lengthOf(rate, gate + std::max(s.damp, 0.005) * 1.3));
    double lastTap = 0.0, apIn = 0.0, apOut = 0.0, dc = 0.0, dcOut = 0.0;
    std::size_t pos = 0;
    // 20 Hz one-pole used below to strip any DC from the output.
    const double dcCoef = onePole(rate, 20.0);
    for (std::size_t i = 0; i < out.frames(); ++i) {
        const double t = double(i) / rate;
        const double tap = line[pos];
        const double avg = 0.5 * (tap + lastTap);
        lastTap = tap;
        const double ap = c * avg + apIn - c * apOut;
        apIn = avg;
        apOut = ap;
        // The excitation feeds the loop during the first n frames only, which fills the line once.
        const double y = (i < n ? excite[i] : 0.0) + (t < gate ? held : muted) * ap;
        line[pos] = y;
        pos = (pos + 1) % n;
        dc = (1.0 - dcCoef) * y + dcCoef * dc;
        dcOut = y - dc;
        out.left[i] = out.right[i] = v * 1.4 * dcOut;
    }
    fadeTail(out, rate);
    return out;
}

Stereo organNote(double rate, const OrganSound& s, double hz, double gate, double v) {
    // Multipliers of hz for the nine drawbars.
    static constexpr double kFootage[9] = {0.5, 1.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0};
    const Envelope env{0.006, 1.0, 1.0, 0.04, gate};
    Stereo out(lengthOf(rate, env.length()));
    double total = 0.0;
    for (double d : s.drawbars) total += d;
    // The sum is at least 1, so a few quiet drawbars are not boosted up to full level.
    total = std::max(total, 1.0);
    std::array<double, 9> phase{};
    double percPhase = 0.0;
    for (std::size_t i = 0; i < out.frames(); ++i) {
        const double t = double(i) / rate;
        double y = 0.0;
        for (std::size_t k = 0; k < 9; ++k) {
            // A partial above 0.45 of the rate is skipped, and its phase does not advance.
            if (s.drawbars[k] <= 0.0 || hz * kFootage[k] > 0.45 * rate) continue;
            phase[k] = fraction(phase[k] + hz * kFootage[k] / rate);
            y += s.drawbars[k] / total * std::sin(kTwoPi * phase[k]);
        }
        if (s.percussion > 0.0) {
            // Percussion at three times hz, decaying with a 150 ms time constant.
            percPhase = fraction(percPhase + 3.0 * hz / rate);
            y += s.percussion * std::exp(-t / 0.15) * std::sin(kTwoPi * percPhase);
        }
        // A 2300 Hz key click that ramps down linearly to nothing over 4 ms.
        if (s.click > 0.0 && t < 0.004) y += s.click * std::sin(kTwoPi * 2300.0 * t) * (1.0 - t / 0.004);
        out.left[i] = out.right[i] = v * env.at(t) * y;
    }
    fadeTail(out, rate);
    return out;
}

// --- The bar -------------------------------------------------------------------------------

void Bar::place(Stereo& into, double frame, const Mono& sound, double gain, double pan) const {
    const std::size_t n = frames();
    // Negative frames are clamped to 0. Samples past the bar's end wrap onto its start, so a tail
    // rings into the next pass of the loop, and a sound longer than the bar overlaps itself.
    const std::size_t start = std::size_t(std::llround(std::max(0.0, frame))) % n;
    const double l = gain * panLeft(pan), r = gain * panRight(pan);
    for (std::size_t k = 0; k < sound.size(); ++k) {
        const std::size_t i = (start + k) % n;
        into.left[i] += l * sound[k];
        into.right[i] += r * sound[k];
    }
}

void Bar::place(Stereo& into, double frame, const Stereo& sound, double gain, double pan) const {
    const std::size_t n = frames();
    const std::size_t start = std::size_t(std::llround(std::max(0.0, frame))) % n;
    // Balance rather than constant-power panning, since the sound already carries its own stereo
    // image. Pan 0 keeps both gains at 1, and pan 0.5 gives left 0.5 and right 1.
    const double l = gain * std::min(1.0, 1.0 - pan), r = gain * std::min(1.0, 1.0 + pan);
    for (std::size_t k = 0; k < sound.frames(); ++k) {
        const std::size_t i = (start + k) % n;
        into.left[i] += l * sound.left[k];
        into.right[i] += r * sound.right[k];
    }
}

// --- Steady layers and effects -------------------------------------------------------------

double motionAt(const Motion& m, double position, double extraPhase) {
    // position is the place in the bar from 0 to 1. cycles sets how many times the shape repeats
    // per bar, and phase and extraPhase offset it.
    const double ph = fraction(position * double(m.cycles) + m.phase + extraPhase);
    double u = 0.0;
    switch (m.shape) {
    case Shape::sine: u = 0.5 - 0.5 * std::cos(kTwoPi * ph); break;
    case Shape::triangle: u = ph < 0.5 ? 2.0 * ph : 2.0 - 2.0 * ph; break;
    // A ramp returns within the last 4 % of its cycle rather than jumping.
    case Shape::rampUp: u = ph < 0.96 ? ph / 0.96 : (1.0 - ph) / 0.04; break;
    case Shape::rampDown: u = ph < 0.96 ? 1.0 - ph / 0.96 : 1.0 - (1.0 - ph) / 0.04; break;
    case Shape::steps: {
        const int count = std::max(1, m.stepsPerCycle);
        const double at = ph * count;
        const int step = int(at) % count;
        auto level = [&](int k) {
            // The step index is wrapped into the cycle, so level(-1) equals the last step's level
            // and the glide at a cycle start comes from the step before it.
            Noise r(mixSeed(m.seed, std::uint64_t((k % count + count) % count)));
            return r.unit();
        };
        const double within = at - std::floor(at);
        // Glide into each new level over the first tenth of its step.
        u = within < 0.1 ? level(step - 1) + (level(step) - level(step - 1)) * (0.5 - 0.5 * std::cos(kPi * within / 0.1))
                         : level(step);
        break;
    }
    case Shape::held: u = 0.0; break;
    }
    // u from 0 to 1 is mapped geometrically, so equal steps in u are equal ratios. For example,
    // low 200, high 3200 and u 0.5 give 800.
    return m.low * std::pow(m.high / m.low, u);
}

namespace {

// Two passes let the colouring filter settle into its steady state.
Mono periodicNoise(std::size_t frames, Colour colour, std::uint64_t seed) {
    // White noise has no memory, so any bar of it loops without a seam; the colouring filter
    // then runs in its steady state over the bar.
    Noise rnd(seed);
    Mono white(frames), x(frames);
    for (double& w : white) w = rnd.next();
    Colourer c{colour};
    steady(frames, 2, [&](std::size_t i, bool last) {
        const double v = c.run(white[i]);
        if (last) x[i] = v;
    });
    return x;
}

}  // namespace

Stereo noiseSweep(const Bar& bar, Colour colour, Filter filter, const Motion& cutoff, double resonance, std::uint64_t seed) {
    const std::size_t n = bar.frames();
    Stereo out(n);
    // Different seeds per channel make the two sides uncorrelated.
    out.left = periodicNoise(n, colour, mixSeed(seed, 1));
    out.right = periodicNoise(n, colour, mixSeed(seed, 2));
    sweepFilter(bar, out, filter, cutoff, resonance);
    return out;
}

Stereo resonatedNoise(const Bar& bar, const std::vector<double>& hz, double feedback, double brightness, std::uint64_t seed) {
    const std::size_t n = bar.frames();
    const double rate = bar.rate();
    Stereo in(n);
    in.left = periodicNoise(n, Colour::white, mixSeed(seed, 3));
    in.right = periodicNoise(n, Colour::white, mixSeed(seed, 4));
    Stereo out(n);
    for (int ch = 0; ch < 2; ++ch) {
        const Mono& x = ch == 0 ? in.left : in.right;
        Mono& y = ch == 0 ? out.left : out.right;
        for (double f : hz) {
            // One tuned delay loop per frequency, added into the channel. Each loop is 2 samples
            // longer than the delay so the interpolated read always has room.
            const double delay = rate / f;
            const std::size_t size = std::size_t(delay) + 2;
            Mono line(size, 0.0);
            std::size_t pos = 0;
            double damp = 0.0;
            const double a = onePole(rate, brightness);
            steady(n, 3, [&](std::size_t i, bool last) {
                // Reads delay samples behind the write position. For example, with delay 109.09
                // and size 111 it reads pos + 1.91, which wraps to the sample written 109.09
                // frames earlier.
                const double read = double(pos) + double(size) - delay;
                const std::size_t i0 = std::size_t(read) % size;
                const double w = read - std::floor(read);
                const double tap = line[i0] * (1.0 - w) + line[(i0 + 1) % size] * w;
                damp = (1.0 - a) * tap + a * damp;
                // The noise enters at 0.05, and the damped tap is fed back with gain feedback, so
                // how long the resonance rings depends on that gain.
                const double v = x[i] * 0.05 + feedback * damp;
                line[pos] = v;
                pos = (pos + 1) % size;
                if (last) y[i] += v;
            });
        }
    }
    // Removes the build-up below 40 Hz that the summed resonators leave.
    highPass(bar, out, 40.0);
    return out;
}

Stereo sustainedSaws(const Bar& bar, const std::vector<double>& hz, int voices, double detuneCents, std::uint64_t seed) {
    Noise rnd(seed);
    const std::size_t n = bar.frames();
    Stereo out(n);
    // Used to scale each oscillator by 1/√count so the layer's level grows slowly with more notes
    // or voices.
    const double count = double(hz.size()) * double(std::max(1, voices));
    for (double f : hz) {
        for (int u = 0; u < std::max(1, voices); ++u) {
            const double spread = voices > 1 ? double(u) / double(voices - 1) * 2.0 - 1.0 : 0.0;
            // A whole number of cycles per bar keeps every saw unbroken through the loop point.
            const std::uint64_t cycles =
                std::max<std::uint64_t>(1, std::uint64_t(std::llround(f * std::pow(2.0, spread * detuneCents / 2400.0) * bar.seconds())));
            // A random start phase per oscillator. The phase is worked out directly from cycles ×
            // i mod n, so it never drifts. For example, a 2 s bar turns 110.3 Hz into 221 cycles,
            // or 110.5 Hz.
            const double start = rnd.unit();
            const double dt = double(cycles) / double(n);
            const double l = panLeft(spread * 0.8) / std::sqrt(count), r = panRight(spread * 0.8) / std::sqrt(count);
            for (std::size_t i = 0; i < n; ++i) {
                // cycles × i mod n stays exact in integers, so the last frame leads straight into
                // the first.
                const double t = fraction(double((cycles * i) % n) / double(n) + start);
                const double o = oscillator(Wave::saw, t, dt, 0.5);
                out.left[i] += l * o;
                out.right[i] += r * o;
            }
        }
    }
    return out;
}

Stereo sustainedPartials(const Bar& bar, const std::vector<double>& hz, const std::vector<double>& ratios,
                         const std::vector<double>& amplitudes, double beatHz) {
    const std::size_t n = bar.frames();
    const double seconds = bar.seconds();
    Stereo out(n);
    for (double f : hz) {
        for (std::size_t k = 0; k < ratios.size() && k < amplitudes.size(); ++k) {
            const double partial = f * ratios[k];
            if (partial > 0.45 * bar.rate()) continue;
            const std::uint64_t cl = std::max<std::uint64_t>(1, std::uint64_t(std::llround(partial * seconds)));
            // The right side is offset by beatHz, rounded to whole cycles per bar, so the channels
            // beat against each other at about that rate.
            const std::uint64_t cr = std::max<std::uint64_t>(1, std::uint64_t(std::llround((partial + beatHz) * seconds)));
            for (std::size_t i = 0; i < n; ++i) {
                // Each partial starts k radians in, so the partials are not all in phase at the
                // bar start.
                out.left[i] += amplitudes[k] * std::sin(kTwoPi * double((cl * i) % n) / double(n) + double(k));
                out.right[i] += amplitudes[k] * std::sin(kTwoPi * double((cr * i) % n) / double(n) + double(k));
            }
        }
    }
    return out;
}

void sweepFilter(const Bar& bar, Stereo& x, Filter filter, const Motion& cutoff, double resonance) {
    const std::size_t n = bar.frames();
    for (int ch = 0; ch < 2; ++ch) {
        Mono& y = ch == 0 ? x.left : x.right;
        // The channel is copied before filtering, and the right channel's cutoff motion is shifted
        // by stereoPhase.
        const Mono in = y;
        Svf f;
        const double extra = ch == 0 ? 0.0 : cutoff.stereoPhase;
        steady(n, 2, [&](std::size_t i, bool last) {
            // Coefficients are refreshed every 4 samples, which follows the motion while calling
            // motionAt less often.
            if (i % 4 == 0) f.set(bar.rate(), motionAt(cutoff, double(i) / double(n), extra), resonance);
            const double v = f.run(in[i], filter);
            if (last) y[i] = v;
        });
    }
}

void formants(const Bar& bar, Stereo& x, std::string_view vowels) {
    static constexpr double kFormants[5][3] = {
        {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
    static constexpr double kGains[3] = {1.0, 0.55, 0.3};
    auto index = [](char c) {
        switch (c) {
        case 'a': return 0;
        case 'e': return 1;
        case 'i': return 2;
        case 'o': return 3;
        default: return 4;
        }
    };
    const std::size_t n = bar.frames();
    const std::size_t parts = std::max<std::size_t>(1, vowels.size());
    for (int ch = 0; ch < 2; ++ch) {
        Mono& y = ch == 0 ? x.left : x.right;
        const Mono in = y;
        Svf f[3];
        steady(n, 2, [&](std::size_t i, bool last) {
            const double at = double(i) / double(n) * double(parts);
            // The bar is split into one equal part per vowel, and any character other than a, e, i
            // or o uses the fifth row. An empty string uses 'a' throughout.
            const std::size_t part = std::min(parts - 1, std::size_t(at));
            const double within = at - double(part);
            const int from = index(vowels.empty() ? 'a' : vowels[part]);
            const int to = index(vowels.empty() ? 'a' : vowels[(part + 1) % parts]);
            // Each vowel is held for 70 % of its part, then glides geometrically toward the next
            // vowel over the rest. The last vowel glides back to the first across the loop.
            const double glide = within < 0.7 ? 0.0 : 0.5 - 0.5 * std::cos(kPi * (within - 0.7) / 0.3);
            double v = 0.0;
            for (int k = 0; k < 3; ++k) {
                if (i % 8 == 0) {
                    const double hz = kFormants[from][k] * std::pow(kFormants[to][k] / kFormants[from][k], glide);
                    // The right channel's formants sit 2 % higher, to widen the image.
                    // Coefficients are refreshed every 8 samples.
                    f[k].set(bar.rate(), hz * (ch == 0 ? 1.0 : 1.02), 0.88);
                }
                v += kGains[k] * f[k].run(in[i], Filter::bandPass);
            }
            if (last) y[i] = v;
        });
    }
}

void gate(const Bar& bar, Stereo& x, std::string_view pattern, double smoothing, double floor) {
    const std::size_t n = bar.frames();
    // An empty pattern leaves the signal unchanged.
    if (pattern.empty()) return;
    Mono target(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double at = double(i) / double(n) * double(pattern.size());
        const std::size_t step = std::min(pattern.size() - 1, std::size_t(at));
        const double within = at - double(step);
        const char c = pattern[step];
        const double open = c == 'X' ? 1.0 : c == 'x' ? 0.85 : c == 'o' ? 0.45 : floor;
        // Each step is open for its first 70 %, at 1, 0.85 or 0.45 for 'X', 'x' or 'o', and sits
        // at floor otherwise. Any other character stays at floor.
        target[i] = within < 0.7 ? open : floor;
    }
    Mono gain(n);
    // A cutoff of 1/(2π·smoothing) gives a coefficient of exp(-1/(smoothing·rate)), so smoothing
    // is the time constant in seconds.
    const double a = onePole(bar.rate(), 1.0 / (kTwoPi * smoothing));
    double g = 0.0;
    steady(n, 2, [&](std::size_t i, bool last) {
        g = (1.0 - a) * target[i] + a * g;
        if (last) gain[i] = g;
    });
    for (std::size_t i = 0; i < n; ++i) {
        x.left[i] *= gain[i];
        x.right[i] *= gain[i];
    }
}

void pump(const Bar& bar, Stereo& x, std::string_view hits, double depth, double recovery) {
    const std::size_t n = bar.frames();
    Mono gain(n, 1.0);
    for (std::size_t s = 0; s < hits.size(); ++s) {
        if (hits[s] == '.' || hits[s] == '-') continue;
        // The pattern is stretched over the bar, and each character other than '.' or '-' starts a
        // dip at its share of it.
        const std::size_t start = std::size_t(double(s) * double(n) / double(hits.size()));
        for (std::size_t k = 0; k < n; ++k) {
            const double t = double(k) / bar.rate();
            // For example, depth 0.6 takes the gain down to about 0.4 at 5 ms, and it climbs back
            // with time constant recovery.
            const double dip = depth * std::exp(-t / recovery) * std::min(1.0, t / 0.005);
            // The dip ramps in over 5 ms from wherever the previous hit's recovery has got to.
            const std::size_t i = (start + k) % n;
            gain[i] = std::min(gain[i], 1.0 - dip);
            // Stops after eight recovery time constants, when the dip is below 0.04 % of depth.
            // The index wraps, so a late hit's dip carries into the bar's start.
            if (t > recovery * 8.0) break;
        }
    }
    for (std::size_t i = 0; i < n; ++i) {
        x.left[i] *= gain[i];
        x.right[i] *= gain[i];
    }
}

void tremolo(const Bar& bar, Stereo& x, int cycles, double depth, double stereoPhase) {
    const std::size_t n = bar.frames();
    for (std::size_t i = 0; i < n; ++i) {
        // A whole number of cycles per bar keeps the loop seamless. The gain swings between 1 and
        // 1 - depth, and stereoPhase shifts the right channel by that part of a cycle.
        const double p = double(i) / double(n) * double(cycles);
        x.left[i] *= 1.0 - depth * (0.5 - 0.5 * std::cos(kTwoPi * p));
        x.right[i] *= 1.0 - depth * (0.5 - 0.5 * std::cos(kTwoPi * (p + stereoPhase)));
    }
}

void saturate(Stereo& x, double drive) {
    // Dividing by tanh(drive) keeps ±1 at ±1 after saturation.
    const double norm = std::tanh(drive);
    for (auto* ch : {&x.left, &x.right}) {
        for (double& v : *ch) v = std::tanh(drive * v) / norm;
    }
}

namespace {

// One-pole low-pass at `hz`, run round the bar until it has settled; keeps the low part, or
// what lies above it.
void onePoleSplit(const Bar& bar, Stereo& x, double hz, bool keepHigh) {
    const double a = onePole(bar.rate(), hz);
    for (auto* ch : {&x.left, &x.right}) {
        // The channel is copied first, so the high part can subtract the low-pass from the
        // original input.
        const Mono in = *ch;
        double low = 0.0;
        steady(bar.frames(), 2, [&](std::size_t i, bool last) {
            low = (1.0 - a) * in[i] + a * low;
            if (last) (*ch)[i] = keepHigh ? in[i] - low : low;
        });
    }
}

}  // namespace

void highPass(const Bar& bar, Stereo& x, double hz) { onePoleSplit(bar, x, hz, true); }

void lowPass(const Bar& bar, Stereo& x, double hz) { onePoleSplit(bar, x, hz, false); }

void echo(const Bar& bar, Stereo& x, double seconds, double feedback, double mix, bool pingPong, double damping) {
    const std::size_t n = bar.frames();
    // The delay in whole frames, at least one. The lines are exactly this long, so reading before
    // writing at pos returns the value written d frames earlier.
    const std::size_t d = std::max<std::size_t>(1, std::size_t(std::llround(seconds * bar.rate())));
    // Enough passes for the repeats to fade 80 dB.
    const double repeats = std::log(1e-4) / std::log(std::clamp(feedback, 0.01, 0.95));
    // For example, feedback 0.35 needs ln(1e-4)/ln(0.35) ≈ 8.8 repeats. With d = 18000 and n =
    // 96000 that is ceil(1.64) + 1 = 3 passes, and passes are held between 2 and 12.
    const int passes = std::clamp(int(std::ceil(repeats * double(d) / double(n))) + 1, 2, 12);
    Mono lineL(d, 0.0), lineR(d, 0.0);
    Stereo wet(n);
    const double a = onePole(bar.rate(), damping);
    double dl = 0.0, dr = 0.0;
    std::size_t pos = 0;
    steady(n, passes, [&](std::size_t i, bool last) {
        const double outL = lineL[pos], outR = lineR[pos];
        dl = (1.0 - a) * outL + a * dl;
        dr = (1.0 - a) * outR + a * dr;
        // In ping-pong mode the summed input enters the left line only, and each line is fed by
        // the other side's damped output, so the repeats alternate sides.
        if (pingPong) {
            lineL[pos] = 0.5 * (x.left[i] + x.right[i]) + feedback * dr;
            lineR[pos] = feedback * dl;
        } else {
            lineL[pos] = x.left[i] + feedback * dl;
            lineR[pos] = x.right[i] + feedback * dr;
        }
        pos = (pos + 1) % d;
        // The dry signal stays out of wet, and wet is added to x at mix. With mix 1, as
        // Song::finish uses it, x ends up as dry plus wet.
        if (last) {
            wet.left[i] = outL;
            wet.right[i] = outR;
        }
    });
    x.add(wet, mix);
}

void reverb(const Bar& bar, Stereo& x, double size, double damping, double mix) {
    static constexpr int kCombs[4] = {1116, 1188, 1277, 1356};
    static constexpr int kAllPasses[2] = {556, 441};
    const std::size_t n = bar.frames();
    // Delay lengths follow the rate and grow by 0.6 to 1.1 times with size, and feedback ranges
    // from 0.7 to 0.95.
    const double scale = bar.rate() / 44100.0 * (0.6 + 0.5 * size);
    const double feedback = 0.7 + 0.25 * std::clamp(size, 0.0, 1.0);
    Stereo wet(n);
    for (int ch = 0; ch < 2; ++ch) {
        std::vector<Mono> combs, passes;
        std::vector<std::size_t> cpos(4, 0), apos(2, 0);
        std::vector<double> low(4, 0.0);
        // The right channel's delays are each 23 samples longer, so the two channels decay
        // differently and widen the image.
        for (int c : kCombs) combs.emplace_back(std::size_t(double(c + ch * 23) * scale), 0.0);
        for (int p : kAllPasses) passes.emplace_back(std::size_t(double(p + ch * 23) * scale), 0.0);
        Mono& y = ch == 0 ? wet.left : wet.right;
        steady(n, 4, [&](std::size_t i, bool last) {
            // Both channels feed both reverbs as mono, scaled down to 0.03.
            const double in = 0.03 * (x.left[i] + x.right[i]);
            double sum = 0.0;
            for (std::size_t c = 0; c < 4; ++c) {
                const double out = combs[c][cpos[c]];
                // damping is the one-pole coefficient inside each comb's loop, so 0 leaves the
                // repeats undamped.
                low[c] = out * (1.0 - damping) + low[c] * damping;
                combs[c][cpos[c]] = in + feedback * low[c];
                cpos[c] = (cpos[c] + 1) % combs[c].size();
                sum += out;
            }
            // Two all-pass stages in series spread the comb output without colouring its level.
            for (std::size_t p = 0; p < 2; ++p) {
                const double buffered = passes[p][apos[p]];
                passes[p][apos[p]] = sum + 0.5 * buffered;
                sum = buffered - sum;
                apos[p] = (apos[p] + 1) % passes[p].size();
            }
            if (last) y[i] = sum;
        });
    }
    x.add(wet, mix);
}

Stereo crackle(const Bar& bar, double density, std::uint64_t seed) {
    Noise rnd(seed);
    Stereo out(bar.frames());
    // density is in clicks per second, truncated to a whole count.
    const std::size_t clicks = std::size_t(density * bar.seconds());
    for (std::size_t c = 0; c < clicks; ++c) {
        const double at = rnd.unit() * double(bar.frames());
        Mono pop(lengthOf(bar.rate(), 0.0015));
        // The cube pushes most pops toward the small end of 0.2 to 1.
        const double size = 0.2 + 0.8 * std::pow(rnd.unit(), 3.0);
        for (std::size_t i = 0; i < pop.size(); ++i) pop[i] = size * rnd.next() * std::exp(-double(i) / (bar.rate() * 0.0003));
        // Each pop lasts 1.5 ms, decays with a 0.3 ms time constant, and lands at a random point,
        // wrapping like any placed sound.
        bar.place(out, at, pop, 1.0, rnd.next() * 0.6);
    }
    // A held motion keeps the hiss band fixed all bar, and the hiss is mixed in at 0.02 under the
    // pops.
    Stereo hiss = noiseSweep(bar, Colour::pink, Filter::bandPass, Motion{Shape::held, 1, 3000.0, 3000.0}, 0.1, mixSeed(seed, 7));
    out.add(hiss, 0.02);
    return out;
}

}  // namespace loopgen
