// Phrases read from Standard MIDI Files made by an outside writer (python3-mido, see
// tests/fixtures/phrases/make_phrase_fixtures.py): the beat limit, duplicates, channels, merged
// tracks, the rounded length, refused loads and saving.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/live/MIDIPhrase.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/TempFolder.h"

namespace {

// Builds the absolute path of a file in the phrases fixture folder; the same path is later
// compared against currentURL, so loading and checking use one spelling of it.
std::string phraseFixture(const std::string& name) { return testing_support::fixturePath("phrases/" + name); }

URL fixtureURL(const std::string& name) { return URL::fileURL(phraseFixture(name)); }

// (type, channel, number, position, duration) of every event, in list order.
struct Ev {
    std::int64_t type;
    int channel;
    int number;
    double position;
    double duration;
    // The defaulted equality compares all five fields, and the positions and durations as exact
    // doubles, so expected values must be written exactly as the loader produces them.
    bool operator==(const Ev&) const = default;
};

// Lets gtest print each event when two summaries differ, instead of dumping raw bytes.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.type << ", ch " << e.channel << ", " << e.number << ", @" << e.position << ", "
              << e.duration << "}";
}

// Copies each event's fields in list order, so comparing summaries checks both the contents and
// the ordering of phrase.events.
std::vector<Ev> summary(const MIDIPhrase& phrase) {
    std::vector<Ev> out;
    for (const auto& e : phrase.events) out.push_back({e->type, e->channel, e->number, e->position, e->duration});
    return out;
}

// The channel is set before loadPhrase because notes take the phrase's channel during the load, as
// the channels.mid case shows. The main queue is drained before returning, so any work loadPhrase
// posted there has run before the caller reads the phrase.
std::shared_ptr<MIDIPhrase> loaded(const std::string& file, std::int64_t channel = 0) {
    auto phrase = std::make_shared<MIDIPhrase>();
    phrase->setChannel(channel);
    phrase->loadPhrase(fixtureURL(file));
    testing_support::drainMainQueue();
    return phrase;
}

}  // namespace

TEST(MIDIPhraseTest, LoadsFixturesIntoBeatOrderedEvents) {
    struct Case {
        const char* file;
        std::int64_t channel;
        std::vector<Ev> events;
        std::int64_t length;
    };
    // In every expected list, a type 1 event is a note start and the type 2 event that follows it
    // is that note's end, at start plus duration. In length_3_2.mid the last event at 3.2 gives a
    // rounded length of 4, while length_0.mid, holding one event at 0, gives 0.
    const std::vector<Case> cases = {
        // A note ending past 16 beats is clipped there (keeping its full duration); a note
        // at 16.0 is kept (its end clipped to 16), one at 16.25 dropped; the length caps at 16.
        {"clip.mid", 0,
         {{1, 0, 60, 0.0, 1.0}, {2, 0, 60, 1.0, 1.0}, {1, 0, 62, 15.5, 2.0}, {2, 0, 62, 16.0, 2.0},
          {1, 0, 64, 16.0, 0.5}, {2, 0, 64, 16.0, 0.5}},
         16},
        // A controller change keeps its own channel (5), the note takes the phrase's (10).
        {"channels.mid", 10, {{3, 5, 7, 0.5, 0.0}, {1, 10, 67, 1.0, 1.0}, {2, 10, 67, 2.0, 1.0}}, 1},
        // Two tracks merge into one list by position.
        {"two_tracks.mid", 0,
         {{1, 0, 48, 0.0, 0.5}, {2, 0, 48, 0.5, 0.5}, {1, 0, 72, 1.0, 0.5}, {2, 0, 72, 1.5, 0.5},
          {1, 0, 50, 2.0, 0.5}, {2, 0, 50, 2.5, 0.5}, {1, 0, 74, 3.0, 0.5}, {2, 0, 74, 3.5, 0.5}},
         3},
        // The last event at 3.2 beats rounds the length up to 4.
        {"length_3_2.mid", 0, {{1, 0, 60, 0.0, 1.0}, {2, 0, 60, 1.0, 1.0}, {3, 0, 1, 3.2, 0.0}}, 4},
        {"length_0.mid", 0, {{3, 0, 1, 0.0, 0.0}}, 0},
    };
    // Each case loads into a fresh phrase, so nothing carries over from the case before.
    for (const auto& c : cases) {
        auto phrase = loaded(c.file, c.channel);
        EXPECT_EQ(summary(*phrase), c.events) << c.file;
        EXPECT_EQ(phrase->currentLength, c.length) << c.file;
        ASSERT_TRUE(phrase->currentURL.has_value()) << c.file;
        EXPECT_EQ(phrase->currentURL->path(), phraseFixture(c.file));
        // A loaded phrase must also hold its sequence model, which savePhrase writes out in the
        // last test.
        ASSERT_NE(phrase->sequence, nullptr);
    }
}

TEST(MIDIPhraseTest, PrintsTheSequenceLengthAndIdsPairStartAndEnd) {
    testing_support::CapturedOutput out;
    auto phrase = loaded("clip.mid");
    // The printed sequence length, 16.25, is not the capped currentLength of 16 that the first
    // test checks for the same file.
    EXPECT_EQ(out.lines(), std::vector<std::string>{"MIDIPhrase: Sequence length is: 16.25"});
    ASSERT_EQ(phrase->events.size(), 6u);
    // A note's start and its end share one id, so the ids go 0, 0, 1, 1. With three notes kept,
    // currentID equals the number of notes kept.
    EXPECT_EQ(phrase->events[0]->id, 0);
    EXPECT_EQ(phrase->events[1]->id, 0);
    EXPECT_EQ(phrase->events[2]->id, 1);
    EXPECT_EQ(phrase->events[3]->id, 1);
    EXPECT_EQ(phrase->currentID, 3);
}

// The second note starts at 1.0, the same position as the first note's end. On phrase channel 0 it
// counts as a duplicate: it is dropped and a warning is printed. On channel 3 all four events are
// kept.
TEST(MIDIPhraseTest, BackToBackNotesOfOneKeyAreDuplicatesOnlyOnThePhrasesChannel) {
    {
        testing_support::CapturedOutput out;
        auto phrase = loaded("back_to_back.mid", 0);
        EXPECT_EQ(summary(*phrase), (std::vector<Ev>{{1, 0, 60, 0.0, 1.0}, {2, 0, 60, 1.0, 1.0}}));
        EXPECT_EQ(out.lines(), (std::vector<std::string>{"Warning: Duplicated note event (60) at position 1.0.",
                                                         "MIDIPhrase: Sequence length is: 1.0"}));
    }
    auto other = loaded("back_to_back.mid", 3);
    EXPECT_EQ(summary(*other), (std::vector<Ev>{{1, 3, 60, 0.0, 1.0}, {2, 3, 60, 1.0, 1.0}, {1, 3, 60, 1.0, 1.0},
                                                {2, 3, 60, 2.0, 1.0}}));
}

// Both notes start at 2.0. With length 1 the last recorded event is the first note's end at 3.0,
// so the second note is kept and there are 4 events. With length 0 that end sits at 2.0, so the
// second note is dropped and only 2 events remain. On another channel it is kept.
TEST(MIDIPhraseTest, DuplicateTestComparesWithTheLastRecordedEvent) {
    // Notes reported by the import one after the other (channel 0, phrase channel 0).
    struct Case {
        const char* what;
        float firstLength;
        float secondLength;
        std::uint8_t secondChannel;
        std::size_t events;
    };
    const std::vector<Case> cases = {
        {"same start, lengths above zero: the last event is the first note's end", 1.0f, 1.0f, 0, 4},
        {"same start, length zero: the first note's end sits at the start", 0.0f, 0.0f, 0, 2},
        {"same start, length zero, another MIDI channel", 0.0f, 0.0f, 1, 4},
    };
    for (const auto& c : cases) {
        MIDIPhrase phrase;
        phrase.foundNoteEvent(MidiNoteEvent::make(2.0, c.firstLength, 0, 62, 90, 0));
        phrase.foundNoteEvent(MidiNoteEvent::make(2.0, c.secondLength, c.secondChannel, 62, 90, 0));
        EXPECT_EQ(phrase.events.size(), c.events) << c.what;
    }
}

// Both a missing file and an unreadable file must leave the events, the URL, the length and the
// sequence exactly as they were after the good load.
TEST(MIDIPhraseTest, MissingOrUnreadableFileKeepsThePreviousPhrase) {
    testing_support::TempFolder dir;
    dir.write("garbage.mid", "this is not a MIDI file");
    for (const std::string& bad : {dir.path() + "/missing.mid", dir.path() + "/garbage.mid"}) {
        auto phrase = loaded("two_tracks.mid");
        const auto before = summary(*phrase);
        // The shared pointer is kept so that the pointer comparison below proves the model was not
        // replaced, not merely rebuilt the same.
        const auto model = phrase->sequence;
        testing_support::CapturedOutput out;
        phrase->loadPhrase(URL::fileURL(bad));
        testing_support::drainMainQueue();
        EXPECT_EQ(summary(*phrase), before) << bad;
        EXPECT_EQ(phrase->currentURL->path(), phraseFixture("two_tracks.mid")) << bad;
        EXPECT_EQ(phrase->currentLength, 3) << bad;
        EXPECT_EQ(phrase->sequence, model) << bad;
        // Only the first printed line is checked, and its wording tells the missing file apart
        // from the unreadable one.
        ASSERT_FALSE(out.lines().empty());
        EXPECT_EQ(out.lines().front(), bad.ends_with("missing.mid")
                                           ? "MIDIPhrase: Error: The pattern file does not exist."
                                           : "MIDIPhrase: Error: The pattern file could not be read; the phrase keeps its events.");
    }
}

TEST(MIDIPhraseTest, ChannelOutsideTheMIDIRangeIsRefused) {
    MIDIPhrase phrase;
    testing_support::CapturedOutput out;
    // Only 0 to 15 are accepted. Each refused value prints one line, which gives four lines here,
    // and the channel stays at its initial value of 0.
    for (std::int64_t bad : {-1, 16, 255, 256}) EXPECT_FALSE(phrase.setChannel(bad)) << bad;
    EXPECT_EQ(phrase.getChannel(), 0);
    EXPECT_EQ(out.lines().size(), 4u);
    EXPECT_TRUE(phrase.setChannel(15));
    EXPECT_EQ(phrase.getChannel(), 15);
}

TEST(MIDIPhraseTest, SaveWritesTheFileAsLoadedAndNothingBeforeALoad) {
    testing_support::TempFolder dir;
    // A phrase that never loaded anything writes no file at all.
    MIDIPhrase never;
    never.savePhrase(URL::fileURL(dir.path() + "/never.mid"));
    testing_support::drainMainQueue();
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/never.mid"));

    auto phrase = loaded("channels.mid", 10);
    phrase->events.clear();  // events are not written back: the model holds the file
    phrase->savePhrase(URL::fileURL(dir.path() + "/again.mid"));
    testing_support::drainMainQueue();
    auto direct = std::make_shared<MIDIPhrase>();
    direct->setChannel(10);
    direct->loadPhrase(URL::fileURL(dir.path() + "/again.mid"));
    testing_support::drainMainQueue();
    // Reloading the saved file gives the same events as loading channels.mid itself, even though
    // the events were cleared before saving.
    EXPECT_EQ(summary(*direct), (std::vector<Ev>{{3, 5, 7, 0.5, 0.0}, {1, 10, 67, 1.0, 1.0}, {2, 10, 67, 2.0, 1.0}}));
}
