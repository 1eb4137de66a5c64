// The loop generator's synthesis: drum and instrument voices, noise textures and effects,
// written into a periodic stereo bar. Everything that sounds past the bar's end wraps round
// to its start, and every sustained or filtered layer is taken in its steady state over the
// bar, so the bar played over and over is one unbroken performance: its end joins its start
// without a click. All randomness comes from seeded generators, so a recipe always makes the
// same samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace loopgen {

constexpr double kPi = 3.14159265358979323846;

// xorshift64*: uniform in [-1, 1).
struct Noise {
    std::uint64_t state;
    explicit Noise(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    double next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return double((state * 0x2545F4914F6CDD1Dull) >> 11) / double(1ull << 52) - 1.0;
    }
    double unit() { return 0.5 * (next() + 1.0); }  // [0, 1)
};

struct Stereo {
    std::vector<double> left, right;
    Stereo() = default;
    explicit Stereo(std::size_t frames) : left(frames, 0.0), right(frames, 0.0) {}
    std::size_t frames() const { return left.size(); }
    void add(const Stereo& other, double gain);
};

// A sound of one channel, placed in the stereo bar with a pan.
using Mono = std::vector<double>;

double midiToHz(double note);

// --- Drum voices (mono, one hit at velocity `v`). -----------------------------------------
struct KickSound {
    double tune = 50.0;       // Hz the body settles at
    double drop = 120.0;      // Hz added at the start, falling away
    double dropTime = 0.03;   // seconds for the fall
    double decay = 0.25;      // seconds (1/e)
    double click = 0.3;
    double drive = 1.0;       // > 1 saturates (808 style)
};
struct SnareSound {
    double tone = 190.0;
    double toneDecay = 0.05;
    double noiseDecay = 0.12;
    double brightness = 5000.0;  // low-pass of the noise
    double body = 0.5;            // tone against noise
    double highPass = 600.0;
};
struct HatSound {
    double decay = 0.04;
    double cutoff = 7000.0;   // high-pass of the noise
    double metal = 0.5;       // square-wave cluster against noise
    double pitch = 1.0;       // scales the cluster
};
struct TomSound {
    double tune = 120.0;
    double drop = 40.0;
    double decay = 0.2;
    double noise = 0.1;
};
struct ClickSound {           // clave, woodblock, rim, cowbell: a short pitched knock
    double tune = 2500.0;
    double decay = 0.03;
    double second = 0.0;      // a second partial at this ratio (cowbell), 0 for none
    double noise = 0.1;
};
struct ShakerSound {
    double attack = 0.01;
    double decay = 0.06;
    double band = 7000.0;
    double jingle = 0.0;      // tambourine jingles
};

Mono kick(double rate, const KickSound& s, double v, std::uint64_t seed);
Mono snare(double rate, const SnareSound& s, double v, std::uint64_t seed);
Mono clap(double rate, double v, double tone, std::uint64_t seed);
Mono hat(double rate, const HatSound& s, double v, std::uint64_t seed);
Mono tom(double rate, const TomSound& s, double v, std::uint64_t seed);
Mono click(double rate, const ClickSound& s, double v, std::uint64_t seed);
Mono shaker(double rate, const ShakerSound& s, double v, std::uint64_t seed);
Mono brush(double rate, double length, double v, std::uint64_t seed);

// --- Pitched voices (stereo notes). `gate` is how long the key is held, in seconds. --------
enum class Wave { saw, square, pulse, triangle, sine };
struct SynthSound {
    Wave wave = Wave::saw;
    double pulseWidth = 0.5;
    int unison = 1;
    double detune = 0.0;       // cents between the outermost unison voices
    double spread = 0.0;       // 0 mono, 1 unison voices hard left and right
    double sub = 0.0;          // sine an octave below
    double cutoff = 2000.0;    // Hz
    double keyTrack = 0.0;     // 1: the cutoff follows the note
    double envelope = 0.0;     // octaves the filter envelope opens
    double filterDecay = 0.2;
    double resonance = 0.2;    // 0 to 1
    bool steep = true;         // 24 dB rather than 12 dB per octave
    double attack = 0.005, decay = 0.2, sustain = 0.7, release = 0.1;
    double drive = 0.0;
    double vibrato = 0.0;      // cents
    double vibratoRate = 5.0;
};
struct FmSound {
    double ratio = 1.0;        // modulator to carrier
    double index = 2.0;
    double indexDecay = 0.5;   // seconds (1/e) toward `indexSustain`
    double indexSustain = 0.3;
    double ratio2 = 0.0;       // a second modulator (EP tine, bell), 0 for none
    double index2 = 0.0;
    double index2Decay = 0.05;
    double attack = 0.002, decay = 1.0, sustain = 0.0, release = 0.2;
    double detune = 0.0;       // cents between left and right
};
struct PluckSound {            // a plucked string (Karplus-Strong)
    double brightness = 0.6;   // 0 dull to 1 bright pick
    double decay = 2.0;        // seconds to -60 dB while held
    double damp = 0.08;        // seconds to -60 dB once released (muted)
    double position = 0.2;     // pick position along the string
};
struct OrganSound {
    double drawbars[9] = {0, 0, 8, 8, 6, 0, 0, 0, 0};  // 16', 5 1/3', 8', 4', 2 2/3', 2', 1 3/5', 1 1/3', 1'
    double click = 0.2;
    double percussion = 0.0;   // second-harmonic percussion
};

Stereo synthNote(double rate, const SynthSound& s, double hz, double gate, double v, std::uint64_t seed);
Stereo fmNote(double rate, const FmSound& s, double hz, double gate, double v);
Stereo pluckNote(double rate, const PluckSound& s, double hz, double gate, double v, std::uint64_t seed);
Stereo organNote(double rate, const OrganSound& s, double hz, double gate, double v);

// --- The bar. ------------------------------------------------------------------------------
class Bar {
public:
    Bar(double rate, std::size_t frames) : rate_(rate), mix_(frames) {}
    double rate() const { return rate_; }
    std::size_t frames() const { return mix_.frames(); }
    double seconds() const { return double(frames()) / rate_; }
    Stereo& mix() { return mix_; }
    Stereo blank() const { return Stereo(frames()); }

    // Adds `sound` at `frame` into `into`, wrapping past the end: `pan` -1 left to 1 right.
    void place(Stereo& into, double frame, const Mono& sound, double gain, double pan) const;
    void place(Stereo& into, double frame, const Stereo& sound, double gain, double pan = 0.0) const;

private:
    double rate_;
    Stereo mix_;
};

// --- Steady-state layers and effects on a periodic stereo signal. -----------------------
// A filter's cutoff over the bar: its shape, how many cycles per bar, and its range.
enum class Shape { sine, triangle, rampUp, rampDown, steps, held };
struct Motion {
    Shape shape = Shape::sine;
    int cycles = 1;            // per bar
    double low = 300.0, high = 3000.0;
    double phase = 0.0;        // of the left channel, in cycles; the right adds `stereoPhase`
    double stereoPhase = 0.0;
    int stepsPerCycle = 8;     // for `steps`: random levels held per step
    std::uint64_t seed = 1;
};
double motionAt(const Motion& m, double position, double extraPhase);  // position in [0, 1) of the bar

enum class Filter { lowPass, bandPass, highPass, notch };
enum class Colour { white, pink, brown };
// Noise of `colour` through a swept resonant filter, steady over the bar.
Stereo noiseSweep(const Bar& bar, Colour colour, Filter filter, const Motion& cutoff, double resonance, std::uint64_t seed);
// Noise through a bank of tuned resonators (pitched wind).
Stereo resonatedNoise(const Bar& bar, const std::vector<double>& hz, double feedback, double brightness, std::uint64_t seed);
// Sustained tones: every partial is rounded to a whole number of cycles per bar, so the tone
// runs through the loop point unbroken. A few detuned saws per note (a pad), or sines with
// given partial amplitudes.
Stereo sustainedSaws(const Bar& bar, const std::vector<double>& hz, int voices, double detuneCents, std::uint64_t seed);
Stereo sustainedPartials(const Bar& bar, const std::vector<double>& hz, const std::vector<double>& ratios,
                         const std::vector<double>& amplitudes, double beatHz);

// Filters a periodic signal with a swept state-variable filter, in its steady state.
void sweepFilter(const Bar& bar, Stereo& x, Filter filter, const Motion& cutoff, double resonance);
// Vowel formants (a, e, i, o, u as 0..4) moving over the bar through `vowels`, one per part of the bar.
void formants(const Bar& bar, Stereo& x, std::string_view vowels);
// A gate opens on each step of `pattern` ('X' fully, 'x' nearly, 'o' half, '.' down to
// `floor`) for the first 70 % of the step; `smoothing` seconds round its edges.
void gate(const Bar& bar, Stereo& x, std::string_view pattern, double smoothing, double floor);
// A pump ducks the level on every hit of `hits` (one character per step of the bar, '.' none)
// by `depth`, recovering with the time constant `recovery`.
void pump(const Bar& bar, Stereo& x, std::string_view hits, double depth, double recovery);
void tremolo(const Bar& bar, Stereo& x, int cycles, double depth, double stereoPhase);
void saturate(Stereo& x, double drive);
void highPass(const Bar& bar, Stereo& x, double hz);
void lowPass(const Bar& bar, Stereo& x, double hz);
// A feedback delay (ping-pong when `pingPong`), in its steady state; wet added to `x`.
void echo(const Bar& bar, Stereo& x, double seconds, double feedback, double mix, bool pingPong, double damping);
// A small room or hall (parallel combs and all-passes), in its steady state; wet added to `x`.
void reverb(const Bar& bar, Stereo& x, double size, double damping, double mix);
// Vinyl crackle: sparse clicks and a faint hiss.
Stereo crackle(const Bar& bar, double density, std::uint64_t seed);

}  // namespace loopgen
