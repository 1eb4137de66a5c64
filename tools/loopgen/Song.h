// A one-bar arrangement on top of the synthesis: the bar's meter, swing and key, a chord
// progression, and parts written as step patterns (one character per step; a pattern
// shorter than the bar repeats). The recipes of the 80 loops are written with it.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "Synth.h"

namespace loopgen {

enum class Mode { major, minor, dorian, mixolydian, phrygian, lydian, harmonicMinor };

// A drum voice: one hit at velocity v. A pitched voice: one note of `gate` seconds.
using DrumVoice = std::function<Mono(double rate, double v, std::uint64_t seed)>;
using Voice = std::function<Stereo(double rate, double hz, double gate, double v, std::uint64_t seed)>;

DrumVoice voice(const KickSound& s);
DrumVoice voice(const SnareSound& s);
DrumVoice voice(const HatSound& s);
DrumVoice voice(const TomSound& s);
DrumVoice voice(const ClickSound& s);
DrumVoice voice(const ShakerSound& s);
DrumVoice clapVoice(double tone);
DrumVoice brushVoice(double seconds);
Voice voice(const SynthSound& s);
Voice voice(const FmSound& s);
Voice voice(const PluckSound& s);
Voice voice(const OrganSound& s);

// How a line's characters name its notes.
//  bass:   '1'..'9' scale steps above the current chord's root ('1' root, '3' third, '5' fifth,
//          '8' octave), in the octave from `low` upward; 'a'..'i' an octave lower, 'A'..'I' higher.
//  melody: '1'..'9' scale degrees of the key ('1' the tonic), same octave letters.
//  arp:    '0'..'9', 'A'..'F' the n-th note of the current chord stacked upward from `low`.
// Everywhere '-' holds the note before (also across the loop point) and '.' rests.
enum class Line { bass, melody, arp };

class Song {
public:
    // Where the echo and the reverb of the sends sit.
    struct Space {
        double roomSize = 0.5, roomDamping = 0.4;
        double echoSteps = 3.0, echoFeedback = 0.35, echoDamping = 4000.0;
        bool pingPong = true;
    };

    Song(Bar& bar, int beats, int sub, double swing, int root, Mode mode, std::uint64_t seed);

    const Bar& bar() const { return bar_; }
    double rate() const { return bar_.rate(); }
    int steps() const { return steps_; }
    double stepSeconds() const { return bar_.seconds() / double(steps_); }
    double beatSeconds() const { return bar_.seconds() / double(beats_); }
    // The frame where `step` starts, swing included.
    double frameOf(double step) const;
    // The key: MIDI note of scale degree `degree` (0 the tonic, 7 its octave), counted from
    // the tonic in the octave from `low` upward.
    int degreeNote(int degree, int low) const;
    Space& space() { return space_; }

    // "1:8 6/7:8": degree (1..7), an optional '/' and type ('7' seventh, '9' ninth, 's' sus4,
    // '2' sus2, 'p' power, 'a' add9, '6' sixth), and the number of steps it lasts.
    void progression(std::string_view text);

    Stereo part() const { return bar_.blank(); }
    // Drum hits: 'X' accent, 'x' normal, 'o' ghost, 'r' a two-stroke roll, 'f' a flam.
    void hits(Stereo& into, std::string_view pattern, const DrumVoice& v, double gain, double pan = 0.0,
              double nudge = 0.0);
    // A line of single notes; `legato` is the part of each note's length it is held.
    void notes(Stereo& into, std::string_view pattern, Line line, int low, const Voice& v, double gain,
               double pan = 0.0, double legato = 0.9);
    // The current chord on every hit: 'x'/'X' struck together, 'd' strummed down, 'u' up,
    // 'm' muted (short), '-' held, '.' silent. `low` is the lowest note of a stacked voicing,
    // or with `close` the centre of a close voicing of `voices` notes.
    void chords(Stereo& into, std::string_view pattern, int low, int voices, const Voice& v, double gain,
                bool close = false, double legato = 0.95, double strum = 0.012);
    // The frequencies of the chord at `step`, voiced as `chords` voices it (for sustained layers).
    std::vector<double> chordHz(int step, int low, int voices, bool close) const;

    // Mixes a finished part in, with sends to the shared echo and reverb.
    void add(const Stereo& part, double gain, double echo = 0.0, double room = 0.0);
    // The sends' returns, a DC filter, and the level: peaks under -4 dBFS and a loudness near
    // the other loops'. Returns the finished bar.
    Stereo finish();

private:
    struct Chord {
        int degree = 0;
        std::vector<int> steps;  // scale steps above the chord's root
        int from = 0, length = 0;
    };
    const Chord& chordAt(int step) const;
    int scaleSemitones(int steps) const;
    // `pitch`'s pitch class in the octave from `low` upward.
    static int placed(int pitch, int low);
    std::vector<int> stacked(const Chord& c, int low, int count) const;
    std::vector<int> close(const Chord& c, int centre, int count) const;
    // Length in steps from `step` to the next character that is not '-', round the bar.
    int heldSteps(std::string_view pattern, int step) const;
    char at(std::string_view pattern, int step) const { return pattern[std::size_t(step) % pattern.size()]; }
    std::uint64_t seedFor(int step, int salt) const;

    Bar& bar_;
    int beats_, sub_, steps_;
    double swing_;
    int root_;
    Mode mode_;
    std::uint64_t seed_;
    int calls_ = 0;
    std::vector<Chord> chords_;
    Stereo echoBus_, roomBus_;
    Space space_;
};

// The recipe of loop `number` (1..80; other numbers reuse them in turn) rendered into a bar.
// Without `seconds` the bar lasts one bar at the recipe's own tempo; with it, the bar is
// played at the tempo that fills `seconds`.
Stereo renderLoop(int number, double rate, double seconds);
// The loop's name and its natural length in seconds (one bar at its tempo).
const char* loopName(int number);
double loopSeconds(int number);

}  // namespace loopgen
