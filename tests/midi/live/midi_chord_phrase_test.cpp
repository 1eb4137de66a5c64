// Chord phrases loaded from mido-made files (tests/fixtures/phrases): detection with partial
// chords replaced, octave doublings, quantising, master durations and reduction, transposition
// onto a master's chords, and the printed transcripts.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/NumberText.h"
#include "midi/live/MIDIChordPhrase.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"

namespace {

// Resolves a fixture name under the phrases fixture folder into a file URL; every load in this
// file goes through it.
URL fixtureURL(const std::string& name) { return URL::fileURL(testing_support::fixturePath("phrases/" + name)); }

// Holds the three fields the tests compare per regenerated event; the defaulted == lets EXPECT_EQ
// compare whole vectors of notes at once.
struct Note {
    int number;
    double position;
    double duration;
    bool operator==(const Note&) const = default;
};

// Prints a note as {number @position for duration} so gtest failure messages show which event
// differs.
std::ostream& operator<<(std::ostream& os, const Note& n) {
    return os << "{" << n.number << " @" << n.position << " for " << n.duration << "}";
}

// Flattens events1 into Notes in stored order while checking each event is a note start with value
// 100 on the phrase's own channel; these checks are EXPECTs, so a wrong event is still collected
// and the later comparison still runs.
std::vector<Note> notes(const MIDIChordPhrase& phrase) {
    std::vector<Note> out;
    for (const auto& e : phrase.events1) {
        EXPECT_EQ(e->type, PhraseEvent::noteStart);
        EXPECT_EQ(e->value, 100);
        EXPECT_EQ(e->channel, phrase.getChannel());
        out.push_back({e->number, e->position, e->duration});
    }
    return out;
}

// Collects each chord's nrule longName in chord order, e.g. C Major, F Major, G Major for the
// master fixture.
std::vector<std::string> chordNames(const MIDIChordPhrase& phrase) {
    std::vector<std::string> out;
    for (const auto& c : phrase.getChords()) out.push_back(c->nrule->longName);
    return out;
}

// The defaults give a quantised, non-master phrase on channel 0; cases override single fields with
// designated initializers.
struct Options {
    bool master = false;
    bool quantise = true;
    std::int64_t channel = 0;
};

// Sets role, quantising and channel before loadPhrase, then drains the main queue so anything the
// load queued there has run before the caller inspects the phrase or its output.
std::shared_ptr<MIDIChordPhrase> loaded(const std::string& file, Options o = {}) {
    auto phrase = std::make_shared<MIDIChordPhrase>();
    phrase->isMasterTrack = o.master;
    phrase->quantizeEvents = o.quantise;
    phrase->setChannel(o.channel);
    phrase->loadPhrase(fixtureURL(file));
    testing_support::drainMainQueue();
    return phrase;
}

}  // namespace

TEST(MIDIChordPhraseTest, TriadTranscriptMatchesLineForLine) {
    // Lines an earlier test of the same program left on the main queue are not this phrase's.
    testing_support::drainMainQueue();
    // Capture starts here, after the drain above, so only lines from this load are compared.
    testing_support::CapturedOutput out;
    auto phrase = loaded("triad.mid");
    EXPECT_EQ(out.lines(), (std::vector<std::string>{
                               "MIDIPhrase: Sequence length is: 0.0",
                               "MIDIChordPhrase: Warning: No exact chord match (possibly precalculation).",
                               "MIDIChordPhrase: Following chord sequence was detected: ",
                               "0 : C Major at 0.0 (1.0)",
                               "lowest note is: 60",
                               "lowest octave start is: 60",
                               "Following events on channel 0 were (re)generated: ",
                               "0 (60) position: 0.0, duration: 4.0",
                               "1 (64) position: 0.0, duration: 4.0",
                               "2 (67) position: 0.0, duration: 4.0",
                           }));
    // The triad replaced the one-tone chord at beat 0 and took its note.
    ASSERT_EQ(phrase->getChords().size(), 1u);
    // The chord's notes are compared in stored order, 67 before 60, so a change in how a chord
    // collects its notes fails here.
    const auto& chord = *phrase->getChords()[0];
    ASSERT_EQ(chord.notes.size(), 2u);
    EXPECT_EQ(chord.notes[0]->number, 67);
    EXPECT_EQ(chord.notes[1]->number, 60);
    // baseC 60 matches the transcript's lowest octave start of 60.
    EXPECT_EQ(phrase->baseC, 60);
}

TEST(MIDIChordPhraseTest, RegeneratedNotesFollowTheDetectedChords) {
    // Each case names the fixture, its load options, the expected chord long names and the
    // expected events1 in order; the what text tags every failure message.
    struct Case {
        const char* what;
        const char* file;
        Options options;
        std::vector<std::string> chords;
        std::vector<Note> events1;
    };
    const std::vector<Case> cases = {
        {"a C in two octaves is generated twice; the extra tone takes the last note's duration",
         "triad_octave.mid", {}, {"C Major"},
         {{60, 0.0, 1.0}, {64, 0.0, 2.0}, {67, 0.0, 4.0}, {72, 0.0, 4.0}}},
        {"quantised: the fifth at 0.06 snaps to 0.0 and replaces the one-tone chord", "quantise.mid", {},
         {"C 5th"}, {{60, 0.0, 2.0}, {67, 0.0, 2.0}}},
        {"unquantised: two chords", "quantise.mid", {.quantise = false}, {"C key", "C 5th"},
         {{60, 0.0, 2.0}, {60, 0.06, 2.0}, {67, 0.06, 2.0}}},
        {"master chords at 0, 4 and 8 last up to the next chord less 0.0001", "master_c_f_g.mid",
         {.master = true}, {"C Major", "F Major", "G Major"},
         {{60, 0.0, 3.9999}, {64, 0.0, 3.9999}, {67, 0.0, 3.9999}, {65, 4.0, 3.9999}, {69, 4.0, 3.9999},
          {60, 4.0, 3.9999}, {67, 8.0, 7.9999}, {71, 8.0, 7.9999}, {62, 8.0, 7.9999}}},
        {"master C C F C reduces to C F C", "master_c_c_f_c.mid", {.master = true},
         {"C Major", "F Major", "C Major"},
         {{60, 0.0, 7.9999}, {64, 0.0, 7.9999}, {67, 0.0, 7.9999}, {65, 8.0, 3.9999}, {69, 8.0, 3.9999},
          {60, 8.0, 3.9999}, {60, 12.0, 3.9999}, {64, 12.0, 3.9999}, {67, 12.0, 3.9999}}},
        {"the same file as a plain chord phrase keeps every chord", "master_c_c_f_c.mid", {},
         {"C Major", "C Major", "F Major", "C Major"},
         {{60, 0.0, 4.0}, {64, 0.0, 4.0}, {67, 0.0, 4.0}, {60, 4.0, 4.0}, {64, 4.0, 4.0}, {67, 4.0, 4.0},
          {65, 8.0, 4.0}, {69, 8.0, 4.0}, {60, 8.0, 4.0}, {60, 12.0, 4.0}, {64, 12.0, 4.0}, {67, 12.0, 4.0}}},
        {"quantised master chord at 15.99 snaps to 16.0: an empty span, dropped silently", "master_15_99.mid",
         {.master = true}, {"C Major", "F Major"}, {{60, 0.0, 15.9999}, {64, 0.0, 15.9999}, {67, 0.0, 15.9999}}},
    };
    // Each case loads a fresh phrase, so no chords or events carry over between cases.
    for (const auto& c : cases) {
        auto phrase = loaded(c.file, c.options);
        EXPECT_EQ(chordNames(*phrase), c.chords) << c.what;
        const auto got = notes(*phrase);
        ASSERT_EQ(got.size(), c.events1.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].number, c.events1[i].number) << c.what << " #" << i;
            // Positions are compared as doubles directly, while durations get a 1e-9 tolerance
            // because values like 3.9999 are the next chord's position less 0.0001, computed in
            // floating point.
            EXPECT_DOUBLE_EQ(got[i].position, c.events1[i].position) << c.what << " #" << i;
            EXPECT_NEAR(got[i].duration, c.events1[i].duration, 1e-9) << c.what << " #" << i;
        }
    }
}

TEST(MIDIChordPhraseTest, MasterChordTooShortIsDroppedWithAWarning) {
    testing_support::CapturedOutput out;
    // Unquantised, the F chord stays at 15.99, so its span up to 16.0 less the no-overlap gap is
    // 16.0 - 15.99 - 0.0001 = 0.0099 beats, short enough that each of its three tones is filtered
    // out.
    auto phrase = loaded("master_15_99.mid", {.master = true, .quantise = false});
    std::vector<std::string> warnings;
    for (const auto& line : out.lines()) {
        if (line.starts_with("Warning: A chord event is too short ")) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 3u) << "one per tone of the F major chord";
    // The expected text is built with numberText from the same arithmetic, so the line match does
    // not hinge on how 0.0099 prints, while the stod check still pins the value.
    const std::string duration = numberText(16.0 - 15.99 - MIDIChordPhrase::DONOTOVERLAPP);
    EXPECT_NEAR(std::stod(duration), 0.0099, 1e-6) << duration;
    EXPECT_EQ(warnings[0], "Warning: A chord event is too short " + duration + " and filtered out.");
    const auto got = notes(*phrase);
    ASSERT_EQ(got.size(), 3u);
    // Only the three C major tones remain, each lasting up to the F chord at 15.99 less 0.0001,
    // that is 15.9899 beats.
    for (const auto& n : got) EXPECT_NEAR(n.duration, 15.99 - 0.0001, 1e-9);
}

TEST(MIDIChordPhraseTest, MasterTranscriptNamesTheReducedSequence) {
    testing_support::CapturedOutput out;
    loaded("master_c_c_f_c.mid", {.master = true});
    const auto lines = out.lines();
    const std::vector<std::string> expected = {
        "MIDIChordPhrase: Following chord sequence (reduced) was detected: ",
        "0 : C Major at 0.0 (1.0)",
        "1 : F Major at 8.0 (3.0)",
        "2 : C Major at 12.0 (4.0)",
        "lowest note is: 60",
        "lowest octave start is: 60",
        "Following chord events (reduced) were (re)generated: ",
        "0 (60) position: 0.0, duration: 7.9999",
    };
    // The reduced transcript follows other output, so the block is located by its first line and
    // compared as one contiguous run; the size check keeps from plus expected.size() inside lines.
    auto from = std::find(lines.begin(), lines.end(), expected.front());
    ASSERT_NE(from, lines.end());
    ASSERT_GE(static_cast<std::size_t>(lines.end() - from), expected.size());
    EXPECT_EQ(std::vector<std::string>(from, from + static_cast<std::ptrdiff_t>(expected.size())), expected);
}

TEST(MIDIChordPhraseTest, PhraseWithoutNotesHasNoChords) {
    testing_support::CapturedOutput out;
    auto phrase = loaded("length_0.mid");
    EXPECT_TRUE(phrase->getChords().empty());
    EXPECT_TRUE(phrase->events1.empty());
    // With no notes the lowest note reads 255, and baseC is 252, the largest multiple of 12 not
    // above it (21 × 12).
    EXPECT_EQ(phrase->baseC, 252);
    EXPECT_EQ(out.lines(), (std::vector<std::string>{"MIDIPhrase: Sequence length is: 0.0",
                                                     "MIDIChordPhrase: Following chord sequence was detected: ",
                                                     "lowest note is: 255", "lowest octave start is: 252",
                                                     "Following events on channel 0 were (re)generated: "}));
}

TEST(MIDIChordPhraseTest, TranspositionTakesTheMasterChordWhoseSpanHoldsTheChord) {
    // Each case gives a one-chord fixture, the master chord name it should take, and the notes
    // expected after transposition.
    struct Case {
        const char* what;
        const char* file;
        std::string name;
        std::vector<Note> events1;
    };
    const std::vector<Case> cases = {
        // D minor (pitch classes 2, 5, 9) at 4.5 lies in the F span [4, 8): each tone takes the
        // nearest free F major key at or above it, then the phrase's baseC 60 is added.
        {"D minor at 4.5 onto F major", "d_minor_4_5.mid", "F Major (*)",
         {{65, 4.5, 1.0}, {69, 4.5, 1.0}, {72, 4.5, 1.0}}},
        // C major at the top (baseC 120) onto G major gives keys 2, 7, 11: 131 is above the
        // MIDI range and drops an octave to 119 (a B stays a B).
        {"C major at 120 onto G major", "high_c_major_8.mid", "G Major (*)",
         {{122, 8.0, 1.0}, {127, 8.0, 1.0}, {119, 8.0, 1.0}}},
    };
    // One master serves both cases; each case loads a fresh phrase on channel 13, so every
    // transposition starts from the notes as loaded.
    auto master = loaded("master_c_f_g.mid", {.master = true});
    for (const auto& c : cases) {
        auto other = loaded(c.file, {.channel = 13});
        master->transposeTrack(*other);
        ASSERT_EQ(other->getChords().size(), 1u) << c.what;
        EXPECT_EQ(other->getChords()[0]->nrule->longName, c.name) << c.what;
        // The short name carries the same " (*)" marker as the long name, so both names show that
        // the chord was transposed.
        EXPECT_EQ(other->getChords()[0]->nrule->shortName.ends_with(" (*)"), true) << c.what;
        EXPECT_EQ(notes(*other), c.events1) << c.what;
    }
}

TEST(MIDIChordPhraseTest, OnlyTheMasterTransposes) {
    auto notMaster = loaded("master_c_f_g.mid");
    auto other = loaded("d_minor_4_5.mid", {.channel = 12});
    // Taken before capture starts, so the only captured line is the refusal from transposeTrack.
    const auto before = notes(*other);
    testing_support::CapturedOutput out;
    // A non-master refuses with exactly one error line and leaves the other phrase's notes and
    // chord name as loaded.
    notMaster->transposeTrack(*other);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Error: Only a master track can transpose other tracks."});
    EXPECT_EQ(notes(*other), before);
    EXPECT_EQ(chordNames(*other), std::vector<std::string>{"D Minor"});
}

TEST(MIDIChordPhraseTest, RefusedLoadRebuildsChordsFromTheKeptEvents) {
    auto phrase = loaded("master_c_f_g.mid", {.master = true});
    const auto before = notes(*phrase);
    // The path cannot be read; after the drain the regenerated notes must equal those from the
    // earlier successful load.
    phrase->loadPhrase(URL::fileURL("/nonexistent/folder/none.mid"));
    testing_support::drainMainQueue();
    EXPECT_EQ(notes(*phrase), before);
}
