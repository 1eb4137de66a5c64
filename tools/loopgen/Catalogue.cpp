// The 80 loops: one bar each, every one its own groove, tempo, key and sound. Drum kits,
// bass lines, pads and chords, noise sweeps and textures, arpeggios and bells, guitars,
// whole bands and drones, so a flanger has sustained tones, transients, noise and chords to
// work on.
#include <algorithm>
#include <array>
#include <cmath>

#include "Song.h"

namespace loopgen {

namespace {

// Pitch classes.
enum : int { C = 0, Db = 1, D = 2, Eb = 3, E = 4, F = 5, Gb = 6, G = 7, Ab = 8, A = 9, Bb = 10, B = 11 };

// --- Kits ---------------------------------------------------------------------------------
const KickSound kRockKick{55, 90, 0.02, 0.2, 0.5, 1.0};
// kRockSnare is shared by rock beat, 6/8 shuffle, palm mutes, rock band, funk band and disco, so
// any change to it alters all of those loops at once.
const SnareSound kRockSnare{185, 0.06, 0.16, 7000, 0.4, 500};
// kRockHat is the most reused closed hat. Rock beat, 6/8 shuffle, seven eight, afrobeat, slap
// bass, reggae one drop, brass stabs and funk band all play it.
const HatSound kRockHat{0.035, 7500, 0.35, 1.0};
// Differs from kRockHat mainly in its first value (0.22 against 0.035). Funk drums, drum and bass,
// afrobeat and disco use it.
const HatSound kOpenHat{0.22, 7000, 0.4, 1.0};
// Only the marching snare loop plays kCrash.
const HatSound kCrash{0.9, 4500, 0.6, 1.3};
// kRide serves breakbeat, waltz brushes, jazz in five, walking bass, rock band and jazz trio.
const HatSound kRide{0.5, 3800, 0.8, 1.7};

// Shared by house drums, acid line, synth bass drive, deep house, two-step garage and synthwave.
const KickSound k909Kick{50, 160, 0.015, 0.28, 0.6, 1.6};
// Played by acid line, minimal techno, two-step garage and electro funk.
const HatSound k909Hat{0.03, 8000, 0.8, 1.0};
// Only house drums and deep house use this open hat.
const HatSound k909Open{0.18, 7500, 0.8, 1.0};

// Boom bap and hip-hop soul are the only users of kDustyKick.
const KickSound kDustyKick{58, 70, 0.025, 0.17, 0.8, 1.2};
// Used by boom bap, jazz in five and hip-hop soul.
const SnareSound kDustySnare{200, 0.05, 0.2, 4000, 0.35, 400};
// Used by boom bap, hip-hop soul and trip-hop.
const HatSound kDustyHat{0.05, 6000, 0.2, 1.0};

// kTightKick drives funk drums, drum and bass, slap bass, reese bass, funk guitar and funk band.
const KickSound kTightKick{62, 130, 0.012, 0.11, 0.7, 1.3};
// kBrightSnare appears in trap, drum and bass, seven eight, reese bass, wobble bass and two-step
// garage.
const SnareSound kBrightSnare{240, 0.04, 0.13, 9500, 0.3, 900};
// Only drum and bass and reese bass use kTickHat.
const HatSound kTickHat{0.02, 9500, 0.5, 1.3};

// kMarchSnare and kBassDrum below are used only by the marching snare loop.
const SnareSound kMarchSnare{210, 0.03, 0.24, 8500, 0.22, 800};
const KickSound kBassDrum{62, 30, 0.05, 0.3, 0.15, 1.0};

// Both congas are shared by latin percussion, afrobeat and the 6/8 bell groove, so they change
// together in all three.
const TomSound kCongaLow{190, 25, 0.16, 0.25};
const TomSound kCongaHigh{285, 30, 0.12, 0.3};
// Only the 6/8 bell groove plays the bongo.
const TomSound kBongo{420, 40, 0.07, 0.35};
// Only latin percussion plays the clave.
const ClickSound kClave{2500, 0.035, 0.0, 0.05};
// Used by seven eight and the log drum groove.
const ClickSound kWoodblock{1650, 0.04, 0.0, 0.2};
// kRim is reused by 6/8 shuffle, afrobeat, reggae one drop, ska upstrokes, soft pop, bossa nova
// and minimal techno.
const ClickSound kRim{820, 0.012, 0.0, 0.6};
// Latin percussion and electro funk share the cowbell. Like kAgogo, its third value is nonzero,
// while the clave, woodblock and rim all use 0.0.
const ClickSound kCowbell{560, 0.11, 1.48, 0.05};
// Only the 6/8 bell groove plays the agogo.
const ClickSound kAgogo{900, 0.15, 1.5, 0.0};
// kShaker appears in house drums, latin percussion, steel drum, deep house, soft pop, bossa nova,
// the 6/8 bell groove and the log drum groove.
const ShakerSound kShaker{0.012, 0.05, 7000, 0.0};
// Used by funk drums and gospel 6/8.
const ShakerSound kTambourine{0.003, 0.05, 8000, 0.8};

// --- Instruments --------------------------------------------------------------------------
SynthSound pluckSaw() {
    // Designated initializers must name SynthSound's members in declaration order, and members
    // left out take their defaults. pluckSaw is played directly by synth arpeggio, sequencer and
    // synthwave, and it is the base that dubChord copies.
    return {
        .wave = Wave::saw, .cutoff = 500, .envelope = 3.5, .filterDecay = 0.1, .resonance = 0.35, .attack = 0.002,
        .decay = 0.12, .sustain = 0.0, .release = 0.12};
}
// Callers choose only cutoff, attack and release. The seven-voice unison, detune 32, full spread,
// keyTrack 0.3, decay 1.0 and sustain 0.9 are fixed here. Because strings() and choir start from
// this value, a change here reaches them too.
SynthSound superSaw(double cutoff, double attack, double release) {
    return {
        .wave = Wave::saw, .unison = 7, .detune = 32, .spread = 1.0, .cutoff = cutoff, .keyTrack = 0.3, .steep = false,
        .attack = attack, .decay = 1.0, .sustain = 0.9, .release = release};
}
// Used only by the acid line, and it is the only sound in this file that sets .drive.
SynthSound acid() {
    return {
        .wave = Wave::saw, .cutoff = 260, .envelope = 3.8, .filterDecay = 0.14, .resonance = 0.88, .attack = 0.002,
        .decay = 0.25, .sustain = 0.6, .release = 0.03, .drive = 1.5};
}
// Shared by brass stabs, ska upstrokes and funk band.
SynthSound brass() {
    return {
        .wave = Wave::saw, .unison = 3, .detune = 12, .spread = 0.6, .cutoff = 700, .envelope = 2.4,
        .filterDecay = 0.22, .resonance = 0.1, .attack = 0.03, .decay = 0.3, .sustain = 0.8, .release = 0.12};
}
// The cutoff argument varies widely across callers. Trip-hop passes 300, deep house 500, lo-fi
// keys 600, two-step garage 800, reggae one drop 900 and chiptune 6000.
SynthSound subBass(double cutoff) {
    return {
        .wave = Wave::triangle, .cutoff = cutoff, .steep = true, .attack = 0.004, .decay = 0.4, .sustain = 0.8,
        .release = 0.06};
}
// Both arguments vary by caller. Wobble bass passes envelope 0.0 with cutoff 3000, while brass
// stabs and square lead riff both pass (500 or 400, 1.5).
SynthSound sawBass(double cutoff, double envelope) {
    return {
        .wave = Wave::saw, .sub = 0.5, .cutoff = cutoff, .envelope = envelope, .filterDecay = 0.09, .resonance = 0.3,
        .attack = 0.003, .decay = 0.2, .sustain = 0.6, .release = 0.05};
}
// Played directly by the square lead riff. Chiptune copies it and overrides several members.
SynthSound squareLead() {
    return {
        .wave = Wave::square, .unison = 2, .detune = 8, .spread = 0.4, .cutoff = 2600, .envelope = 1.0,
        .filterDecay = 0.2, .attack = 0.005, .decay = 0.3, .sustain = 0.7, .release = 0.08, .vibrato = 18,
        .vibratoRate = 5.5};
}
// Keeps superSaw's spread 1.0, keyTrack 0.3, decay 1.0 and sustain 0.9, but thins the unison from
// 7 to 5 voices and the detune from 32 to 18.
SynthSound strings() {
    // The attack of 0.35 and release of 0.7 give the slow envelope that string ensemble, soft pop,
    // trip-hop and disco all share.
    SynthSound s = superSaw(3200, 0.35, 0.7);
    s.unison = 5;
    s.detune = 18;
    // superSaw sets no vibrato, so these two lines add it rather than change it.
    s.vibrato = 10;
    s.vibratoRate = 5.0;
    return s;
}
// Played by the log drum groove and synthwave.
SynthSound pwmPad() {
    return {
        .wave = Wave::pulse, .pulseWidth = 0.3, .unison = 3, .detune = 14, .spread = 0.8, .cutoff = 1400,
        .envelope = 0.8, .filterDecay = 0.8, .attack = 0.15, .decay = 0.8, .sustain = 0.8, .release = 0.4};
}
// Only funk band plays the clav.
SynthSound clav() {
    return {
        .wave = Wave::pulse, .pulseWidth = 0.22, .cutoff = 1800, .envelope = 1.5, .filterDecay = 0.05,
        .resonance = 0.3, .steep = false, .attack = 0.001, .decay = 0.12, .sustain = 0.2, .release = 0.03};
}
// Decay 1.0 with sustain 1.0 holds the level, which the reese bass line's long tied notes rely on.
SynthSound reese() {
    return {
        .wave = Wave::saw, .unison = 4, .detune = 28, .spread = 0.3, .sub = 0.6, .cutoff = 700, .resonance = 0.25,
        .attack = 0.01, .decay = 1.0, .sustain = 1.0, .release = 0.05};
}
// Starts from pluckSaw and keeps its saw wave, attack 0.002, sustain 0.0 and release 0.12. It
// shortens decay from 0.12 to 0.1 and adds a two-voice unison. Used only by minimal techno.
SynthSound dubChord() {
    // pluckSaw returns a fresh value on each call, so the overrides below do not affect any other
    // caller's pluck.
    SynthSound s = pluckSaw();
    s.unison = 2;
    s.detune = 10;
    s.spread = 0.5;
    s.cutoff = 600;
    s.envelope = 2.0;
    s.filterDecay = 0.08;
    s.resonance = 0.4;
    s.decay = 0.1;
    return s;
}
// Besides steelPan, the only FM sound here that sets the second ratio, index and index decay.
// Tremolo piano uses it for chords and bass, and so do deep house, hip-hop soul, soft pop and jazz
// trio. Lo-fi keys uses a copy with detune 18 in place of 7.
FmSound electricPiano() {
    return {
        .ratio = 1.0, .index = 1.7, .indexDecay = 0.5, .indexSustain = 0.25, .ratio2 = 14.0, .index2 = 0.9,
        .index2Decay = 0.025, .decay = 1.2, .sustain = 0.15, .release = 0.25, .detune = 7};
}
// Shared by glass pad, bell arpeggio and bell chimes.
FmSound bell() {
    return {
        .ratio = 3.5, .index = 3.5, .indexDecay = 1.0, .indexSustain = 0.4, .decay = 1.6, .sustain = 0.0,
        .release = 0.8, .detune = 4};
}
// The marimba waltz plays all three of its lines with this sound.
FmSound marimba() {
    return {
        .ratio = 4.0, .index = 1.6, .indexDecay = 0.02, .indexSustain = 0.0, .decay = 0.32, .sustain = 0.0,
        .release = 0.1};
}
// Only the kalimba loop uses it.
FmSound kalimba() {
    return {
        .ratio = 5.43, .index = 1.1, .indexDecay = 0.03, .indexSustain = 0.0, .decay = 0.5, .sustain = 0.0,
        .release = 0.1, .detune = 3};
}
// Steel drum plays both its melody and its bass line with this sound.
FmSound steelPan() {
    return {
        .ratio = 1.0, .index = 1.3, .indexDecay = 0.18, .indexSustain = 0.3, .ratio2 = 3.0, .index2 = 0.7,
        .index2Decay = 0.08, .decay = 0.55, .sustain = 0.0, .release = 0.15, .detune = 5};
}
// Played by the music box loop and by shimmer's arpeggio.
FmSound musicBox() {
    return {
        .ratio = 5.9, .index = 0.7, .indexDecay = 0.015, .indexSustain = 0.05, .decay = 0.7, .sustain = 0.0,
        .release = 0.2};
}
// The only FM sound in this file that sets .attack, at 0.35.
FmSound glassPad() {
    return {
        .ratio = 2.0, .index = 0.9, .indexDecay = 1.5, .indexSustain = 0.6, .attack = 0.35, .decay = 2.0,
        .sustain = 0.8, .release = 0.6, .detune = 9};
}
// Shared by hip-hop soul and the 6/8 bell groove.
FmSound fmBass() {
    return {
        .ratio = 1.0, .index = 2.6, .indexDecay = 0.08, .indexSustain = 0.6, .decay = 0.4, .sustain = 0.5,
        .release = 0.05};
}
// guitar() is played by fingerpicking, folk strum, palm mutes, funk guitar, jangle guitar and rock
// band. Jangle also builds its own PluckSound inline for the upper line.
PluckSound guitar() { return PluckSound{0.55, 2.5, 0.08, 0.18}; }
// Used by flamenco and bossa nova.
PluckSound nylon() { return PluckSound{0.3, 2.0, 0.1, 0.22}; }
// Used by reggae one drop, ska upstrokes, funk guitar and disco.
PluckSound mutedGuitar() { return PluckSound{0.7, 0.25, 0.03, 0.12}; }
// Used by walking bass, ska upstrokes, soft pop, rock band, jazz trio and bossa nova.
PluckSound bassString() { return PluckSound{0.35, 2.2, 0.06, 0.25}; }
// Used by slap bass and funk band.
PluckSound slapString() { return PluckSound{0.95, 1.2, 0.04, 0.06}; }
// Only the harp glissando plays it.
PluckSound harp() { return PluckSound{0.45, 3.5, 0.6, 0.5}; }
// Only the tanpura drone plays it.
PluckSound tanpura() { return PluckSound{0.9, 6.0, 1.5, 0.03}; }

// Copies exactly nine values into drawbars[0] to drawbars[8], so OrganSound::drawbars must hold at
// least nine. Every other member keeps the default it gets from `OrganSound s;`. Called by reggae
// one drop, church organ (twice), gospel 6/8 (twice) and two-step garage.
OrganSound organ(std::array<double, 9> bars, double click, double percussion) {
    OrganSound s;
    for (std::size_t k = 0; k < 9; ++k) s.drawbars[k] = bars[k];
    s.click = click;
    s.percussion = percussion;
    return s;
}

// A log drum: a tuned tom that bends into its note.
TomSound logDrum(double hz) { return TomSound{hz, hz * 0.6, 0.25, 0.05}; }

// --- Recipes --------------------------------------------------------------------------------
struct Recipe {
    // The text that loopName returns for this entry.
    const char* name;
    // Tempo in beats per minute. loopSeconds divides beats × 60 by it, so 4 beats at 120 gives 2.0
    // s.
    double bpm;
    // Handed to Song with the swing. Most step patterns in the recipes have beats × sub
    // characters, for example 15 for jazz in five (5 × 3) and 32 for trap (4 × 8).
    int beats, sub;
    // Handed to Song unchanged. Most entries use 0.0, and boom bap has the largest value at 0.28.
    double swing;
    // A pitch class from the enum above, 0 (C) to 11 (B).
    int root;
    Mode mode;
    // Fills the Song with its layers between construction and Song::finish in renderLoop. The
    // static_assert below rejects a null pointer at compile time.
    void (*make)(Song&);
};

// All four drum layers go into the single part d, and d is added once. The 16-character patterns
// match rock beat's 4 beats × 4 steps.
void rockBeat(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X.....x.X.x.....", voice(kRockKick), 1.0);
    s.hits(d, "....X.......X...", voice(kRockSnare), 0.8, 0.05);
    s.hits(d, "X.x.X.x.X.x.X.x.", voice(kRockHat), 0.45, 0.3);
    s.hits(d, "X...............", voice(HatSound{0.6, 4500, 0.6, 1.3}), 0.3, -0.35);
    // Written to the song's space before d is added.
    s.space().roomSize = 0.3;
    s.add(d, 1.0, 0.0, 0.25);
}

// The snare and closed hat are inline sounds rather than the shared kit constants, so editing
// kBrightSnare or kTickHat does not change this loop.
void funkDrums(Song& s) {
    Stereo d = s.part();
    // A dry, tight kit: snappy high snare with ghost notes, busy closed hat, tambourine.
    s.hits(d, "X..x..X...X..x..", voice(kTightKick), 1.0);
    s.hits(d, "....X..o.o..X..o", voice(SnareSound{245, 0.035, 0.09, 9500, 0.4, 900}), 0.75, 0.05);
    s.hits(d, "XxoxXxoxXxoxXx.x", voice(HatSound{0.025, 9000, 0.3, 1.2}), 0.45, 0.35);
    s.hits(d, "..............x.", voice(kOpenHat), 0.35, 0.35);
    s.hits(d, "....x.......x...", voice(kTambourine), 0.3, -0.4);
    s.add(d, 1.0);
}

// Each clapVoice caller in this file passes its own value: 1150 here, then 1300, 1200, 1000, 1700,
// 1100 and 1250 elsewhere.
void houseDrums(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X...X...X...X...", voice(k909Kick), 1.0);
    s.hits(d, "....x.......x...", clapVoice(1150), 0.7, -0.1);
    s.hits(d, "..x...x...x...x.", voice(k909Open), 0.4, 0.25);
    s.hits(d, "xoxoxoxoxoxoxoxo", voice(kShaker), 0.35, -0.4);
    s.add(d, 1.0, 0.0, 0.15);
}

// The filter runs on d before d is added, and the crackle layer is added separately afterwards.
void boomBap(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X......X..X.....", voice(kDustyKick), 1.0);
    s.hits(d, "....X.......X..o", voice(kDustySnare), 0.85);
    s.hits(d, "x.x.x.x.x.x.x.xx", voice(kDustyHat), 0.4, 0.2);
    lowPass(s.bar(), d, 6500);
    s.add(d, 1.0, 0.0, 0.2);
    // Added after the lowPass on d, so the crackle keeps its full band.
    s.add(crackle(s.bar(), 40, 11), 0.5);
}

// d is processed in call order: saturation first, then the low-pass and the high-pass both act on
// the saturated signal. Only then is d added.
void breakbeat(Song& s) {
    Stereo d = s.part();
    // A sampled-sounding break: crushed and band-limited like an old record.
    s.hits(d, "X.x.......Xx....", voice(KickSound{60, 110, 0.018, 0.16, 0.6, 1.4}), 1.0);
    s.hits(d, "....X..x.x..X..x", voice(SnareSound{215, 0.05, 0.15, 8000, 0.35, 700}), 0.8);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kRide), 0.3, 0.4);
    saturate(d, 2.5);
    lowPass(s.bar(), d, 4500);
    highPass(s.bar(), d, 90);
    s.add(d, 1.0, 0.0, 0.1);
}

// The 12-character patterns match the waltz's 3 beats × 4 steps.
void waltzBrushes(Song& s) {
    Stereo d = s.part();
    s.hits(d, "x...........", brushVoice(0.5), 0.8, -0.3);
    s.hits(d, "....x...x...", brushVoice(0.22), 0.7, 0.3);
    s.hits(d, "X.......o...", voice(KickSound{62, 30, 0.03, 0.18, 0.1, 1.0}), 0.7);
    s.hits(d, "x..x.x..x.xx", voice(kRide), 0.3, 0.45);
    s.add(d, 1.0, 0.0, 0.3);
}

// 12 characters again, here from 2 beats × 6.
void shuffleSixEight(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X.....X...x.", voice(kRockKick), 1.0);
    s.hits(d, "......X.....", voice(kRockSnare), 0.8);
    s.hits(d, "x.x.x.X.x.x.", voice(kRockHat), 0.4, 0.3);
    s.hits(d, "x.....x.....", voice(kRim), 0.25, -0.3);
    s.add(d, 1.0, 0.0, 0.3);
}

// Trap runs 4 beats × 8 steps, so every pattern has 32 characters.
void trap(Song& s) {
    Stereo d = s.part();
    // Passed as the first value of the inline KickSound below.
    const double low = midiToHz(29);  // F1
    s.hits(d, "X.........X.....X.........X.....", voice(KickSound{low, 70, 0.04, 0.55, 0.3, 2.5}), 1.0);
    // The clap and kBrightSnare share the same single hit, so the two sounds are layered on one
    // step.
    s.hits(d, "................X...............", clapVoice(1300), 0.8);
    s.hits(d, "................X...............", voice(kBrightSnare), 0.5);
    s.hits(d, "x...x...x.x.x...x...x...xxxxx.x.", voice(HatSound{0.02, 9000, 0.9, 1.2}), 0.35, 0.3);
    s.add(d, 1.0, 0.0, 0.1);
}

// Four drum layers in one part, all on 16-step patterns.
void drumAndBass(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X.........X.....", voice(kTightKick), 1.0);
    s.hits(d, "....X..o....X.o.", voice(kBrightSnare), 0.85);
    s.hits(d, "x.xxx.xxx.xxx.xx", voice(kTickHat), 0.35, 0.3);
    s.hits(d, "..x.......x.....", voice(kOpenHat), 0.2, -0.3);
    s.add(d, 1.0, 0.0, 0.1);
}

// Every layer shares part d, which is added once.
void latinPercussion(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X..X..X...X.X...", voice(kClave), 0.45, 0.4);
    s.hits(d, "..x...x...x.x.x.", voice(kCongaHigh), 0.55, -0.3);
    s.hits(d, "x.....X.....X...", voice(kCongaLow), 0.6, -0.1);
    s.hits(d, "X.x.X.x.X.x.X.x.", voice(kCowbell), 0.2, 0.2);
    s.hits(d, "xoxxxoxxxoxxxoxx", voice(kShaker), 0.25, 0.5);
    s.add(d, 1.0, 0.0, 0.2);
}

// Seven layers in one part, including an inline kick and an inline shaker.
void afrobeat(Song& s) {
    Stereo d = s.part();
    // Kick, cross-stick, open and closed hat, congas and a shekere.
    s.hits(d, "X.....X..X..X...", voice(KickSound{57, 80, 0.02, 0.16, 0.4, 1.0}), 1.0);
    s.hits(d, "....o..X.o..X..o", voice(kRim), 0.5);
    s.hits(d, "x.xXx.xXx.xXx.xX", voice(kRockHat), 0.3, 0.3);
    s.hits(d, "..x...x...x...x.", voice(kOpenHat), 0.2, 0.3);
    s.hits(d, "..x..xx...x..xx.", voice(kCongaHigh), 0.45, -0.25);
    s.hits(d, "x.......x.......", voice(kCongaLow), 0.5, -0.1);
    s.hits(d, "xxoxxxoxxxoxxxox", voice(ShakerSound{0.02, 0.07, 5000, 0.0}), 0.3, -0.45);
    s.add(d, 1.0, 0.0, 0.15);
}

// The 15-character patterns fit jazz in five's 5 beats × 3 steps.
void jazzFive(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X..x.xX..x.xX..", voice(kRide), 0.5, 0.35);
    s.hits(d, "...x.....x.....", voice(HatSound{0.03, 6000, 0.5, 0.9}), 0.3, -0.3);
    s.hits(d, "o..o..o..o..o..", voice(KickSound{58, 40, 0.03, 0.16, 0.1, 1.0}), 0.6);
    s.hits(d, "........o....o.", voice(kDustySnare), 0.5);
    s.add(d, 1.0, 0.0, 0.3);
}

// 14 characters each, from 7 beats × 2 steps.
void sevenEight(Song& s) {
    Stereo d = s.part();
    s.hits(d, "X.......X.x...", voice(kRockKick), 1.0);
    s.hits(d, "....X.......X.", voice(kBrightSnare), 0.75);
    s.hits(d, "x.x.x.x.x.x.x.", voice(kRockHat), 0.4, 0.3);
    s.hits(d, "X...x...X...x.", voice(kWoodblock), 0.15, -0.4);
    s.add(d, 1.0, 0.0, 0.2);
}

// The snare pattern also uses 'r' and 'f', characters no other hits pattern in this file contains.
void marchingSnare(Song& s) {
    Stereo d = s.part();
    s.hits(d, "Xor.Xoo.XrX.frrr", voice(kMarchSnare), 0.75);
    s.hits(d, "X...X...X...X...", voice(kBassDrum), 0.9);
    s.hits(d, "X.......X.......", voice(kCrash), 0.25, 0.3);
    // The largest roomSize among the drum-only loops. Only church organ, bell chimes and shimmer
    // set a larger value (1.0).
    s.space().roomSize = 0.8;
    s.add(d, 1.0, 0.0, 0.35);
}

// Bass and drums are built in separate parts, so each can be added with its own arguments.
void acidLine(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.notes(b, "1a1A.1-3.1A5.3.a", Line::bass, 45, voice(acid()), 0.6, 0.0, 0.8);
    s.hits(d, "X...X...X...X...", voice(k909Kick), 0.8);
    s.hits(d, "..x...x...x...x.", voice(k909Hat), 0.3, 0.3);
    s.add(b, 1.0, 0.3, 0.0);
    s.add(d, 1.0);
}

// The progression's counts after the colons add to 16, one bar of 4 × 4 steps.
void slapBass(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.progression("1/7:8 4/7:8");
    s.notes(b, "1.1A..a.1.5.A.7.", Line::bass, 40, voice(slapString()), 0.9, 0.0, 0.7);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kRockHat), 0.3, 0.3);
    s.hits(d, "X......X..X.....", voice(kTightKick), 0.6);
    s.add(b, 1.0, 0.0, 0.1);
    s.add(d, 1.0);
}

// Part k collects two chord layers, the muted guitar and the organ, before the single add.
void reggaeOneDrop(Song& s) {
    Stereo b = s.part(), k = s.part(), d = s.part();
    s.progression("1:8 4:8");
    s.notes(b, "1..5.1......3.5.", Line::bass, 31, voice(subBass(900)), 0.9, 0.0, 0.8);
    s.chords(k, "....m.......m...", 55, 4, voice(mutedGuitar()), 0.9, false);
    s.chords(k, "..x.xx....x.xx..", 60, 3, voice(organ({0, 0, 8, 4, 0, 0, 0, 0, 0}, 0.4, 0.0)), 0.25, true, 0.5);
    s.hits(d, "........X.......", voice(KickSound{56, 60, 0.02, 0.2, 0.3, 1.0}), 0.9);
    s.hits(d, "........x.......", voice(kRim), 0.6, 0.1);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kRockHat), 0.25, 0.35);
    s.space().echoSteps = 3;
    s.add(b, 1.0);
    s.add(k, 1.0, 0.25, 0.1);
    s.add(d, 1.0, 0.15, 0.0);
}

// The counts 6 + 6 give 12, the bar's 4 beats × 3 steps.
void walkingBass(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.progression("2/7:6 5/7:6");
    s.notes(b, "1..3..5..7..", Line::bass, 38, voice(bassString()), 1.0, 0.0, 0.95);
    s.hits(d, "X..x.xX..x.x", voice(kRide), 0.35, 0.4);
    s.hits(d, "...x.....x..", voice(HatSound{0.03, 6000, 0.5, 0.9}), 0.2, -0.3);
    s.add(b, 1.0, 0.0, 0.15);
    s.add(d, 1.0, 0.0, 0.2);
}

// The counts 8 + 4 + 4 add to 16.
void synthBassDrive(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.progression("1:8 6:4 7:4");
    s.notes(b, "1111111111111111", Line::bass, 38, voice(sawBass(350, 2.5)), 0.55, 0.0, 0.6);
    s.hits(d, "X.......X.......", voice(k909Kick), 0.8);
    s.hits(d, "....X.......X...", voice(SnareSound{200, 0.05, 0.3, 6000, 0.35, 500}), 0.7);
    s.space().roomSize = 0.9;
    s.space().roomDamping = 0.2;
    s.add(b, 1.0);
    s.add(d, 1.0, 0.0, 0.5);
}

// sweepFilter acts on b only. The drums are built afterwards in their own part, so they stay
// unfiltered.
void reeseDnb(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.progression("1:10 6:6");
    s.notes(b, "1---------6-----", Line::bass, 29, voice(reese()), 0.5, 0.0, 1.0);
    sweepFilter(s.bar(), b, Filter::lowPass, Motion{Shape::triangle, 2, 250, 1800}, 0.4);
    s.hits(d, "X.x.......X.....", voice(kTightKick), 0.9);
    s.hits(d, "....X.......X...", voice(kBrightSnare), 0.75);
    s.hits(d, "xxx.xx.xxx.xxx.x", voice(kTickHat), 0.25, 0.3);
    s.add(b, 1.0);
    s.add(d, 1.0, 0.0, 0.1);
}

// The counts 12 + 4 add to 16.
void dubstepWobble(Song& s) {
    Stereo b = s.part(), d = s.part();
    s.progression("1:12 6:4");
    s.notes(b, "1-----------6---", Line::bass, 28, voice(sawBass(3000, 0.0)), 0.5, 0.0, 1.0);
    sweepFilter(s.bar(), b, Filter::lowPass, Motion{Shape::sine, 6, 120, 2400}, 0.7);
    // Runs after the sweep, so the saturation acts on the already filtered bass.
    saturate(b, 1.5);
    s.hits(d, "X.........X.....", voice(KickSound{52, 120, 0.02, 0.25, 0.5, 1.8}), 1.0);
    s.hits(d, "........X.......", voice(kBrightSnare), 0.85);
    s.hits(d, "........X.......", clapVoice(1200), 0.5);
    s.add(b, 1.0);
    s.add(d, 1.0, 0.0, 0.15);
}

// pump acts on p after the chords are written into it.
void supersawAnthem(Song& s) {
    Stereo p = s.part();
    s.progression("1:8 5:8");
    s.chords(p, "x-------x-------", 64, 4, voice(superSaw(4000, 0.01, 0.3)), 0.45, true, 1.0);
    pump(s.bar(), p, "x...x...x...x...", 0.75, 0.11);
    s.add(p, 1.0, 0.0, 0.2);
}

// Chords and bass both use strings() and go into the same part p.
void stringEnsemble(Song& s) {
    Stereo p = s.part();
    s.progression("1/7:6 4/7:6");
    s.chords(p, "x-----x-----", 62, 5, voice(strings()), 0.5, true, 1.0);
    s.notes(p, "1-----4-----", Line::bass, 38, voice(strings()), 0.3, 0.0, 1.0);
    s.space().roomSize = 0.8;
    s.add(p, 1.0, 0.0, 0.4);
}

// The counts 8 + 4 + 4 add to 16. The organ chords and the organ bass share p.
void churchOrgan(Song& s) {
    Stereo p = s.part();
    s.progression("1:8 4:4 1:4");
    s.chords(p, "x-------x---x---", 60, 4, voice(organ({6, 4, 8, 8, 6, 5, 0, 3, 6}, 0.0, 0.0)), 0.6, true, 1.0);
    s.notes(p, "1-------4---1---", Line::bass, 36, voice(organ({8, 0, 8, 4, 0, 0, 0, 0, 0}, 0.0, 0.0)), 0.5, 0.0, 1.0);
    s.space().roomSize = 1.0;
    s.space().roomDamping = 0.3;
    s.add(p, 1.0, 0.0, 0.5);
}

// This recipe never calls s.part(). Its layer comes from sustainedSaws fed by chordHz(0, ...),
// with a one-entry progression set just before.
void analogPad(Song& s) {
    s.progression("1/9:1");
    Stereo p = sustainedSaws(s.bar(), s.chordHz(0, 53, 5, false), 3, 16, 26);
    sweepFilter(s.bar(), p, Filter::lowPass, Motion{Shape::sine, 1, 300, 3500, 0.0, 0.15}, 0.45);
    s.add(p, 1.0, 0.0, 0.3);
}

// The bell line goes into the same part as the pad, at a level of 0.15.
void glassPadLoop(Song& s) {
    Stereo p = s.part();
    s.progression("1/7:16");
    s.chords(p, "x---------------", 67, 4, voice(glassPad()), 0.6, true, 1.0);
    s.notes(p, "....5.......3...", Line::melody, 79, voice(bell()), 0.15, 0.4);
    s.space().roomSize = 0.9;
    s.add(p, 1.0, 0.2, 0.4);
}

// voiceSaw is a local copy, so lowering its unison to 3 and detune to 14 leaves superSaw's other
// callers untouched.
void choir(Song& s) {
    Stereo p = s.part();
    s.progression("1:8 6:8");
    SynthSound voiceSaw = superSaw(5000, 0.2, 0.5);
    voiceSaw.unison = 3;
    voiceSaw.detune = 14;
    voiceSaw.vibrato = 14;
    s.chords(p, "x-------x-------", 57, 4, voice(voiceSaw), 0.6, true, 1.0);
    // Applied after the chords are written, so the formant filtering covers the whole chord layer.
    formants(s.bar(), p, "aaoo");
    s.space().roomSize = 0.9;
    s.add(p, 1.0, 0.0, 0.45);
}

// Brass chords and saw bass share p. The hats stay apart in d.
void brassStabs(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1:8 4:8");
    s.chords(p, "X..x..x...x.x...", 62, 4, voice(brass()), 0.55, true, 0.7);
    s.notes(p, "1..1..1...a.a...", Line::bass, 38, voice(sawBass(500, 1.5)), 0.35, 0.0, 0.7);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kRockHat), 0.25, 0.4);
    s.add(p, 1.0, 0.0, 0.25);
    s.add(d, 1.0);
}

// tremolo runs after both the chords and the bass are in p, so it affects both.
void tremoloRhodes(Song& s) {
    Stereo p = s.part();
    s.progression("1/7:8 4/7:8");
    s.chords(p, "x------x.--x----", 60, 4, voice(electricPiano()), 0.7, true, 1.0);
    s.notes(p, "1-------4-------", Line::bass, 32, voice(electricPiano()), 0.4, 0.0, 1.0);
    tremolo(s.bar(), p, 8, 0.7, 0.5);
    s.add(p, 1.0, 0.0, 0.25);
}

// ep is a copy with detune raised from 7 to 18. electricPiano() itself is unchanged for other
// loops.
void lofiKeys(Song& s) {
    Stereo p = s.part();
    s.progression("1/9:6 4/9:6");
    FmSound ep = electricPiano();
    ep.detune = 18;
    s.chords(p, "x-----.x----", 60, 5, voice(ep), 0.65, true, 1.0, 0.02);
    s.notes(p, "1-----4-----", Line::bass, 36, voice(subBass(600)), 0.5, 0.0, 0.9);
    // Covers the keys and the sub bass, which share p. The crackle added below escapes this
    // filter.
    lowPass(s.bar(), p, 3200);
    s.add(p, 1.0, 0.0, 0.2);
    s.add(crackle(s.bar(), 60, 31), 0.6);
}

// The gate and then the low-pass act on the saws in that order before the add.
void tranceGate(Song& s) {
    s.progression("1:1");
    Stereo p = sustainedSaws(s.bar(), s.chordHz(0, 64, 4, true), 5, 30, 32);
    gate(s.bar(), p, "XxoXxoXxXxoXxoXx", 0.004, 0.02);
    lowPass(s.bar(), p, 6000);
    s.space().echoSteps = 3;
    s.add(p, 1.0, 0.3, 0.15);
}

// Noise textures: each layer's level is set by its RMS, as resonance changes it a lot.
Stereo levelled(Stereo x, double target) {
    // Sums the squares of both channels together, so the result is one RMS for the stereo pair
    // rather than one per side.
    double sum = 0.0;
    for (std::size_t i = 0; i < x.frames(); ++i) sum += x.left[i] * x.left[i] + x.right[i] * x.right[i];
    // Divides by 2 × frames because each frame adds two squares. If frames() is 0, this is 0/0,
    // giving NaN, which fails the test below, so an empty layer comes back unchanged.
    const double rms = std::sqrt(sum / double(2 * x.frames()));
    // Silence (rms 0) is returned as is rather than divided by zero. Otherwise both channels are
    // scaled by target / rms, so an RMS of 0.2 with target 0.1 halves every sample.
    if (rms > 0.0) {
        for (std::size_t i = 0; i < x.frames(); ++i) {
            x.left[i] *= target / rms;
            x.right[i] *= target / rms;
        }
    }
    // x was taken by value, so the caller's own Stereo keeps its original level.
    return x;
}

// The trailing 33 on noiseSweep is one of 33 to 45 used across the noise recipes, with none
// repeated.
void bandPassSweep(Song& s) {
    s.add(levelled(noiseSweep(s.bar(), Colour::white, Filter::bandPass, Motion{Shape::sine, 1, 250, 7000, 0.0, 0.1}, 0.8, 33), 0.1),
          1.0);
}

// Levelled to 0.1 like most noise layers, which keeps them near one loudness whatever the filter's
// resonance does to the raw level.
void pinkRiser(Song& s) {
    s.add(levelled(noiseSweep(s.bar(), Colour::pink, Filter::lowPass, Motion{Shape::rampUp, 1, 180, 14000}, 0.55, 34), 0.1), 1.0);
}

// The gate pattern repeats every four steps, once per beat, which matches the 4 given to the
// Motion. Levelling comes after the gate, so the silent gaps count in the RMS.
void highPassWhoosh(Song& s) {
    // A whoosh on every beat: the band rises as the noise swells, and drops on the beat.
    Stereo x = noiseSweep(s.bar(), Colour::pink, Filter::bandPass, Motion{Shape::rampUp, 4, 300, 9000, 0.0, 0.05}, 0.5, 35);
    gate(s.bar(), x, "oxX.oxX.oxX.oxX.", 0.03, 0.05);
    s.add(levelled(x, 0.1), 1.0, 0.0, 0.2);
}

// m.seed is set to 36, the same number passed as noiseSweep's last argument.
void sampleAndHold(Song& s) {
    Motion m{Shape::steps, 1, 350, 5000};
    m.stepsPerCycle = 16;
    m.seed = 36;
    s.space().echoSteps = 3;
    s.add(levelled(noiseSweep(s.bar(), Colour::white, Filter::bandPass, m, 0.9, 36), 0.1), 1.0, 0.25);
}

// The spray is levelled to 0.04 before it is mixed in, but x is not levelled first, so their
// balance depends on x's raw level. The final levelled call sets the overall loudness after the
// tremolo.
void oceanSurf(Song& s) {
    // A wave rolls in (the roar opens up and swells) and draws back hissing.
    Stereo x = noiseSweep(s.bar(), Colour::brown, Filter::lowPass, Motion{Shape::sine, 1, 200, 2000, 0.0, 0.3}, 0.15, 37);
    Stereo spray = noiseSweep(s.bar(), Colour::pink, Filter::highPass, Motion{Shape::sine, 1, 2500, 6000, 0.1, 0.3}, 0.1, 38);
    tremolo(s.bar(), spray, 1, 0.95, 0.3);
    x.add(levelled(spray, 0.04), 1.0);
    tremolo(s.bar(), x, 1, 0.85, 0.3);
    s.add(levelled(x, 0.1), 1.0);
}

// Order matters: formants, then the gate, then the level, which is measured on the gated result.
void whisperVowels(Song& s) {
    Stereo x = noiseSweep(s.bar(), Colour::pink, Filter::highPass, Motion{Shape::held, 1, 150, 150}, 0.1, 39);
    formants(s.bar(), x, "aiou");
    gate(s.bar(), x, "X...x...X...x...", 0.05, 0.35);
    s.add(levelled(x, 0.1), 1.0, 0.0, 0.3);
}

// Built from resonatedNoise on the single chord from chordHz(0, ...), then swept and levelled.
void pitchedWind(Song& s) {
    s.progression("1/7:1");
    Stereo x = resonatedNoise(s.bar(), s.chordHz(0, 55, 4, false), 0.985, 2800, 40);
    sweepFilter(s.bar(), x, Filter::lowPass, Motion{Shape::sine, 1, 500, 6000, 0.25, 0.2}, 0.1);
    s.add(levelled(x, 0.1), 1.0, 0.0, 0.3);
}

// Echo is set to 3 steps on the shared space, the same value most echoing recipes use.
void gatedNoise(Song& s) {
    Stereo x = noiseSweep(s.bar(), Colour::white, Filter::bandPass, Motion{Shape::held, 1, 2200, 2200}, 0.5, 41);
    gate(s.bar(), x, "X.x.XxX.x.XxX.xo", 0.003, 0.0);
    s.space().echoSteps = 3;
    s.add(levelled(x, 0.1), 1.0, 0.3);
}

// Each layer is levelled on its own (0.025, 0.06 and 0.04) and then summed without renormalising.
// If the layers are roughly uncorrelated, the mix lands near sqrt(0.025² + 0.06² + 0.04²) ≈ 0.076.
void rain(Song& s) {
    Stereo x = crackle(s.bar(), 900, 42);
    Stereo wash = noiseSweep(s.bar(), Colour::pink, Filter::lowPass, Motion{Shape::triangle, 3, 2500, 6000}, 0.1, 43);
    Stereo rumble = noiseSweep(s.bar(), Colour::brown, Filter::lowPass, Motion{Shape::held, 1, 120, 120}, 0.2, 44);
    x = levelled(x, 0.025);
    x.add(levelled(wash, 0.06), 1.0);
    x.add(levelled(rumble, 0.04), 1.0);
    s.add(x, 1.0, 0.0, 0.2);
}

// The high-pass and tremolo both act before levelled, so the final RMS is 0.1 after all
// processing.
void whistlingWind(Song& s) {
    // Wind whistling through a resonant low-pass that rises and falls twice a bar, swaying
    // from side to side on the beats.
    Stereo x = noiseSweep(s.bar(), Colour::brown, Filter::lowPass, Motion{Shape::triangle, 2, 300, 3200, 0.0, 0.15}, 0.93, 45);
    highPass(s.bar(), x, 150);
    tremolo(s.bar(), x, 4, 0.6, 0.5);
    s.add(levelled(x, 0.1), 1.0, 0.0, 0.3);
}

// The counts 4 + 4 + 4 + 4 add to 16. Echo feedback is set to 0.45 alongside the echo steps.
void synthArp(Song& s) {
    Stereo p = s.part();
    s.progression("1:4 6:4 3:4 7:4");
    s.notes(p, "0123012301230123", Line::arp, 57, voice(pluckSaw()), 0.5, 0.0, 0.6);
    s.space().echoSteps = 3;
    s.space().echoFeedback = 0.45;
    s.add(p, 1.0, 0.35, 0.1);
}

// Echo steps is 6 here, the longest in this file; most echoing recipes use 3.
void bellArp(Song& s) {
    Stereo p = s.part();
    s.progression("1/7:8 6/7:8");
    s.notes(p, "0.2.1.3.2.4.3.1.", Line::arp, 64, voice(bell()), 0.5, 0.0, 1.0);
    s.space().echoSteps = 6;
    s.add(p, 1.0, 0.3, 0.3);
}

// Three marimba lines share p, each with its own level and pan-like argument.
void marimbaWaltz(Song& s) {
    Stereo p = s.part();
    s.progression("1:6 5:6");
    s.notes(p, "1.3.5.8.5.3.", Line::melody, 60, voice(marimba()), 0.8, -0.2);
    s.notes(p, "5...........", Line::bass, 41, voice(marimba()), 0.6, 0.2);
    s.notes(p, "......2.4.7.", Line::melody, 72, voice(marimba()), 0.5, 0.3);
    s.add(p, 1.0, 0.0, 0.2);
}

void kalimbaSixEight(Song& s) {
    Stereo p = s.part();
    s.notes(p, "5.3.1.3.6.5.3.2.1...", Line::melody, 62, voice(kalimba()), 0.8);
    s.notes(p, "1.....5.....", Line::melody, 50, voice(kalimba()), 0.6);
    s.add(p, 1.0, 0.0, 0.3);
}

// The 16 characters 0 to F match the 16 steps of a 4 × 4 bar.
void harpGlissando(Song& s) {
    Stereo p = s.part();
    s.progression("1/9:16");
    s.notes(p, "0123456789ABCDEF", Line::arp, 49, voice(harp()), 0.55, 0.0, 1.0);
    s.add(p, 1.0, 0.0, 0.35);
}

// Two music-box lines share p.
void musicBoxWaltz(Song& s) {
    Stereo p = s.part();
    s.notes(p, "5.3.1.2.3.5.", Line::melody, 79, voice(musicBox()), 0.7, 0.2);
    s.notes(p, "1...5...8...", Line::melody, 67, voice(musicBox()), 0.45, -0.2);
    s.add(p, 1.0, 0.0, 0.4);
}

// Melody and bass both use steelPan and share p. The shaker stays apart in d.
void steelDrum(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1:8 5:8");
    s.notes(p, "1.3.5.3.6.5.3.1.", Line::melody, 67, voice(steelPan()), 0.7, 0.2);
    s.notes(p, "1..5..1.5..2..5.", Line::bass, 43, voice(steelPan()), 0.45, -0.2);
    s.hits(d, "xoxoxoxoxoxoxoxo", voice(kShaker), 0.25, -0.4);
    s.add(p, 1.0, 0.0, 0.2);
    s.add(d, 1.0);
}

// The counts 6 + 6 give 12, the bar's 2 beats × 6 steps.
void fingerpicking(Song& s) {
    Stereo p = s.part();
    s.progression("1:6 6:6");
    s.notes(p, "0.2.1.3.2.1.", Line::arp, 40, voice(guitar()), 0.7, 0.0, 2.0);
    s.add(p, 1.0, 0.0, 0.25);
}

// Lead and bass go into separate parts. The bass uses sawBass(400, 1.5).
void squareRiff(Song& s) {
    Stereo p = s.part(), b = s.part();
    s.notes(p, "1.3.4.5-.3.1.7-.", Line::melody, 62, voice(squareLead()), 0.4, 0.0, 0.85);
    s.notes(b, "1.......4...5...", Line::melody, 38, voice(sawBass(400, 1.5)), 0.4, 0.0, 0.9);
    s.space().echoSteps = 3;
    s.add(p, 1.0, 0.3, 0.1);
    s.add(b, 1.0);
}

// The filter sweep acts on the whole pluck line after it is written.
void berlinSequence(Song& s) {
    Stereo p = s.part();
    s.notes(p, "1181a1A1181a1Aa1", Line::melody, 45, voice(pluckSaw()), 0.5, 0.0, 0.5);
    sweepFilter(s.bar(), p, Filter::lowPass, Motion{Shape::sine, 1, 400, 6000}, 0.3);
    s.space().echoSteps = 3;
    s.add(p, 1.0, 0.35, 0.0);
}

// The chord pattern uses 'd' and 'u' characters rather than 'x'.
void folkStrum(Song& s) {
    Stereo p = s.part();
    s.progression("1:8 4:8");
    s.chords(p, "d.d.u.udu.d.u.ud", 43, 6, voice(guitar()), 0.9, false, 1.2, 0.014);
    s.add(p, 1.0, 0.0, 0.2);
}

// The counts 4 + 4 + 4 + 4 add to 16. p holds both the muted-guitar and the brass chords.
void skaUpstrokes(Song& s) {
    Stereo p = s.part(), b = s.part(), d = s.part();
    s.progression("1:4 4:4 5:4 4:4");
    s.chords(p, "..x...x...x...x.", 60, 4, voice(mutedGuitar()), 0.9, true, 0.5);
    s.chords(p, "..x...x...x...x.", 67, 3, voice(brass()), 0.2, true, 0.3);
    s.notes(b, "1.3.5.3.1.3.5.3.", Line::bass, 34, voice(bassString()), 0.9);
    s.hits(d, "....x.......x...", voice(kRim), 0.5);
    s.hits(d, "X.......X.......", voice(kRockKick), 0.6);
    s.add(p, 1.0, 0.0, 0.15);
    s.add(b, 1.0);
    s.add(d, 1.0);
}

// The counts 6 + 6 give 12, from 3 beats × 4 steps.
void flamenco(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1:6 2:6");
    s.chords(p, "drrrx.d.u.x.", 40, 6, voice(nylon()), 0.9, false, 0.9, 0.008);
    s.hits(d, "..x.x...x.x.", clapVoice(1700), 0.4);
    s.add(p, 1.0, 0.0, 0.2);
    s.add(d, 1.0, 0.0, 0.2);
}

// The guitar is saturated and then low-passed, then added at 0.6, below the drums' 1.0.
void palmMutes(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1/p:8 6/p:4 7/p:4");
    s.chords(p, "mmmmmmmmx-mmx-mm", 40, 3, voice(guitar()), 0.8, false, 0.9, 0.004);
    saturate(p, 4.0);
    lowPass(s.bar(), p, 5000);
    s.hits(d, "X.X.....X.X.....", voice(kRockKick), 0.8);
    s.hits(d, "....X.......X...", voice(kRockSnare), 0.7);
    s.add(p, 0.6);
    s.add(d, 1.0, 0.0, 0.15);
}

// Two guitar layers share p: muted strokes all bar long, plus one held chord at the start.
void funkScratch(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1/9:16");
    s.chords(p, "x.xXx.x.xx.xX.x.", 52, 5, voice(mutedGuitar()), 0.8, false, 0.4, 0.004);
    s.chords(p, "X-..............", 52, 5, voice(guitar()), 0.5, false, 0.9, 0.01);
    s.hits(d, "X.....X...X.....", voice(kTightKick), 0.6);
    s.add(p, 1.0, 0.0, 0.15);
    s.add(d, 1.0);
}

// Both lines share the same arp pattern, two octaves apart in their starting values (48 and 60),
// and are panned apart.
void jangle(Song& s) {
    Stereo p = s.part();
    s.progression("1/a:8 4/a:8");
    s.notes(p, "0213021302130213", Line::arp, 48, voice(guitar()), 0.5, -0.2, 2.0);
    s.notes(p, "0213021302130213", Line::arp, 60, voice(PluckSound{0.8, 2.0, 0.1, 0.12}), 0.3, 0.3, 2.0);
    s.add(p, 1.0, 0.0, 0.3);
}

// pump acts on the chords in c only, not on the drums or the bass.
void deepHouse(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1/9:16");
    s.hits(d, "X...X...X...X...", voice(k909Kick), 0.9);
    s.hits(d, "....x.......x...", clapVoice(1000), 0.45);
    s.hits(d, "..x...x...x...x.", voice(k909Open), 0.3, 0.3);
    s.hits(d, "xoxoxoxoxoxoxoxo", voice(kShaker), 0.2, -0.4);
    s.chords(c, "..x..x....x..x..", 60, 5, voice(electricPiano()), 0.7, true, 0.5);
    s.notes(b, "..1...1...1..1..", Line::bass, 29, voice(subBass(500)), 0.8, 0.0, 0.6);
    pump(s.bar(), c, "x...x...x...x...", 0.5, 0.12);
    s.add(d, 1.0, 0.0, 0.1);
    s.add(c, 1.0, 0.2, 0.2);
    s.add(b, 1.0);
}

// The low-pass is applied to c only, after the chords are written.
void hipHopSoul(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1/9:8 4/9:8");
    s.hits(d, "X.....X...X..X..", voice(kDustyKick), 0.9);
    s.hits(d, "....X.......X...", voice(kDustySnare), 0.8);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kDustyHat), 0.3, 0.3);
    s.chords(c, "x-----.x--------", 60, 5, voice(electricPiano()), 0.7, true, 1.0, 0.02);
    s.notes(b, "1-----.5.1------", Line::bass, 31, voice(fmBass()), 0.5, 0.0, 0.8);
    lowPass(s.bar(), c, 5000);
    s.add(d, 1.0, 0.0, 0.1);
    s.add(c, 1.0, 0.0, 0.2);
    s.add(b, 1.0);
}

// The counts 4 + 4 + 4 + 4 add to 16. Electric piano and strings share c.
void softPopBallad(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1:4 5:4 6:4 4:4");
    s.chords(c, "x-x-x-x-x-x-x-x-", 62, 4, voice(electricPiano()), 0.6, true, 1.0, 0.01);
    s.chords(c, "x---x---x---x---", 62, 4, voice(strings()), 0.25, true, 1.0);
    s.notes(b, "1---1---1---1---", Line::bass, 38, voice(bassString()), 0.8, 0.0, 0.95);
    s.hits(d, "X.......X.x.....", voice(kRockKick), 0.6);
    s.hits(d, "....x.......x...", voice(kRim), 0.35);
    s.hits(d, "x.x.x.x.x.x.x.x.", voice(kShaker), 0.15, 0.4);
    s.add(c, 1.0, 0.0, 0.25);
    s.add(b, 1.0);
    s.add(d, 1.0, 0.0, 0.15);
}

// The guitar part is saturated and then low-passed before it is added at 0.45.
void rockBand(Song& s) {
    Stereo d = s.part(), g = s.part(), b = s.part();
    s.progression("1/p:8 7/p:4 4/p:4");
    s.hits(d, "X.x...x.X.x...x.", voice(kRockKick), 0.9);
    s.hits(d, "....X.......X...", voice(kRockSnare), 0.8);
    s.hits(d, "X.x.X.x.X.x.X.x.", voice(kRide), 0.2, 0.4);
    s.chords(g, "d-d-d-d-d-d-d-d-", 40, 4, voice(guitar()), 0.7, false, 1.0, 0.008);
    saturate(g, 5.0);
    lowPass(s.bar(), g, 4500);
    s.notes(b, "1.1.1.1.1.1.1.1.", Line::bass, 33, voice(bassString()), 0.8);
    s.add(d, 1.0, 0.0, 0.15);
    s.add(g, 0.45);
    s.add(b, 1.0);
}

// The clav and the brass chords share c. The slap bass has its own part.
void funkBand(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1/7:16");
    s.hits(d, "X.....X.X.....X.", voice(kTightKick), 0.9);
    s.hits(d, "....X..o..o.X...", voice(kRockSnare), 0.7);
    s.hits(d, "xxxxxxxxxxxxxxxx", voice(kRockHat), 0.2, 0.35);
    s.chords(c, ".x.x..x..x.x..x.", 60, 4, voice(clav()), 0.5, true, 0.4);
    s.chords(c, "......X-.....X-.", 67, 3, voice(brass()), 0.3, true, 0.8);
    s.notes(b, "1..A.a..1.7.5.3.", Line::bass, 40, voice(slapString()), 0.8, 0.0, 0.6);
    s.add(d, 1.0);
    s.add(c, 1.0, 0.0, 0.1);
    s.add(b, 1.0);
}

// The counts 6 + 6 give 12, from 4 beats × 3 steps.
void jazzTrio(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("2/9:6 5/9:6");
    s.hits(d, "X..x.xX..x.x", voice(kRide), 0.3, 0.35);
    s.hits(d, "...x.....x..", voice(HatSound{0.03, 6000, 0.5, 0.9}), 0.18, -0.3);
    s.hits(d, "x.....x.....", brushVoice(0.3), 0.4, -0.2);
    s.chords(c, "..x-...x-...", 58, 4, voice(electricPiano()), 0.6, true, 0.8, 0.015);
    s.notes(b, "1..3..5..6..", Line::bass, 34, voice(bassString()), 0.9);
    s.add(d, 1.0, 0.0, 0.2);
    s.add(c, 1.0, 0.0, 0.2);
    s.add(b, 1.0);
}

// The counts 8 + 8 give 16.
void bossaNova(Song& s) {
    Stereo d = s.part(), g = s.part(), b = s.part();
    s.progression("2/7:8 5/7:8");
    s.hits(d, "x..x..x...x..x..", voice(kRim), 0.4, 0.2);
    s.hits(d, "xxxxxxxxxxxxxxxx", voice(kShaker), 0.15, -0.4);
    s.chords(g, "x.xx.x.xx.xx.x.x", 47, 4, voice(nylon()), 0.7, false, 0.6, 0.004);
    s.notes(b, "1..5..5.1..5..5.", Line::bass, 36, voice(bassString()), 0.9);
    s.add(d, 1.0, 0.0, 0.1);
    s.add(g, 1.0, 0.0, 0.2);
    s.add(b, 1.0);
}

// The counts 6 + 6 give 12, from 2 beats × 6 steps.
void bembeSixEight(Song& s) {
    Stereo d = s.part(), b = s.part();
    s.progression("1:6 7:6");
    s.hits(d, "X.X.XX.X.X.X", voice(kAgogo), 0.35, 0.35);
    s.hits(d, "x..x.xx..x.x", voice(kCongaHigh), 0.5, -0.3);
    s.hits(d, "X.....X.....", voice(kCongaLow), 0.6, -0.1);
    s.hits(d, "xoxxoxxoxxox", voice(kShaker), 0.25, 0.5);
    s.hits(d, "......x..x.x", voice(kBongo), 0.4, 0.2);
    s.notes(b, "1..5..1..8..", Line::bass, 38, voice(fmBass()), 0.4);
    s.add(d, 1.0, 0.0, 0.15);
    s.add(b, 1.0);
}

// Three echo settings are changed here (steps, feedback and damping); this is the only recipe that
// sets echoDamping.
void minimalTechno(Song& s) {
    Stereo d = s.part(), c = s.part();
    s.progression("1/7:16");
    s.hits(d, "X...X...X...X...", voice(KickSound{48, 100, 0.02, 0.33, 0.5, 2.0}), 0.9);
    s.hits(d, "..x...x...x...x.", voice(k909Hat), 0.35, 0.3);
    s.hits(d, "......x.......x.", voice(kRim), 0.25, -0.3);
    s.chords(c, "...x.....x......", 57, 4, voice(dubChord()), 0.6, true, 0.5);
    s.space().echoSteps = 3;
    s.space().echoFeedback = 0.55;
    s.space().echoDamping = 2500;
    s.add(d, 1.0, 0.0, 0.15);
    s.add(c, 1.0, 0.6, 0.0);
}

// The low-pass hits the drums in d before the strings and sub are written into their own parts, so
// only the drums are filtered.
void tripHop(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1:8 6/7:8");
    s.hits(d, "X.......X.X.....", voice(KickSound{52, 60, 0.03, 0.3, 0.4, 1.5}), 1.0);
    s.hits(d, "....X.......X...", voice(SnareSound{170, 0.08, 0.25, 3500, 0.45, 300}), 0.85);
    s.hits(d, "x.xxx.x.x.xxx.x.", voice(kDustyHat), 0.25, 0.3);
    lowPass(s.bar(), d, 5000);
    s.chords(c, "x-------x-------", 55, 4, voice(strings()), 0.4, true, 1.0);
    s.notes(b, "1-------6-------", Line::melody, 35, voice(subBass(300)), 0.6, 0.0, 0.95);
    s.add(d, 1.0, 0.0, 0.2);
    s.add(c, 1.0, 0.0, 0.3);
    s.add(b, 1.0);
    s.add(crackle(s.bar(), 30, 68), 0.4);
}

// tremolo runs on o after the organ chords and bass are in it. The claps and tambourine in d are
// not affected.
void gospelSixEight(Song& s) {
    Stereo o = s.part(), d = s.part();
    s.progression("1:6 4:3 5:3");
    s.chords(o, "x.xx.xx.xx.x", 60, 4, voice(organ({8, 0, 8, 8, 0, 0, 0, 0, 4}, 0.5, 0.5)), 0.45, true, 0.8);
    s.notes(o, "1.....4..5..", Line::bass, 32, voice(organ({8, 0, 8, 0, 0, 0, 0, 0, 0}, 0.2, 0.0)), 0.5, 0.0, 0.9);
    tremolo(s.bar(), o, 12, 0.25, 0.5);
    s.hits(d, "...x.....x..", clapVoice(1100), 0.5);
    s.hits(d, "x.xx.xx.xx.x", voice(kTambourine), 0.25, 0.4);
    s.add(o, 1.0, 0.0, 0.3);
    s.add(d, 1.0, 0.0, 0.3);
}

// Strings and muted guitar share c. The bass alternates two values on every step.
void disco(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1/7:8 4/7:8");
    s.hits(d, "X...X...X...X...", voice(KickSound{54, 100, 0.02, 0.2, 0.4, 1.2}), 0.85);
    s.hits(d, "....x.......x...", voice(kRockSnare), 0.6);
    s.hits(d, "..X...X...X...X.", voice(kOpenHat), 0.35, 0.3);
    s.chords(c, "...x-.....x-....", 64, 4, voice(strings()), 0.4, true, 0.8);
    s.chords(c, "x.x.x.x.x.x.x.x.", 52, 4, voice(mutedGuitar()), 0.5, false, 0.5, 0.004);
    s.notes(b, "a1a1a1a1a1a1a1a1", Line::bass, 45, voice(sawBass(700, 1.0)), 0.45, 0.0, 0.6);
    s.add(d, 1.0, 0.0, 0.1);
    s.add(c, 1.0, 0.0, 0.2);
    s.add(b, 1.0);
}

// The counts 10 + 6 give 16.
void twoStepGarage(Song& s) {
    Stereo d = s.part(), c = s.part(), b = s.part();
    s.progression("1/7:10 6/7:6");
    s.hits(d, "X.........X.....", voice(k909Kick), 0.9);
    s.hits(d, "....X.......X...", voice(kBrightSnare), 0.7);
    s.hits(d, "x.xxx.xxx.xxx.xx", voice(k909Hat), 0.25, 0.3);
    s.chords(c, "x..x......x..x..", 60, 4, voice(organ({0, 0, 8, 6, 4, 0, 0, 0, 0}, 0.6, 0.3)), 0.5, true, 0.4);
    s.notes(b, "1-....1-..6-....", Line::bass, 34, voice(subBass(800)), 0.8, 0.0, 0.9);
    s.add(d, 1.0, 0.0, 0.1);
    s.add(c, 1.0, 0.2, 0.15);
    s.add(b, 1.0);
}

// The log drum comes from logDrum, whose second value is 0.6 × its first at any pitch.
void amapiano(Song& s) {
    Stereo d = s.part(), c = s.part();
    s.progression("1/7:8 4/7:8");
    s.hits(d, "X...X...X...X...", voice(KickSound{55, 60, 0.02, 0.15, 0.3, 1.0}), 0.7);
    s.hits(d, "xxxxxxxxxxxxxxxx", voice(kShaker), 0.25, 0.4);
    s.hits(d, "......X......X..", voice(kWoodblock), 0.25, -0.4);
    s.hits(d, "..X..X....X..X.X", voice(logDrum(midiToHz(38))), 0.9);
    s.chords(c, "x-------x-------", 62, 5, voice(pwmPad()), 0.4, true, 1.0);
    s.add(d, 1.0, 0.0, 0.15);
    s.add(c, 1.0, 0.0, 0.3);
}

// Room size and echo steps are both set on the shared space before the three adds.
void synthwave(Song& s) {
    Stereo d = s.part(), c = s.part(), a = s.part();
    s.progression("1:8 6:4 7:4");
    s.hits(d, "X.......X.......", voice(k909Kick), 0.8);
    s.hits(d, "....X.......X...", voice(SnareSound{190, 0.05, 0.35, 7000, 0.3, 500}), 0.8);
    s.chords(c, "x-------x---x---", 60, 4, voice(pwmPad()), 0.4, true, 1.0);
    s.notes(a, "0123212301232123", Line::arp, 64, voice(pluckSaw()), 0.35, 0.0, 0.5);
    s.space().roomSize = 0.9;
    s.space().echoSteps = 3;
    s.add(d, 1.0, 0.0, 0.45);
    s.add(c, 1.0, 0.0, 0.2);
    s.add(a, 1.0, 0.3, 0.0);
}

// The bass is levelled to 0.06 after the formant filter, so the filter's level change does not
// shift the mix.
void electroFunk(Song& s) {
    Stereo d = s.part(), b = s.part();
    s.progression("1:16");
    s.hits(d, "X.....X...X.....", voice(KickSound{50, 60, 0.04, 0.4, 0.2, 2.0}), 0.9);
    s.hits(d, "....x.......x...", clapVoice(1250), 0.6);
    s.hits(d, "x.x.X.x.x.x.X.x.", voice(kCowbell), 0.15, 0.3);
    s.hits(d, "xxxxxxxxxxxxxxxx", voice(k909Hat), 0.15, -0.3);
    s.notes(b, "1.1.A.1..3.5.7.8", Line::bass, 36, voice(sawBass(900, 1.0)), 0.4, 0.0, 0.7);
    formants(s.bar(), b, "aeio");
    s.add(d, 1.0, 0.0, 0.1);
    s.add(levelled(b, 0.06), 1.0);
}

// The longest final notes argument in this file (4.0).
void tanpuraDrone(Song& s) {
    Stereo p = s.part();
    s.notes(p, "5...8...8...1...", Line::melody, 36, voice(tanpura()), 0.8, 0.0, 4.0);
    s.add(p, 1.0, 0.0, 0.3);
}

void organDrone(Song& s) {
    // Drawbar-like partials up to the fourth octave: a full, bright organ for the comb to work on.
    const std::vector<double> ratios{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0, 12.0, 16.0};
    // Paired by index with the ten ratios above, so the two vectors must keep the same length.
    const std::vector<double> amplitudes{0.6, 0.5, 0.35, 0.3, 0.12, 0.2, 0.15, 0.06, 0.08, 0.05};
    // Three fundamentals, each given the same ten partials.
    Stereo p = sustainedPartials(s.bar(), {midiToHz(41), midiToHz(48), midiToHz(53)}, ratios, amplitudes, 0.5);
    tremolo(s.bar(), p, 7, 0.35, 0.3);
    s.add(p, 1.0, 0.0, 0.3);
}

// Two bell lines share p, panned to opposite sides.
void bellChimes(Song& s) {
    Stereo p = s.part();
    s.notes(p, "5..3.....8..2...", Line::melody, 72, voice(bell()), 0.6, 0.3, 2.0);
    s.notes(p, "..6.....1....5..", Line::melody, 60, voice(bell()), 0.5, -0.3, 2.0);
    s.space().roomSize = 1.0;
    s.add(p, 1.0, 0.0, 0.5);
}

// The tremolo runs on p before q is mixed in, so the music-box arpeggio escapes it.
void shimmerCloud(Song& s) {
    s.progression("1/a:1");
    Stereo p = sustainedPartials(s.bar(), s.chordHz(0, 76, 4, false), {1.0, 2.0, 3.0}, {0.5, 0.2, 0.08}, 1.2);
    tremolo(s.bar(), p, 3, 0.5, 0.5);
    Stereo q = s.part();
    s.notes(q, "0.2.1.3.2.3", Line::arp, 84, voice(musicBox()), 0.25, 0.0, 1.0);
    p.add(q, 1.0);
    s.space().roomSize = 1.0;
    s.add(p, 1.0, 0.2, 0.5);
}

// The strike's first value is hz × 2.71, the same as the bowl's second partial ratio.
void singingBowl(Song& s) {
    const double hz = midiToHz(59);
    Stereo p = sustainedPartials(s.bar(), {hz}, {1.0, 2.71, 5.15, 8.18}, {0.6, 0.35, 0.2, 0.1}, 1.6);
    Stereo strike = s.part();
    s.hits(strike, "x...............", voice(ClickSound{hz * 2.71, 0.4, 0.0, 0.3}), 0.3);
    p.add(strike, 1.0);
    s.add(p, 1.0, 0.0, 0.4);
}

// The low-pass and gate act on the saw chord before the sub is added, so the sub is not gated.
void ambientPulse(Song& s) {
    // A soft saw chord pulsing in eighths over a held sub, with echoes between the pulses.
    s.progression("1/9:1");
    Stereo p = sustainedSaws(s.bar(), s.chordHz(0, 56, 5, false), 3, 12, 79);
    lowPass(s.bar(), p, 2200);
    gate(s.bar(), p, "xoxoxoxoxoxoxoxo", 0.03, 0.2);
    Stereo sub = sustainedPartials(s.bar(), {midiToHz(32)}, {1.0}, {0.5}, 0.0);
    p.add(sub, 0.6);
    s.space().echoSteps = 3;
    s.add(p, 1.0, 0.25, 0.3);
}

// pulse copies squareLead: a pulse wave with width 0.125, one voice, no vibrato and cutoff 9000.
// It keeps the lead's detune, spread, envelope and ADSR.
void chiptune(Song& s) {
    Stereo p = s.part(), d = s.part();
    s.progression("1:4 6:4 4:4 5:4");
    SynthSound pulse = squareLead();
    pulse.wave = Wave::pulse;
    pulse.pulseWidth = 0.125;
    pulse.unison = 1;
    pulse.vibrato = 0.0;
    pulse.cutoff = 9000;
    s.notes(p, "0240240240240242", Line::arp, 64, voice(pulse), 0.3, 0.2, 0.7);
    SynthSound tri = subBass(6000);
    s.notes(p, "1.1.1.1.1.1.5.5.", Line::bass, 36, voice(tri), 0.6, -0.2, 0.8);
    s.hits(d, "x...x...x...x.x.", voice(HatSound{0.06, 1500, 0.0, 1.0}), 0.8);
    s.hits(d, "..x...x...x...x.", voice(HatSound{0.015, 6000, 0.0, 1.0}), 0.4, 0.3);
    s.add(p, 1.0);
    s.add(d, 1.0);
}

// Position sets each loop's number: entry i answers to number i + 1, so reordering renumbers
// loops. Since the array holds 80 entries, a missing initializer would leave a null make, which
// the static_assert below catches.
constexpr std::array<Recipe, 80> kRecipes = {{
    {"rock beat", 120, 4, 4, 0.0, E, Mode::minor, rockBeat},
    {"funk drums", 100, 4, 4, 0.1, A, Mode::minor, funkDrums},
    {"house drums", 124, 4, 4, 0.0, A, Mode::minor, houseDrums},
    {"boom bap", 94, 4, 4, 0.28, C, Mode::minor, boomBap},
    {"breakbeat", 140, 4, 4, 0.0, D, Mode::minor, breakbeat},
    {"waltz brushes", 96, 3, 4, 0.2, F, Mode::major, waltzBrushes},
    {"6/8 shuffle", 58, 2, 6, 0.0, G, Mode::major, shuffleSixEight},
    {"trap", 140, 4, 8, 0.0, F, Mode::minor, trap},
    {"drum and bass", 170, 4, 4, 0.0, A, Mode::minor, drumAndBass},
    {"latin percussion", 116, 4, 4, 0.0, C, Mode::major, latinPercussion},
    {"afrobeat", 112, 4, 4, 0.12, D, Mode::dorian, afrobeat},
    {"jazz in five", 160, 5, 3, 0.0, Bb, Mode::major, jazzFive},
    {"seven eight", 200, 7, 2, 0.0, E, Mode::minor, sevenEight},
    {"marching snare", 132, 4, 4, 0.0, C, Mode::major, marchingSnare},
    {"acid line", 130, 4, 4, 0.0, A, Mode::minor, acidLine},
    {"slap bass", 104, 4, 4, 0.08, E, Mode::dorian, slapBass},
    {"reggae one drop", 150, 4, 4, 0.1, G, Mode::major, reggaeOneDrop},
    {"walking bass", 132, 4, 3, 0.0, Bb, Mode::major, walkingBass},
    {"synth bass drive", 100, 4, 4, 0.0, D, Mode::minor, synthBassDrive},
    {"reese bass", 170, 4, 4, 0.0, F, Mode::minor, reeseDnb},
    {"wobble bass", 140, 4, 4, 0.0, E, Mode::minor, dubstepWobble},
    {"supersaw anthem", 128, 4, 4, 0.0, C, Mode::major, supersawAnthem},
    {"string ensemble", 84, 3, 4, 0.0, D, Mode::major, stringEnsemble},
    {"church organ", 100, 4, 4, 0.0, Eb, Mode::major, churchOrgan},
    {"analog pad", 112, 4, 4, 0.0, F, Mode::minor, analogPad},
    {"glass pad", 96, 4, 4, 0.0, Bb, Mode::lydian, glassPadLoop},
    {"choir", 108, 4, 4, 0.0, G, Mode::minor, choir},
    {"brass stabs", 116, 4, 4, 0.0, D, Mode::major, brassStabs},
    {"tremolo piano", 93, 4, 4, 0.0, Ab, Mode::major, tremoloRhodes},
    {"lo-fi keys", 80, 3, 4, 0.25, C, Mode::minor, lofiKeys},
    {"trance gate", 138, 4, 4, 0.0, E, Mode::minor, tranceGate},
    {"band-pass sweep", 120, 4, 4, 0.0, C, Mode::major, bandPassSweep},
    {"pink riser", 132, 4, 4, 0.0, C, Mode::major, pinkRiser},
    {"high-pass whooshes", 104, 4, 4, 0.0, C, Mode::major, highPassWhoosh},
    {"sample and hold", 126, 4, 4, 0.0, C, Mode::major, sampleAndHold},
    {"ocean surf", 96, 4, 4, 0.0, C, Mode::major, oceanSurf},
    {"whispered vowels", 110, 4, 4, 0.0, C, Mode::major, whisperVowels},
    {"pitched wind", 100, 4, 4, 0.0, G, Mode::minor, pitchedWind},
    {"gated noise", 140, 4, 4, 0.0, C, Mode::major, gatedNoise},
    {"rain", 90, 3, 4, 0.0, C, Mode::major, rain},
    {"whistling wind", 118, 4, 4, 0.0, C, Mode::major, whistlingWind},
    {"synth arpeggio", 128, 4, 4, 0.0, A, Mode::minor, synthArp},
    {"bell arpeggio", 100, 4, 4, 0.0, Db, Mode::minor, bellArp},
    {"marimba waltz", 108, 3, 4, 0.0, F, Mode::major, marimbaWaltz},
    {"kalimba", 70, 2, 6, 0.0, Bb, Mode::major, kalimbaSixEight},
    {"harp glissando", 105, 4, 4, 0.0, Db, Mode::major, harpGlissando},
    {"music box", 90, 3, 4, 0.0, G, Mode::major, musicBoxWaltz},
    {"steel drum", 122, 4, 4, 0.0, C, Mode::major, steelDrum},
    {"fingerpicking", 66, 2, 6, 0.0, E, Mode::minor, fingerpicking},
    {"square lead riff", 132, 4, 4, 0.0, D, Mode::dorian, squareRiff},
    {"sequencer", 120, 4, 4, 0.0, A, Mode::phrygian, berlinSequence},
    {"folk strum", 104, 4, 4, 0.0, G, Mode::major, folkStrum},
    {"ska upstrokes", 160, 4, 4, 0.0, Bb, Mode::major, skaUpstrokes},
    {"flamenco", 112, 3, 4, 0.0, E, Mode::phrygian, flamenco},
    {"palm mutes", 136, 4, 4, 0.0, E, Mode::minor, palmMutes},
    {"funk guitar", 108, 4, 4, 0.05, E, Mode::mixolydian, funkScratch},
    {"jangle guitar", 112, 4, 4, 0.0, C, Mode::major, jangle},
    {"deep house", 122, 4, 4, 0.0, F, Mode::minor, deepHouse},
    {"hip-hop soul", 96, 4, 4, 0.25, C, Mode::minor, hipHopSoul},
    {"rock band", 126, 4, 4, 0.0, A, Mode::mixolydian, rockBand},
    {"soft pop", 118, 4, 4, 0.0, G, Mode::major, softPopBallad},
    {"funk band", 100, 4, 4, 0.08, E, Mode::dorian, funkBand},
    {"jazz trio", 140, 4, 3, 0.0, Bb, Mode::major, jazzTrio},
    {"bossa nova", 136, 4, 4, 0.0, C, Mode::major, bossaNova},
    {"6/8 bell groove", 68, 2, 6, 0.0, D, Mode::mixolydian, bembeSixEight},
    {"minimal techno", 130, 4, 4, 0.0, Gb, Mode::minor, minimalTechno},
    {"trip-hop", 93, 4, 4, 0.15, B, Mode::minor, tripHop},
    {"gospel 6/8", 62, 2, 6, 0.0, Ab, Mode::major, gospelSixEight},
    {"disco", 118, 4, 4, 0.0, A, Mode::minor, disco},
    {"two-step garage", 132, 4, 4, 0.3, Bb, Mode::minor, twoStepGarage},
    {"log drum groove", 112, 4, 4, 0.1, D, Mode::minor, amapiano},
    {"synthwave", 108, 4, 4, 0.0, E, Mode::minor, synthwave},
    {"electro funk", 110, 4, 4, 0.0, C, Mode::minor, electroFunk},
    {"tanpura drone", 100, 4, 4, 0.0, Db, Mode::major, tanpuraDrone},
    {"organ drone", 120, 4, 4, 0.0, F, Mode::major, organDrone},
    {"bell chimes", 96, 4, 4, 0.0, Eb, Mode::major, bellChimes},
    {"shimmer", 80, 3, 4, 0.0, A, Mode::major, shimmerCloud},
    {"singing bowl", 100, 4, 4, 0.0, B, Mode::major, singingBowl},
    {"ambient pulse", 116, 4, 4, 0.0, Ab, Mode::minor, ambientPulse},
    {"chiptune", 150, 4, 4, 0.0, C, Mode::major, chiptune},
}};

// Every one of the 80 has its recipe.
static_assert(std::all_of(kRecipes.begin(), kRecipes.end(), [](const Recipe& r) { return r.make != nullptr; }));

// Maps 1 to 80 onto indices 0 to 79 and wraps anything else. For example, 81 gives index 0, 0
// gives 79 and -1 gives 78. The added 80 keeps the C++ remainder of a negative number from
// producing a negative index.
const Recipe& recipe(int number) { return kRecipes[std::size_t(((number - 1) % 80 + 80) % 80)]; }

}  // namespace

// Goes through recipe, so out-of-range numbers wrap the same way as in renderLoop.
const char* loopName(int number) { return recipe(number).name; }

// Depends only on beats and bpm. Rock beat gives 4 × 60 / 120 = 2.0 s, seven eight gives 7 × 60 /
// 200 = 2.1 s, and the 6/8 shuffle gives 2 × 60 / 58 ≈ 2.07 s.
double loopSeconds(int number) {
    const Recipe& r = recipe(number);
    return double(r.beats) * 60.0 / r.bpm;
}

Stereo renderLoop(int number, double rate, double seconds) {
    const Recipe& r = recipe(number);
    // A positive seconds overrides the loop's own length. Zero or a negative value falls back to
    // loopSeconds.
    const double length = seconds > 0.0 ? seconds : loopSeconds(number);
    // Frames are length × rate rounded to the nearest whole number: rock beat at 44100 gives 2.0 ×
    // 44100 = 88200 frames.
    Bar bar(rate, std::size_t(std::llround(length * rate)));
    // The seed uses the raw number, not the wrapped one. Numbers 1 and 81 pick the same recipe but
    // get seeds 7919 and 641439. The conversion to 64 bits happens before the multiply.
    Song song(bar, r.beats, r.sub, r.swing, r.root, r.mode, std::uint64_t(number) * 7919u);
    // make must run before finish, since it is what writes the layers into the song.
    r.make(song);
    return song.finish();
}

}  // namespace loopgen
