/*
 * Turns text patterns into one bar of music over a shared Bar. Step indexes become frame positions
 * through frameOf, which applies swing. Pattern characters become velocities, scale notes or chord
 * voicings, worked out from the key and the parsed progression. Each event is rendered by a voice
 * callback and written into a part buffer with Bar::place, which wraps past the bar's end.
 * Finished parts go through add into the bar's mix and the echo and room sends, and finish then
 * renders the send returns, filters the result and sets its level. Each hits, notes or chords call
 * bumps a counter that seedFor mixes into every seed.
 */
#include "Song.h"

#include <algorithm>
#include <cmath>

namespace loopgen {

namespace {

// Each row holds the semitone offsets of the seven scale degrees above the tonic. A row is picked
// by int(Mode), so the row order must follow the order of the Mode enum.
constexpr int kModes[7][7] = {
    {0, 2, 4, 5, 7, 9, 11},  // major
    {0, 2, 3, 5, 7, 8, 10},  // minor
    {0, 2, 3, 5, 7, 9, 10},  // dorian
    {0, 2, 4, 5, 7, 9, 10},  // mixolydian
    {0, 1, 3, 5, 7, 8, 10},  // phrygian
    {0, 2, 4, 6, 7, 9, 11},  // lydian
    {0, 2, 3, 5, 7, 8, 11},  // harmonic minor
};

// Velocity for a drum character. For 'r' and 'f' this is only the base that hits scales further,
// and any other character, such as 'x', gets 0.78.
double velocity(char c) {
    switch (c) {
    case 'X': return 1.0;
    case 'o': return 0.38;
    case 'r':
    case 'f': return 0.8;
    default: return 0.78;
    }
}

// Mean square over both channels together. Dividing by at least one frame makes an empty buffer
// return 0 rather than dividing by zero.
double rms(const Stereo& x) {
    double s = 0.0;
    for (std::size_t i = 0; i < x.frames(); ++i) s += x.left[i] * x.left[i] + x.right[i] * x.right[i];
    return std::sqrt(s / double(2 * std::max<std::size_t>(1, x.frames())));
}

// Largest absolute sample in either channel, or 0 for an empty or silent buffer.
double peak(const Stereo& x) {
    double p = 0.0;
    for (std::size_t i = 0; i < x.frames(); ++i) p = std::max({p, std::abs(x.left[i]), std::abs(x.right[i])});
    return p;
}

}  // namespace

// Each factory captures its sound by value, so the returned voice does not depend on the argument
// outliving it.
DrumVoice voice(const KickSound& s) { return [s](double rate, double v, std::uint64_t seed) { return kick(rate, s, v, seed); }; }
DrumVoice voice(const SnareSound& s) { return [s](double rate, double v, std::uint64_t seed) { return snare(rate, s, v, seed); }; }
DrumVoice voice(const HatSound& s) { return [s](double rate, double v, std::uint64_t seed) { return hat(rate, s, v, seed); }; }
DrumVoice voice(const TomSound& s) { return [s](double rate, double v, std::uint64_t seed) { return tom(rate, s, v, seed); }; }
DrumVoice voice(const ClickSound& s) { return [s](double rate, double v, std::uint64_t seed) { return click(rate, s, v, seed); }; }
DrumVoice voice(const ShakerSound& s) { return [s](double rate, double v, std::uint64_t seed) { return shaker(rate, s, v, seed); }; }
DrumVoice clapVoice(double tone) { return [tone](double rate, double v, std::uint64_t seed) { return clap(rate, v, tone, seed); }; }
DrumVoice brushVoice(double seconds) {
    return [seconds](double rate, double v, std::uint64_t seed) { return brush(rate, seconds, v, seed); };
}
Voice voice(const SynthSound& s) {
    return [s](double rate, double hz, double gate, double v, std::uint64_t seed) { return synthNote(rate, s, hz, gate, v, seed); };
}
// FM and organ notes use no randomness, so these voices drop the seed.
Voice voice(const FmSound& s) {
    return [s](double rate, double hz, double gate, double v, std::uint64_t) { return fmNote(rate, s, hz, gate, v); };
}
Voice voice(const PluckSound& s) {
    return [s](double rate, double hz, double gate, double v, std::uint64_t seed) { return pluckNote(rate, s, hz, gate, v, seed); };
}
Voice voice(const OrganSound& s) {
    return [s](double rate, double hz, double gate, double v, std::uint64_t) { return organNote(rate, s, hz, gate, v); };
}

// The Bar is held by reference and must outlive the Song. The send buses are sized to the bar so
// that add and finish can sum them sample by sample.
Song::Song(Bar& bar, int beats, int sub, double swing, int root, Mode mode, std::uint64_t seed)
    : bar_(bar), beats_(beats), sub_(sub), steps_(beats * sub), swing_(swing), root_(root), mode_(mode), seed_(seed),
      echoBus_(bar.frames()), roomBus_(bar.frames()) {
    // A one-step tonic triad, so that chordAt has a chord for every step until progression
    // replaces it.
    progression("1:1");
}

// A fractional step is allowed, and floor decides its parity. For example, with 96000 frames and
// 16 steps a step is 6000 frames; with sub 4 and swing 0.2, step 3 starts at 18000 + 1200 = 19200.
double Song::frameOf(double step) const {
    const double length = double(bar_.frames()) / double(steps_);
    double frame = step * length;
    // Swing delays every second step of an even subdivision.
    if (sub_ % 2 == 0 && swing_ > 0.0 && int(std::floor(step)) % 2 == 1) frame += swing_ * length;
    return frame;
}

// Floor division by 7 that also works for negative steps. For steps -1 the octave is -((6+1)/7) =
// -1 and the index is 6, so major gives -12 + 11 = -1. For steps 9 the octave is 1 and the index
// 2, giving 12 + 4 = 16.
int Song::scaleSemitones(int steps) const {
    const int octave = steps >= 0 ? steps / 7 : -((6 - steps) / 7);
    return 12 * octave + kModes[int(mode_)][steps - 7 * octave];
}

// The double modulo keeps the result in [low, low+11] even when pitch is below low. For example,
// pitch 2 with low 40 gives 40 + 10 = 50.
int Song::placed(int pitch, int low) { return low + (((pitch - low) % 12) + 12) % 12; }

// The tonic is moved to its first occurrence at or above low, and the scale offset is then added
// to it.
int Song::degreeNote(int degree, int low) const { return placed(root_, low) + scaleSemitones(degree); }

// Rebuilds the chord list from text. Spaces are skipped, and each chord starts where the one
// before it ended, so the chords cover the steps from 0 without gaps. For example, "1:8 6/7:8"
// gives degree 0 as a triad over steps 0 to 7, then degree 5 with a seventh over steps 8 to 15.
void Song::progression(std::string_view text) {
    chords_.clear();
    int from = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        Chord c;
        // Degree characters are 1-based, so '1', the tonic, becomes 0.
        c.degree = text[i++] - '1';
        char type = '3';
        // A type character after '/' picks the chord shape, and an unknown type falls back to the
        // plain triad below.
        if (i < text.size() && text[i] == '/') {
            type = text[i + 1];
            i += 2;
        }
        switch (type) {
        case '7': c.steps = {0, 2, 4, 6}; break;
        case '9': c.steps = {0, 2, 4, 6, 8}; break;
        case 's': c.steps = {0, 3, 4}; break;
        case '2': c.steps = {0, 1, 4}; break;
        case 'p': c.steps = {0, 4, 7}; break;
        case 'a': c.steps = {0, 2, 4, 8}; break;
        case '6': c.steps = {0, 2, 4, 5}; break;
        default: c.steps = {0, 2, 4}; break;
        }
        // A missing ':' or a length of 0 still gives the chord one step, through the max below.
        int length = 0;
        if (i < text.size() && text[i] == ':') {
            ++i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9') length = length * 10 + (text[i++] - '0');
        }
        c.from = from;
        c.length = std::max(1, length);
        from += c.length;
        chords_.push_back(c);
    }
}

// Sums the chord lengths on each call, then wraps the step into that total. A progression shorter
// than the bar therefore repeats, and negative steps work too.
const Song::Chord& Song::chordAt(int step) const {
    int total = 0;
    for (const Chord& c : chords_) total += c.length;
    const int at = ((step % total) + total) % total;
    for (const Chord& c : chords_) {
        if (at >= c.from && at < c.from + c.length) return c;
    }
    return chords_.front();
}

// Builds an upward voicing from low. Chord tones are cycled through, and one octave is added each
// time the cycle restarts. For example, with root_ 60, a tonic triad, low 48 and count 4: base is
// -12, giving 48, 52, 55 and 60. A power chord {0,4,7} gives 48, 55 and 60, then a fourth tone of
// 60 is raised to 72.
std::vector<int> Song::stacked(const Chord& c, int low, int count) const {
    std::vector<int> notes;
    const int chordRoot = root_ + scaleSemitones(c.degree);
    // base is the whole-octave shift that moves the chord root to its place at or above low.
    const int base = placed(chordRoot, low) - chordRoot;
    for (int k = 0; int(notes.size()) < count; ++k) {
        const int tone = c.steps[std::size_t(k) % c.steps.size()];
        const int octave = k / int(c.steps.size());
        int note = base + chordRoot + scaleSemitones(c.degree + tone) - scaleSemitones(c.degree) + 12 * octave;
        // Tones past the octave (ninths, power-chord roots) keep rising.
        while (!notes.empty() && note <= notes.back()) note += 12;
        notes.push_back(note);
    }
    return notes;
}

// Each chord tone is folded into the 12 semitones around centre, and every full pass through the
// tones adds an octave. For example, with centre 60 and a C major triad on root_ 60: 60 and 64
// stay, and 67 drops to 55. Sorted, the notes are 55, 60 and 64.
std::vector<int> Song::close(const Chord& c, int centre, int count) const {
    std::vector<int> notes;
    for (int k = 0; int(notes.size()) < count; ++k) {
        int note = root_ + scaleSemitones(c.degree + c.steps[std::size_t(k) % c.steps.size()]);
        while (note < centre - 6) note += 12;
        while (note >= centre + 6) note -= 12;
        note += 12 * (k / int(c.steps.size()));
        notes.push_back(note);
    }
    std::sort(notes.begin(), notes.end());
    return notes;
}

// Picks the same voicing as chords, so a sustained layer built from these frequencies matches the
// struck chords.
std::vector<double> Song::chordHz(int step, int low, int voices, bool closeVoicing) const {
    const Chord& c = chordAt(step);
    std::vector<double> hz;
    for (int n : closeVoicing ? close(c, low, voices) : stacked(c, low, voices)) hz.push_back(midiToHz(n));
    return hz;
}

// The count includes the step itself. It is capped at one bar, so a pattern that is all '-' after
// the note still ends. Because at wraps, a hold continues across the loop point; for example,
// "x--." at step 0 gives 3.
int Song::heldSteps(std::string_view pattern, int step) const {
    int length = 1;
    while (length < steps_ && at(pattern, step + length) == '-') ++length;
    return length;
}

// Unsigned arithmetic wraps modulo 2^64. The salt separates several sounds started on the same
// step, such as roll strokes, grace notes and chord notes.
std::uint64_t Song::seedFor(int step, int salt) const {
    return seed_ * 1000003ull + std::uint64_t(calls_) * 7919ull + std::uint64_t(step) * 131ull + std::uint64_t(salt);
}

void Song::hits(Stereo& into, std::string_view pattern, const DrumVoice& v, double gain, double pan, double nudge) {
    // Bumped before any seed is made, so two calls with the same pattern get different noise.
    ++calls_;
    for (int s = 0; s < steps_; ++s) {
        const char c = at(pattern, s);
        if (c == '.' || c == '-') continue;
        const double frame = frameOf(s) + nudge * rate();
        const double vel = velocity(c);
        // A roll uses 0.8 × 0.8 = 0.64 for its first stroke and 0.48 for the second, half a step
        // later.
        if (c == 'r') {
            const double half = double(bar_.frames()) / double(steps_) / 2.0;
            bar_.place(into, frame, v(rate(), vel * 0.8, seedFor(s, 1)), gain, pan);
            bar_.place(into, frame + half, v(rate(), vel * 0.6, seedFor(s, 2)), gain, pan);
            continue;
        }
        if (c == 'f') {
            // The grace note comes 25 ms early, wrapping to the bar's end on its first step.
            const double grace = frame - 0.025 * rate();
            // Bar::place clamps negative frames to 0, so without this wrap the grace note on step
            // 0 would land on the main stroke.
            bar_.place(into, grace < 0 ? grace + double(bar_.frames()) : grace, v(rate(), 0.35, seedFor(s, 3)), gain, pan);
        }
        bar_.place(into, frame, v(rate(), vel, seedFor(s, 0)), gain, pan);
    }
}

// Each note's pitch comes from the current chord for arp and bass, and from the key for melody.
// Its length runs from its step to the next character that is not '-', times legato.
void Song::notes(Stereo& into, std::string_view pattern, Line line, int low, const Voice& v, double gain, double pan,
                 double legato) {
    ++calls_;
    for (int s = 0; s < steps_; ++s) {
        const char c = at(pattern, s);
        if (c == '.' || c == '-') continue;
        int note = 0;
        if (line == Line::arp) {
            // Any character that is not a digit or 'A' to 'F' counts as index 0.
            const int index = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 0;
            // Asking for index+1 stacked notes and keeping the last gives the index-th chord note,
            // with 0 the lowest.
            note = stacked(chordAt(s), low, index + 1).back();
        } else {
            int octave = 0, step = 0;
            if (c >= '1' && c <= '9') step = c - '1';
            else if (c >= 'a' && c <= 'i') step = c - 'a', octave = -1;
            else if (c >= 'A' && c <= 'I') step = c - 'A', octave = 1;
            // Characters outside the three ranges leave step 0, so they play the chord root or the
            // tonic.
            if (line == Line::bass) {
                const Chord& chord = chordAt(s);
                const int rootNote = placed(root_ + scaleSemitones(chord.degree), low);
                note = rootNote + scaleSemitones(chord.degree + step) - scaleSemitones(chord.degree);
            } else {
                note = degreeNote(step, low);
            }
            note += 12 * octave;
        }
        // Measured with frameOf, so swing stretches or shortens a note along with its steps.
        const double seconds = (frameOf(s + heldSteps(pattern, s)) - frameOf(s)) / rate() * legato;
        bar_.place(into, frameOf(s), v(rate(), midiToHz(note), seconds, 0.8, seedFor(s, 0)), gain, pan);
    }
}

// Each hit sounds the chord at that step, and notes in a chord are staggered by spacing seconds.
// Gain is divided by the square root of the note count, so 4 notes play at 0.5 each. Pans spread
// evenly from -0.25 for the first note played to +0.25 for the last.
void Song::chords(Stereo& into, std::string_view pattern, int low, int voices, const Voice& v, double gain, bool closeVoicing,
                  double legato, double strum) {
    ++calls_;
    for (int s = 0; s < steps_; ++s) {
        const char c = at(pattern, s);
        if (c == '.' || c == '-') continue;
        const Chord& chord = chordAt(s);
        std::vector<int> notes = closeVoicing ? close(chord, low, voices) : stacked(chord, low, voices);
        double seconds = (frameOf(s + heldSteps(pattern, s)) - frameOf(s)) / rate() * legato;
        // Even a plain 'x' or 'X' chord is staggered by 3 ms per note.
        double spacing = 0.003, vel = c == 'X' ? 1.0 : 0.8;
        if (c == 'd') spacing = strum;
        if (c == 'u') {
            spacing = strum * 0.7;
            vel = 0.6;
            // After the reverse the highest note comes first, so the resize drops the two lowest
            // notes. Five notes become the top three, played downward.
            std::reverse(notes.begin(), notes.end());
            if (notes.size() > 3) notes.resize(notes.size() - 2);  // an up-stroke catches the top strings
        }
        if (c == 'm') seconds = std::min(seconds, 0.06);
        for (std::size_t k = 0; k < notes.size(); ++k) {
            const double offset = double(k) * spacing * rate();
            const double spread = notes.size() > 1 ? (double(k) / double(notes.size() - 1) - 0.5) * 0.5 : 0.0;
            bar_.place(into, frameOf(s) + offset, v(rate(), midiToHz(notes[k]), seconds, vel, seedFor(s, int(k))),
                       gain / std::sqrt(double(notes.size())), spread);
        }
    }
}

// A send of 0 leaves that bus untouched. The buses add up over every call until finish.
void Song::add(const Stereo& part, double gain, double echo, double room) {
    bar_.mix().add(part, gain);
    if (echo > 0.0) echoBus_.add(part, gain * echo);
    if (room > 0.0) roomBus_.add(part, gain * room);
}

// Works on a copy of the mix. Calling this does not clear the mix or the send buses.
Stereo Song::finish() {
    Stereo out = bar_.mix();
    if (peak(echoBus_) > 0.0) {
        Stereo dry = echoBus_;
        // The echo delay is space_.echoSteps steps of the bar, so it follows the tempo.
        echo(bar_, dry, space_.echoSteps * stepSeconds(), space_.echoFeedback, 1.0, space_.pingPong, space_.echoDamping);
        // `echo` added the wet signal onto the send; keep only the repeats.
        for (std::size_t i = 0; i < out.frames(); ++i) {
            out.left[i] += dry.left[i] - echoBus_.left[i];
            out.right[i] += dry.right[i] - echoBus_.right[i];
        }
    }
    if (peak(roomBus_) > 0.0) {
        Stereo wet = roomBus_;
        reverb(bar_, wet, space_.roomSize, space_.roomDamping, 1.0);
        for (std::size_t i = 0; i < out.frames(); ++i) {
            out.left[i] += wet.left[i] - roomBus_.left[i];
            out.right[i] += wet.right[i] - roomBus_.right[i];
        }
    }
    // Taken out at 25 Hz before measuring, so DC and subsonic energy do not count toward the
    // loudness.
    highPass(bar_, out, 25.0);
    // Loudness near -16 dBFS RMS, but peaks never above -4 dBFS: AAC coding adds a decibel or
    // so to the peaks, and the decoded loop must stay well clear of clipping.
    const double level = rms(out), top = peak(out);
    if (level > 0.0 && top > 0.0) {
        // 0.16 RMS is about -16 dBFS and 0.63 peak is about -4 dBFS, and the smaller gain wins.
        // For example, RMS 0.05 and peak 0.4 give min(3.2, 1.575), so the peak limit sets the gain
        // and the RMS ends near 0.079.
        const double gain = std::min(0.16 / level, 0.63 / top);
        for (std::size_t i = 0; i < out.frames(); ++i) {
            out.left[i] *= gain;
            out.right[i] *= gain;
        }
    }
    return out;
}

}  // namespace loopgen
