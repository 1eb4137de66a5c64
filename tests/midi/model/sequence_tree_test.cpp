/*
 * Tests the song tree built from SequenceNode, TrackNode, PatternNode and event nodes. A song owns
 * its music tracks plus a separate tempo track, tracks own events and patterns, patterns own
 * events, and children point back to their parents through weak_ptr fields. One static uid counter
 * is reset by every SequenceNode::make and shared by all trees, so tests that depend on uid values
 * call make first. German error and warning lines are captured with MidiTranscript, and each
 * take() returns only the lines logged since the previous call.
 */
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/MidiTranscript.h"

namespace {

using Lines = std::vector<std::string>;
using testing_support::MidiTranscript;

// The arguments are position, duration 1.0, channel 0, key, velocity 100 and release velocity 0.
// The key is cast to uint8_t, so values above 255 wrap.
std::shared_ptr<MidiNoteEvent> note(double position, int number) {
    return MidiNoteEvent::make(position, 1.0f, 0, static_cast<std::uint8_t>(number), 100, 0);
}

// Comparing uids lets lists of different pointer types, or lists taken at different times, be
// compared by event identity.
std::vector<std::int64_t> uids(const std::vector<std::shared_ptr<MidiNoteEvent>>& notes) {
    std::vector<std::int64_t> out;
    for (const auto& n : notes) out.push_back(n->uid);
    return out;
}

// patternCount is a uint16 count taken at construction; the cast keeps the comparison right if the
// count wraps. Ids handed to patterns and tracks must be distinct across these 51 nodes and never
// 0, because 0 is the value that refusing calls return.
TEST(PatternNodeTest, NewPatternHasTheDefaultsAndAFreshId) {
    const auto before = PatternNode::patternCount();
    const auto p = std::make_shared<PatternNode>();
    EXPECT_EQ(PatternNode::patternCount(), static_cast<std::uint16_t>(before + 1));
    EXPECT_EQ(p->id, before) << "the id is the count before construction";
    EXPECT_TRUE(p->isEmpty());
    EXPECT_EQ(p->getEventCount(), 0);
    // A new pattern covers one bar of four beats on channel 0 at offset 0.0.
    EXPECT_EQ(std::tuple(p->bars, p->beats, p->channel, p->offset), std::tuple(1, 4, 0, 0.0));
    EXPECT_EQ(std::tuple(p->loop, p->mute, p->solo), std::tuple(false, false, false));
    EXPECT_EQ(p->link, nullptr);
    EXPECT_EQ(p->text, "Pattern Beschreibung");
    EXPECT_EQ(p->name, "Pattern Name");
    EXPECT_EQ(p->deviceName, "Geraete Name");
    EXPECT_EQ(p->instrumentName, "Instrument Name");
    EXPECT_EQ(p->programName, "Programm Name");
    EXPECT_EQ(p->lyrics, "Songtext");
    EXPECT_EQ(p->marker, "Marker");
    EXPECT_EQ(p->cue, "Abspielmarke");

    std::set<std::uint16_t> ids{p->id};
    for (int i = 0; i < 50; ++i) ids.insert(std::make_shared<TrackNode>()->id);
    EXPECT_EQ(ids.size(), 51u) << "ids tell nodes apart";
    EXPECT_EQ(ids.count(0), 0u) << "0 means refused";
}

TEST(PatternNodeTest, UidsComeFromTheSongCounterInAdditionOrder) {
    // make resets the shared counter so the first addEvent returns 1. addEvent returns the uid it
    // assigns, and entries keep addition order, so the event at position 8.0 stays ahead of the
    // one at 1.0.
    SequenceNode::make();
    auto p = std::make_shared<PatternNode>();
    const auto late = note(8.0, 60);
    const auto early = note(1.0, 62);
    EXPECT_EQ(p->addEvent(late), 1);
    EXPECT_EQ(p->addEvent(early), 2);
    EXPECT_EQ(p->eventChildren(), (PatternNode::EventList{late, early})) << "no sorting by position";
    EXPECT_EQ(late->pattern.lock(), p);
    // The pattern is not in a track, so only the pattern back-link is set.
    EXPECT_TRUE(late->track.expired());

    SequenceNode::make();
    // A pattern built under the first song still draws from the counter that the second make
    // restarted.
    EXPECT_EQ(p->addEvent(note(0, 1)), 1) << "a new song restarts the numbering for every tree";
}

TEST(PatternNodeTest, QueriesSelectByClassKeyRangeAndController) {
    auto p = std::make_shared<PatternNode>();
    // n61 holds key 60 despite its name, so the range 60..60 below returns two notes.
    const auto n59 = note(0, 59), n60 = note(1, 60), n61 = note(2, 60), n72 = note(3, 72);
    const auto cc7 = MidiControllerEvent::make(0, 0, 7, 100);
    const auto cc10 = MidiControllerEvent::make(0, 0, 10, 64);
    const auto cc7b = MidiControllerEvent::make(5, 0, 7, 90);
    const auto tempo = std::make_shared<TempoEvent>();
    for (const std::shared_ptr<EventNode>& e : std::vector<std::shared_ptr<EventNode>>{n59, cc7, n60, tempo, n61, cc10, n72, cc7b})
        p->addEvent(e);

    EXPECT_EQ(p->getElementsOfClass<EventNode>().size(), 8u);
    EXPECT_EQ(uids(p->getElementsOfClass<MidiNoteEvent>()), uids(p->getNotes()));
    // The first argument is the upper key and the second the lower, both inclusive. (127, 0)
    // returns every note, while (59, 60) puts the lower bound above the upper and returns nothing.
    EXPECT_EQ(uids(p->getNotesInRange(60, 60)), (std::vector<std::int64_t>{n60->uid, n61->uid}));
    EXPECT_EQ(uids(p->getNotesInRange(127, 0)), uids(p->getNotes()));
    EXPECT_TRUE(p->getNotesInRange(59, 60).empty()) << "low above high";
    // getControllers filters by controller number and keeps addition order, so both volume events
    // come back and number 11 gives nothing.
    EXPECT_EQ(p->getControllers(7), (std::vector<std::shared_ptr<MidiControllerEvent>>{cc7, cc7b}));
    EXPECT_TRUE(p->getControllers(11).empty());
    EXPECT_EQ(p->getElementsOfClass<TempoEvent>().size(), 1u);
}

TEST(PatternNodeTest, RemovalsAndLookups) {
    auto p = std::make_shared<PatternNode>();
    const auto a = note(0, 60), b = note(1, 62);
    p->addEvent(a);
    p->addEvent(b);
    // Adding the same event again appends a second entry and reassigns that event's uid. Both
    // entries now report uid 3, the value that add returned.
    const auto aUid = p->addEvent(a);  // the same event again: a second entry with a new uid
    EXPECT_EQ(p->getEventCount(), 3);
    EXPECT_EQ(p->getEvent(b->uid), b);
    EXPECT_EQ(p->eventChild(b->uid), b);

    // A missed lookup returns a non-null event with uid -1 rather than nullptr, and leaves the
    // list alone.
    const auto miss = p->getEvent(12345);
    EXPECT_EQ(miss->uid, -1);
    EXPECT_EQ(p->getEventCount(), 3) << "a miss adds nothing";

    // Removal by uid deletes only the first matching entry, leaving the list [b, a].
    EXPECT_TRUE(p->removeEvent(aUid)) << "both entries carry the event's latest uid";
    EXPECT_EQ(p->eventChildren(), (PatternNode::EventList{b, a})) << "only the first entry goes";
    EXPECT_FALSE(p->removeEvent(std::int64_t{999999}));
    // Removal by pointer deletes a held entry; a pointer to an event the pattern never held
    // returns false.
    EXPECT_TRUE(p->removeEvent(std::shared_ptr<EventNode>(a)));
    EXPECT_FALSE(p->removeEvent(std::shared_ptr<EventNode>(note(0, 1))));
    EXPECT_EQ(p->eventChildren(), PatternNode::EventList{b});
    // Neither removal nor clearEvents resets the event's back-link.
    EXPECT_EQ(a->pattern.lock(), p) << "removal leaves the event's fields";

    p->clearEvents();
    EXPECT_TRUE(p->isEmpty());
    EXPECT_EQ(b->pattern.lock(), p);
}

TEST(PatternNodeTest, IndexOperationsAreBoundsChecked) {
    // Each out-of-range call logs exactly one line, and an in-range call logs none.
    MidiTranscript log;
    auto p = std::make_shared<PatternNode>();
    const auto a = note(0, 60);
    p->addEvent(a);
    auto t = std::make_shared<TrackNode>();
    auto inner = std::make_shared<PatternNode>();
    t->addPattern(inner);
    struct Case {
        const char* what;
        std::function<bool()> call;
        bool result;
        std::size_t lines;
    };
    // The cases run in order on the shared p and t. The last two removals empty both lists, which
    // the checks after the loop rely on, so reordering the cases changes the results.
    const Case cases[] = {
        {"event at 0", [&] { return p->eventChildAtIndex(0) == a; }, true, 0},
        {"event at 1", [&] { return p->eventChildAtIndex(1) == nullptr; }, true, 1},
        {"event at -1", [&] { return p->eventChildAtIndex(-1) == nullptr; }, true, 1},
        {"remove event at 5", [&] { return p->removeEventAtIndex(5); }, false, 1},
        {"pattern at 0", [&] { return t->patternChildAtIndex(0) == inner; }, true, 0},
        {"pattern at 1", [&] { return t->patternChildAtIndex(1) == nullptr; }, true, 1},
        {"remove pattern at -3", [&] { return t->removePatternAtIndex(-3); }, false, 1},
        {"remove pattern at 0", [&] { return t->removePatternAtIndex(0); }, true, 0},
        {"remove event at 0", [&] { return p->removeEventAtIndex(0); }, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(log.take().size(), c.lines);
    }
    EXPECT_TRUE(p->isEmpty());
    EXPECT_EQ(t->getPatternCount(), 0);
}

// Lists handed in whole never bring a null entry into the tree: such a list is refused with
// one line and the old list stays; a list without nulls (an empty one too) is taken.
// Events handed over to be added later: whatever reads or changes the list first finds them
// added, in order, before what it does; replacing or emptying the list drops them.
TEST(PatternNodeTest, PendingEventsAreAddedBeforeTheListIsFirstReadOrChanged) {
    // The pattern calls makeInto with itself, and the events then arrive through the ordinary
    // addEvent path. made counts how many times the hand-over was used.
    struct Handed : PatternNode::PendingEvents {
        std::vector<std::shared_ptr<EventNode>> events;
        int made = 0;
        void makeInto(PatternNode& container) override {
            ++made;
            for (const auto& e : events) container.addEvent(e);
        }
    };
    struct Case {
        const char* name;
        std::function<void(PatternNode&)> use;
        Lines expected;  // positions of the events afterwards
    };
    const auto positions = [](const PatternNode& p) {
        Lines out;
        for (const auto& e : p.eventList()) out.push_back(std::to_string(static_cast<int>(e->position)));
        return out;
    };
    // The pattern starts with the event at 0, and the hand-over brings 1 and 2. Each accessor and
    // mutator first adds those, so addEvent ends with 0..3 and removing index 0 leaves 1 and 2.
    // clearEvents and setEvents discard the hand-over without calling makeInto.
    const std::vector<Case> cases = {
        {"events", [](PatternNode& p) { EXPECT_EQ(p.events().size(), 3u); }, {"0", "1", "2"}},
        {"eventList", [](PatternNode& p) { EXPECT_EQ(p.eventList().size(), 3u); }, {"0", "1", "2"}},
        {"eventChildren", [](PatternNode& p) { EXPECT_EQ(p.eventChildren().size(), 3u); }, {"0", "1", "2"}},
        {"count", [](PatternNode& p) { EXPECT_EQ(p.getEventCount(), 3); }, {"0", "1", "2"}},
        {"isEmpty", [](PatternNode& p) { EXPECT_FALSE(p.isEmpty()); }, {"0", "1", "2"}},
        {"getNotes", [](PatternNode& p) { EXPECT_EQ(p.getNotes().size(), 2u); }, {"0", "1", "2"}},
        {"getEvent", [](PatternNode& p) { EXPECT_EQ(p.getEvent(p.eventList()[1]->uid)->position, 1.0); }, {"0", "1", "2"}},
        {"eventChildAtIndex", [](PatternNode& p) { EXPECT_EQ(p.eventChildAtIndex(2)->position, 2.0); }, {"0", "1", "2"}},
        {"addEvent", [](PatternNode& p) { p.addEvent(note(3.0, 64)); }, {"0", "1", "2", "3"}},
        {"removeEventAtIndex", [](PatternNode& p) { EXPECT_TRUE(p.removeEventAtIndex(0)); }, {"1", "2"}},
        {"clearEvents", [](PatternNode& p) { p.clearEvents(); }, {}},
        {"setEvents", [](PatternNode& p) { p.setEvents({note(5.0, 60)}); }, {"5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pattern = std::make_shared<PatternNode>();
        pattern->addEvent(note(0.0, 60));
        auto handed = std::make_shared<Handed>();
        handed->events = {note(1.0, 62), MidiControllerEvent::make(2.0, 0, 7, 100)};
        pattern->setPendingEvents(handed);
        EXPECT_EQ(handed->made, 0);
        c.use(*pattern);
        // Whether the hand-over was used or discarded, none may remain pending afterwards.
        EXPECT_EQ(pattern->pendingEvents(), nullptr);
        EXPECT_EQ(positions(*pattern), c.expected);
        const bool dropped = std::string(c.name) == "clearEvents" || std::string(c.name) == "setEvents";
        EXPECT_EQ(handed->made, dropped ? 0 : 1);
        if (!dropped) {
            // Events from a used hand-over get the pattern back-link like any added event.
            EXPECT_EQ(handed->events[0]->pattern.lock(), pattern);
        }
    }

    // A second hand-over comes after the first.
    const auto pattern = std::make_shared<PatternNode>();
    auto first = std::make_shared<Handed>();
    first->events = {note(1.0, 60)};
    auto second = std::make_shared<Handed>();
    second->events = {note(2.0, 62)};
    pattern->setPendingEvents(first);
    // The second hand-over does not replace the first: both are used, in the order they were
    // handed over.
    pattern->setPendingEvents(second);
    EXPECT_EQ(positions(*pattern), (Lines{"1", "2"}));
}

TEST(SequenceTreeTest, ListSettersRefuseNullEntries) {
    MidiTranscript log;
    const auto song = SequenceNode::make(2);
    const auto track = song->getTrack(0);
    const auto pattern = std::make_shared<PatternNode>();
    const auto a = note(0, 60);
    pattern->addEvent(a);
    const auto inner = std::make_shared<PatternNode>();
    track->addPattern(inner);
    // The copy of the old list is what the refused setter must leave in place, and take() clears
    // the setup lines so each case sees only its own.
    const auto oldTracks = song->tracks();
    log.take();

    struct Case {
        const char* what;
        std::function<void()> set;
        std::function<bool()> unchanged;
        Lines lines;
    };
    // Each message names the index of the first null entry: 1, 0 and 1 here.
    const Case cases[] = {
        {"events with a null", [&] { pattern->setEvents({note(1, 61), nullptr}); },
         [&] { return pattern->eventChildren() == PatternNode::EventList{a}; },
         {"Fehler: Die Event Liste enthält einen leeren Eintrag (Index 1) und wird nicht übernommen."}},
        {"patterns with a null", [&] { track->setPatterns({nullptr}); },
         [&] { return track->patternChildren() == TrackNode::PatternList{inner}; },
         {"Fehler: Die Pattern Liste enthält einen leeren Eintrag (Index 0) und wird nicht übernommen."}},
        {"tracks with a null", [&] { song->setTracks({oldTracks[0], nullptr, oldTracks[1]}); },
         [&] { return song->tracks() == oldTracks; },
         {"Fehler: Die Spur Liste enthält einen leeren Eintrag (Index 1) und wird nicht übernommen."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.set();
        EXPECT_TRUE(c.unchanged());
        EXPECT_EQ(log.take(), c.lines);
    }
    // The nodes stay usable: lookups walk the lists without meeting a null.
    EXPECT_EQ(pattern->getEvent(a->uid), a);
    EXPECT_EQ(track->getPattern(inner->id), inner);
    // getrack finds a music track by its id.
    EXPECT_EQ(song->getrack(oldTracks[1]->id), oldTracks[1]);

    // Lists without nulls are taken as they are.
    const auto b = note(2, 62);
    // An accepted list replaces the old one outright, the empty pattern list included, and logs
    // nothing.
    pattern->setEvents({b});
    EXPECT_EQ(pattern->eventChildren(), PatternNode::EventList{b});
    track->setPatterns({});
    EXPECT_EQ(track->getPatternCount(), 0);
    song->setTracks({oldTracks[1]});
    EXPECT_EQ(song->tracks(), SequenceNode::TrackList{oldTracks[1]});
    EXPECT_EQ(log.take(), Lines{});
}

TEST(TrackNodeTest, EventsAndPatternsAreAttachedToTheTrack) {
    SequenceNode::make();
    auto t = std::make_shared<TrackNode>();
    EXPECT_EQ(t->text, "Spur Beschreibung");
    EXPECT_EQ(t->name, "Spur Name");
    EXPECT_FALSE(t->isTempoTrack);
    // A new track is not a tempo track, covers one bar of four beats, and holds no events or
    // patterns.
    EXPECT_EQ(std::tuple(t->bars, t->beats, t->getEventCount(), t->getPatternCount()), std::tuple(1, 4, 0, 0));

    const auto direct = note(0, 60);
    // An event added straight to a track gets the track back-link but no pattern.
    EXPECT_EQ(t->addEvent(direct), 1);
    EXPECT_EQ(direct->track.lock(), t);
    EXPECT_TRUE(direct->pattern.expired());

    auto p = std::make_shared<PatternNode>();
    PatternNode::EventList three{note(0, 1), note(1, 2), note(2, 3)};
    for (const auto& e : three) p->addEvent(e);  // uids 2, 3, 4
    // addPattern returns the pattern's id and points the pattern and each of its events back at
    // the track. It also takes one uid, so the three events use 2, 3 and 4, addPattern uses 5, and
    // the next event gets 6.
    EXPECT_EQ(t->addPattern(p), p->id);
    EXPECT_EQ(t->getEventCount(), 1) << "pattern events are not copied into the track";
    EXPECT_EQ(t->getPatternCount(), 1);
    for (const auto& e : three) {
        EXPECT_EQ(e->track.lock(), t);
        EXPECT_EQ(e->pattern.lock(), p);
    }
    EXPECT_EQ(p->track.lock(), t);
    EXPECT_EQ(t->addEvent(note(3, 4)), 6) << "addPattern advanced the counter by one";

    EXPECT_EQ(t->getPattern(p->id), p);
    EXPECT_EQ(t->patternChild(p->id), p);
    // With no pattern matching id 0, getPattern returns a new pattern instead of nullptr, and the
    // count shows it is not added.
    const auto fresh = t->getPattern(0);
    EXPECT_NE(fresh, p);
    EXPECT_EQ(t->getPatternCount(), 1);
    // A pattern the track never held and the id 0 both give false.
    EXPECT_FALSE(t->removePattern(std::make_shared<PatternNode>()));
    EXPECT_FALSE(t->removePattern(std::uint16_t{0}));

    auto q = std::make_shared<PatternNode>();
    t->addPattern(q);
    // Removal by id leaves the other pattern in place and does not reset p's track back-link.
    EXPECT_TRUE(t->removePattern(p->id));
    EXPECT_EQ(t->patternChildren(), TrackNode::PatternList{q});
    EXPECT_EQ(p->track.lock(), t) << "removal leaves the pattern's track";

    // clear empties both the event list and the pattern list.
    t->clear();
    EXPECT_EQ(std::tuple(t->getEventCount(), t->getPatternCount()), std::tuple(0, 0));
}

TEST(SequenceNodeTest, TrackCountsAndChannels) {
    struct Case {
        unsigned requested;
        unsigned tracks;
        Lines lines;
    };
    // Requests of 1 to 256 tracks are honoured and 0 quietly becomes 1. Requests from 257 to 1000
    // fall back to 1 track with the 256 message, and larger ones get the 1000 message instead. All
    // requests fit the uint16_t cast.
    const Case cases[] = {
        {1, 1, {}},
        {16, 16, {}},
        {256, 256, {}},
        {0, 1, {}},
        {257, 1, {"Fehler: Die Anzahl der Spuren ist auf 256 begrenzt"}},
        {1000, 1, {"Fehler: Die Anzahl der Spuren ist auf 256 begrenzt"}},
        {1001, 1, {"Fehler: Die Anzahl der Spuren ist auf 1000 begrenzt"}},
    };
    MidiTranscript log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        const auto song = SequenceNode::make(static_cast<std::uint16_t>(c.requested));
        EXPECT_EQ(log.take(), c.lines);
        EXPECT_EQ(song->getTrackCount(), c.tracks);
        EXPECT_EQ(song->numberOfTracks, c.tracks);
        const auto tracks = song->children();
        // Track i plays on channel i and points back at the song.
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            EXPECT_EQ(tracks[i]->channel, i);
            EXPECT_EQ(tracks[i]->sequence.lock(), song);
        }
        // The tempo track always exists, sits on channel 255 and is never part of children().
        const auto tempo = song->getTempoTrack();
        ASSERT_NE(tempo, nullptr);
        EXPECT_TRUE(tempo->isTempoTrack);
        EXPECT_EQ(tempo->channel, 255);
        EXPECT_EQ(tempo->sequence.lock(), song);
        EXPECT_EQ(std::count(tracks.begin(), tracks.end(), tempo), 0);
    }
}

TEST(SequenceNodeTest, TrackIndexIsClampedWithAWarning) {
    MidiTranscript log;
    // An index past the end is clamped to the last track, and the warning names the track count
    // (16). child() clamps the same way. The message ends with a space that must match.
    const auto song = SequenceNode::make(16);
    const auto last = song->children().back();
    EXPECT_EQ(song->getTrack(15), last);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(song->getTrack(16), last);
    EXPECT_EQ(log.take(), Lines{"Warnung: Der Spur Index wurde auf das Maximum (16) gesetzt. "});
    EXPECT_EQ(song->child(20), last);
    EXPECT_EQ(log.take(), Lines{"Warnung: Der Spur Index wurde auf das Maximum (16) gesetzt. "});

    // Writing `tracks` does not update numberOfTracks; the clamp follows the real list.
    song->setTracks({last});
    EXPECT_EQ(song->getTrack(3), last);
    log.take();
    song->setTracks({});
    EXPECT_EQ(song->getTrack(0), nullptr);
    EXPECT_EQ(log.take(), Lines{"Warnung: Der Spur Index wurde auf das Maximum (0) gesetzt. "});
}

TEST(SequenceNodeTest, AddRemoveFindAndClearTracks) {
    MidiTranscript log;
    const auto song = SequenceNode::make();
    // addTrack returns the new track's id, never 0 on success, appends the track on channel 0 and
    // raises numberOfTracks.
    const auto id = song->addTrack();
    EXPECT_NE(id, 0);
    EXPECT_EQ(std::tuple(song->numberOfTracks, song->getTrackCount()), std::tuple(2, 2));
    const auto added = song->getrack(id);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->channel, 0) << "added tracks sit on channel 0";
    EXPECT_EQ(song->children().back(), added);
    EXPECT_EQ(song->getrack(0), nullptr);

    // No track has id 0, so this removal changes nothing.
    song->removeTrack(0);
    EXPECT_EQ(song->numberOfTracks, 2);
    song->removeTrack(id);
    EXPECT_EQ(std::tuple(song->numberOfTracks, song->getTrackCount()), std::tuple(1, 1));
    EXPECT_EQ(song->getrack(id), nullptr);
    EXPECT_EQ(added->sequence.lock(), song) << "a removed track keeps its song";

    // Starting from 256 tracks, 744 more adds reach the limit of 1000. The next add returns 0,
    // logs one line and leaves the count at 1000.
    const auto full = SequenceNode::make(256);
    for (int i = 256; i < 1000; ++i) ASSERT_NE(full->addTrack(), 0);
    EXPECT_EQ(full->getTrackCount(), 1000);
    EXPECT_TRUE(log.take().empty());
    EXPECT_EQ(full->addTrack(), 0);
    EXPECT_EQ(log.take(), Lines{"Fehler: Die Anzahl der Spuren ist auf 1000 begrenzt"});
    EXPECT_EQ(full->getTrackCount(), 1000);
}

TEST(SequenceNodeTest, ClearEmptiesEveryTrackAndKeepsTheTempoTracksPatterns) {
    const auto song = SequenceNode::make(16);
    for (std::uint16_t ch = 0; ch < 16; ++ch) {
        song->getTrack(ch)->addEvent(note(ch, 60));
        song->getTrack(ch)->addPattern(std::make_shared<PatternNode>());
    }
    song->getTempoTrack()->addEvent(std::make_shared<TempoEvent>());
    song->getTempoTrack()->addPattern(std::make_shared<PatternNode>());
    const auto counter = SequenceNode::counter();
    // clear empties the events and patterns of every music track, while the tempo track loses its
    // events but keeps its pattern. The uid counter is not touched.
    song->clear();
    EXPECT_EQ(song->getTrackCount(), 16);
    for (const auto& t : song->children()) EXPECT_EQ(std::tuple(t->getEventCount(), t->getPatternCount()), std::tuple(0, 0));
    EXPECT_EQ(song->getTempoTrack()->getEventCount(), 0);
    EXPECT_EQ(song->getTempoTrack()->getPatternCount(), 1);
    EXPECT_EQ(SequenceNode::counter(), counter);
}

TEST(SequenceNodeTest, UidCounterRestartsWithEverySongAndIsSharedByAllTrees) {
    const auto first = SequenceNode::make(2);
    // make sets the counter to 1, the uid the next add will receive.
    EXPECT_EQ(SequenceNode::counter(), 1);
    EXPECT_EQ(first->getTrack(0)->addEvent(note(0, 60)), 1);
    EXPECT_EQ(first->getTrack(1)->addEvent(note(0, 61)), 2);
    const auto second = SequenceNode::make();
    EXPECT_EQ(second->getTrack(0)->addEvent(note(0, 62)), 1);
    // Both songs share the counter, so after the second make the first song continues from 2.
    EXPECT_EQ(first->getTrack(0)->addEvent(note(0, 63)), 2) << "the first song continues the second's numbering";
}

// The tree owns downwards only: a dropped song frees everything (also checked by LeakSanitizer
// in the sanitizer build).
TEST(SequenceNodeTest, ADroppedSongFreesItsWholeTree) {
    // weak_ptrs watch the nodes without owning them. Since every back-link is weak, leaving the
    // scope must free the whole tree.
    std::weak_ptr<SequenceNode> song;
    std::weak_ptr<TrackNode> track;
    std::weak_ptr<PatternNode> pattern;
    std::weak_ptr<EventNode> event;
    {
        const auto s = SequenceNode::make(16);
        auto p = std::make_shared<PatternNode>();
        auto e = note(0, 60);
        p->addEvent(e);
        s->getTrack(3)->addPattern(p);
        s->getTrack(3)->addEvent(MetaTrackNameEvent::make(0, "Lead"));
        s->getTempoTrack()->addEvent(std::make_shared<TempoEvent>());
        song = s;
        track = s->getTrack(3);
        pattern = p;
        event = e;
        EXPECT_EQ(e->track.lock(), s->getTrack(3));
    }
    EXPECT_TRUE(song.expired());
    EXPECT_TRUE(track.expired());
    EXPECT_TRUE(pattern.expired());
    EXPECT_TRUE(event.expired());
}

// Missing links print as "nil" and a double offset prints as "0.0". The exact line lists, blank
// lines included, are compared in order.
TEST(TreeDumpTest, PatternTrackAndSongDumpsAreExactTranscripts) {
    MidiTranscript log;
    auto p = std::make_shared<PatternNode>();
    p->dumpout();
    EXPECT_EQ(log.take(), (Lines{"\tsequence: nil.", "\ttrack: nil.", "\tid: " + std::to_string(p->id) + ".",
                                 "\tchannel: 0.", "\toffset: 0.0.", "\tbars: 1.", "\tbeats: 4.", "\tloop: false.",
                                 "\tmute: false.", "\tsolo: false.", "", "\tDie Anzahl der Events ist 0.",
                                 "\tEvents:"}));

    auto t = std::make_shared<TrackNode>();
    t->dumpout();
    EXPECT_EQ(log.take(), (Lines{"\tsequence: nil.", "\tisTempoTrack: false.", "\tchannel: 0.", "",
                                 "\tDie Anzahl der Events ist 0.", "\tEvents:", "", "\tDie Anzahl der Patterns ist 0.",
                                 "\tPatterns:"}));

    const auto song = SequenceNode::make();
    // The dump shows status mask and status byte as 144, which is 0x90, Note On on channel 0.
    // Position 0.5 and duration 0.25 come through unrounded.
    song->getTrack(0)->addEvent(MidiNoteEvent::make(0.5, 0.25f, 0, 60, 90, 0));
    song->diagnostics();
    const std::string plus37(37, '+');
    // The tempo track is dumped before the music tracks. The START and STOP banners pad with 37
    // plus signs on the left and 37 or 38 on the right.
    const Lines songLines = {
        "", "", plus37 + " Sequence " + plus37 + "START", "", "", "<SequenceNode: ADDR>",
        "", "\tTrack 0 / Tempo Track:",
        "\tsequence: Optional(<SequenceNode: ADDR>).", "\tisTempoTrack: true.", "\tchannel: 255.", "",
        "\tDie Anzahl der Events ist 0.", "\tEvents:", "", "\tDie Anzahl der Patterns ist 0.", "\tPatterns:",
        "", "Die Anzahl der (Music) Tracks ist 1.", "Tracks:",
        "", "\tTrack <TrackNode: ADDR>:",
        "\tsequence: Optional(<SequenceNode: ADDR>).", "\tisTempoTrack: false.", "\tchannel: 0.", "",
        "\tDie Anzahl der Events ist 1.", "\tEvents:", "", "\t\tEvent <MidiNoteEvent: ADDR>:",
        "", "\tDie Anzahl der Patterns ist 0.", "\tPatterns:",
        "", "", plus37 + " Sequence " + std::string(38, '+') + "STOP", "", "",
        // the event's own lines come through the main queue
        "\t\tpattern: nil.", "\t\ttrack: Optional(<TrackNode: ADDR>).", "\t\tuid: 1.", "\t\tstatus mask: 144.",
        "\t\tstatus byte: 144.", "\t\tposition: 0.5.", "\t\tchannel: 0.", "\t\tduration: 0.25.", "\t\tnumber: 60.",
        "\t\tvelocity: 90.", "\t\treleaseVelocity: 0."};
    EXPECT_EQ(log.take(), songLines);
}

}  // namespace
