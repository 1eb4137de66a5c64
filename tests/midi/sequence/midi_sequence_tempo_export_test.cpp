// Tempo map, tree export and the sixteen-channel sequence: render tempo payloads, removal of
// every tempo event, the export's dispatch table and its single clearing, and the road from
// a tree through a saved file (read by python3-mido) back to the platform events.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <cmath>
#include <limits>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "common/NumberText.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/SequenceWriterHost.h"
#include "support/TempFolder.h"

using namespace writer_host;
using testing_support::haveMido;

namespace {

// Formats the record's bytes with seq_test::hex so that a payload can be compared with one of the
// space-separated hex strings in the cases below.
std::string hexBytes(const std::vector<std::uint8_t>& v) { return seq_test::hex(v.data(), v.size()); }

class TempoTest : public SequenceTest {};

// Each case sets one tempo at a beat and reads the tempo track back as render records. The
// expected sample times all equal beat × 60 / 120 × sample rate, for example 1.0 beat × 0.5 s ×
// 48000 = 24000 and 0.5 × 0.5 × 44100 = 11025. So the position is converted at the sequence's
// current 120 bpm, not at the event's own tempo.
TEST_F(TempoTest, RenderTempoEventsCarryTheSetTempoPayload) {
    struct Case {
        double bpm;
        double beat;
        double samplerate;
        const char* payload;
        std::int64_t sampleTime;
    };
    const std::vector<Case> cases = {
        {120.0, 2.0, 48000.0, "FD 51 78 FF 51 03 03 93 87", 48000},
        {90.5, 1.0, 48000.0, "FD 51 5A FF 51 03 02 B2 75", 24000},
        {254.9, 0.0, 48000.0, "FD 51 FE FF 51 03 07 98 BB", 0},
        {255.0, 0.0, 48000.0, "FD 51 78 FF 51 03 07 99 7E", 0},
        {60.0, 0.5, 44100.0, "FD 51 3C FF 51 03 01 C9 C3", 11025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bpm);
        // Each case starts from a fresh sequence, so the tempo track holds exactly the one event
        // set on the next line.
        auto s = sixteen();
        s->setTempo(c.bpm, c.beat);
        // Drains the log so that only the lines written by getTempoEvents are compared further
        // down.
        logged();
        const auto records = s->getTempoEvents(s->getTempoTrack(), c.samplerate);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(hexBytes(records[0]->array()), c.payload);
        EXPECT_EQ(records[0]->event().eventType, AURenderEventType::MIDISysEx);
        EXPECT_EQ(records[0]->event().cable, 0);
        EXPECT_EQ(records[0]->event().eventSampleTime, c.sampleTime);
        // The first record's id is 1000000. The next test shows that later records count up from
        // it.
        EXPECT_EQ(records[0]->id, 1000000);
        // The record's duration field carries the tempo in bpm, not a length of time.
        EXPECT_EQ(records[0]->duration, c.bpm);
        // Setting a tempo at a beat only inserts an event, so the current tempo keeps its default
        // of 120.
        EXPECT_EQ(s->getTempo(), 120.0);
        EXPECT_EQ(logged(), Lines{"MIDISequence::Info: Extended Tempo Event: " + numberText(c.bpm) +
                                  ", Position = " + numberText(c.beat)});
    }
}

// Records follow the order of the events on the track. Events that are not tempo events are passed
// over silently. A tempo that cannot be converted is logged with a warning and dropped.
TEST_F(TempoTest, RenderTempoEventsInTrackOrderSkipOtherEventsAndUnconvertibleTempos) {
    auto s = sixteen();
    MusicTrack tempo = s->getTempoTrack();
    s->setTempo(100.0, 0.0);
    s->setTempo(10000.0, 2.0);  // bpm x 500000 does not fit 32 bits
    s->setTempo(140.0, 4.0);
    // Inserts a time-signature meta event (type 0x58) at beat 1.0 between the tempo events. The
    // expected log shows that it produces neither a record nor a line.
    ASSERT_EQ(seq_test::meta(tempo, 1.0, 0x58, {4, 2, 24, 8}), noErr);
    logged();
    const auto records = s->getTempoEvents(tempo, 48000.0);
    // Three tempos were set, but the 10000 bpm one is dropped, which leaves two records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]->id, 1000000);
    EXPECT_EQ(records[0]->duration, 100.0);
    // Ids are given only to records that are emitted, so the 140 bpm record is 1000001 and not
    // 1000002.
    EXPECT_EQ(records[1]->id, 1000001);
    EXPECT_EQ(records[1]->duration, 140.0);
    // 4 beats at 120 bpm is 2 s, and 2 × 48000 = 96000.
    EXPECT_EQ(records[1]->event().eventSampleTime, 96000);
    // The time signature is at home on the tempo track: it is passed over without a word.
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Info: Extended Tempo Event: 100.0, Position = 0.0",
                               "MIDISequence::Info: Extended Tempo Event: 10000.0, Position = 2.0",
                               "MIDISequence::Warnung: Das Tempo 10000.0 bei Position 2.0 kann nicht umgerechnet "
                               "werden und wird übergangen.",
                               "MIDISequence::Info: Extended Tempo Event: 140.0, Position = 4.0"}));
}

// Setting a tempo without a position first deletes every tempo event on the track, logging one
// line for each, and then writes the new one at beat 0. The loop checks this with one, two and
// three earlier events.
TEST_F(TempoTest, SetTempoRemovesEveryEarlierTempoEventWithoutSpuriousWarnings) {
    for (int earlier : {1, 2, 3}) {
        SCOPED_TRACE(earlier);
        auto s = sixteen();
        // Event i is placed at 100 + i bpm and beat 4i, which gives each deletion line its own
        // tempo and position.
        for (int i = 0; i < earlier; ++i) s->setTempo(100.0 + i, 4.0 * i);
        logged();
        s->setTempo(90.0);
        Lines expected{"MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht."};
        for (int i = 0; i < earlier; ++i)
            expected.push_back("MIDISequence::Info: Lösche Extended Tempo Message: " + numberText(100.0 + i) +
                               ", Position = " + numberText(4.0 * i));
        expected.push_back("Das Tempo der Sequenz wurde auf 90.0 gesetzt.");
        EXPECT_EQ(logged(), expected);
        // The track ends up with exactly one tempo event, at beat 0.
        EXPECT_EQ(tempoTrack(*s), Lines{"0 tempo 90.0000"});
        EXPECT_EQ(s->getTempo(), 90.0);
    }
}

// Clearing the tempo track removes only tempo events. A time signature that sits between them
// survives both the clearing and the later insert.
TEST_F(TempoTest, SetTempoKeepsOtherEventsOfTheTempoTrack) {
    auto s = sixteen();
    MusicTrack tempo = s->getTempoTrack();
    s->setTempo(100.0, 0.0);
    // Time signature meta event 0x58 at beat 1.0, placed between the two tempo events.
    ASSERT_EQ(seq_test::meta(tempo, 1.0, 0x58, {6, 3, 24, 8}), noErr);
    s->setTempo(110.0, 2.0);
    logged();
    s->setTempo(75.0);
    EXPECT_EQ(tempoTrack(*s), (Lines{"0 tempo 75.0000", "1 meta 58 [06 03 18 08]"}));
    // A conductor's time signature belongs there: no warning about it.
    const Lines log = logged();
    // Counts log lines that mention another MIDI event. Keeping the time signature must not
    // produce any of them.
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& line) { return line.find("Anderes MIDI Event") != std::string::npos; }),
              0);
    // Adding at a position keeps what is there and leaves the current tempo alone.
    s->setTempo(140.0, 8.0);
    // The 140 bpm event is added after the existing events, and nothing is removed.
    EXPECT_EQ(tempoTrack(*s), (Lines{"0 tempo 75.0000", "1 meta 58 [06 03 18 08]", "8 tempo 140.0000"}));
    EXPECT_EQ(s->getTempo(), 75.0);
    EXPECT_EQ(logged(), Lines{"MIDISequence::Info: Ein neues Tempo '140.0' wurde in die Tempo Spur eingefügt."});
}

// Each block starts from a fresh sequence and checks one way the tempo calls fail.
TEST_F(TempoTest, FailuresAndMissingSequence) {
    {
        SCOPED_TRACE("empty tempo track");
        auto s = sixteen();
        // An empty tempo track gives an empty list and a single warning.
        EXPECT_TRUE(s->getTempoEvents(s->getTempoTrack(), 48000.0).empty());
        EXPECT_EQ(logged(), Lines{"MIDISequence::Warnung: Die Spur enthält keine Daten."});
    }
    {
        SCOPED_TRACE("no sequence");
        auto s = sixteen();
        s->setTempo(90.0);
        logged();
        // Drops the platform sequence. Every tempo call after this finds no sequence, logs an
        // error and changes nothing.
        s->setMusicSequenceField(nullptr);
        s->setTempo(80.0);
        s->setTempo(80.0, 1.0);
        s->removeTempoEvents(nullptr);
        EXPECT_TRUE(s->getTempoEvents(nullptr, 48000.0).empty());
        // The tempo read here is still the 90 set before the sequence was dropped.
        EXPECT_EQ(s->getTempo(), 90.0);
        // The log folds identical lines that follow one another. The three "undefiniert" lines
        // come from the positional setTempo, removeTempoEvents and getTempoEvents, and they are
        // written as one line plus a repeat count.
        EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: Die Sequenz ist undefiniert. Tempo kann nicht gesetzt werden.",
                                   "MIDISequence::Fehler: Die Sequenz ist undefiniert.",
                                   "(the line above repeated 2 more times)"}));
    }
    {
        SCOPED_TRACE("refused tempo event");
        auto s = sixteen();
        s->setTempo(100.0, 0.0);
        logged();
        // Makes the named platform call return -12345. The old tempo events are deleted before the
        // new one is created, so the failure leaves an empty tempo track.
        music_sequence_testing::failCall("MusicTrackNewExtendedTempoEvent", -12345);
        s->setTempo(90.0);
        EXPECT_EQ(logged(), concat({"MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht.",
                                    "MIDISequence::Info: Lösche Extended Tempo Message: 100.0, Position = 0.0",
                                    "MIDISequence::Fehler: -12345. ",
                                    "Das Tempo für die Sequenz konnte nicht festgelegt weren."},
                                   report(-12345)));
        // With no tempo event left, the tempo reads as the default 120 again.
        EXPECT_EQ(s->getTempo(), 120.0);
        EXPECT_TRUE(tempoTrack(*s).empty());
    }
    {
        SCOPED_TRACE("refused event read skips that event");
        auto s = sixteen();
        s->setTempo(100.0, 0.0);
        s->setTempo(110.0, 4.0);
        logged();
        // A failed read of the first event skips only that event. The 100 bpm event at beat 0 is
        // left on the track, while the 110 bpm event at beat 4 is still deleted.
        music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -12345);
        s->removeTempoEvents(s->getTempoTrack());
        EXPECT_EQ(tempoTrack(*s), Lines{"0 tempo 100.0000"});
        EXPECT_EQ(logged(), (Lines{"MIDISequence::Warnung: Alle Tempo Events werden aus der Spur gelöscht.",
                                   "MIDISequence::Warnung: -12345. ",
                                   "Zum Event konnten keine Timestamp Informationen abgerufen werden.",
                                   "MIDISequence::Info: Lösche Extended Tempo Message: 110.0, Position = 4.0"}));
    }
}

// A tempo the platform would refuse is refused before anything changes: the tempo events
// stay, the current tempo stays, one line says why.
TEST_F(TempoTest, RefusedTempoValuesChangeNothing) {
    // Values tried: zero, negative zero, a negative value, NaN and both infinities. Each must be
    // rejected before the tempo track is touched.
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {0.0, -1.0, -0.0, std::nan(""), inf, -inf}) {
        SCOPED_TRACE(bad);
        auto s = sixteen();
        s->setTempo(100.0);
        s->setTempo(110.0, 4.0);
        logged();
        // A snapshot of the track, so the test can show afterwards that the rejected value neither
        // cleared it nor added anything.
        const Lines before = tempoTrack(*s);
        s->setTempo(bad);
        EXPECT_EQ(tempoTrack(*s), before);
        EXPECT_EQ(s->getTempo(), 100.0);
        // numberText formats the rejected value, NaN and infinities included, in the same way the
        // library writes it.
        EXPECT_EQ(logged(), Lines{"MIDISequence::Fehler: Das Tempo " + numberText(bad) +
                                  " ist kein gültiges Tempo (erlaubt sind endliche Werte über 0.0). Das Tempo bleibt "
                                  "unverändert."});
    }
}

// ensureSongLength can only raise the length. Asking for 1.0 after 2.0, or for NaN, leaves it at
// 2.0.
TEST_F(TempoTest, SongLengthOnlyGrows) {
    auto s = sixteen();
    s->ensureSongLength(2.0);
    EXPECT_EQ(s->getSequenceLength(), 2.0);
    s->ensureSongLength(1.0);
    s->ensureSongLength(std::nan(""));
    EXPECT_EQ(s->getSequenceLength(), 2.0);
}

// ---- Export ---------------------------------------------------------------------------------

class ExportTest : public SequenceTest {};

// Builds an event whose only distinguishing feature is its status byte, so that dispatch on the
// status alone can be tested.
std::shared_ptr<EventNode> withStatus(std::uint8_t status) {
    auto e = std::make_shared<UnknownEvent>();
    e->statusMask = status;
    return e;
}

// Each case exports one node with track 0 as the target. The track column names the platform track
// the event must land on: channel messages go to their channel's track, and system messages go to
// track 0.
TEST_F(ExportTest, EventDispatchTable) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<EventNode>()> make;
        std::int64_t track;
        Lines platform;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"note goes to its channel's track", [] { return MidiNoteEvent::make(1.0, 1.0f, 2, 60, 100, 0); }, 2,
         {"1 note 2 60 100 0 1"}, {"MIDISequence::Info: Eine Note wurde hinzugefügt."}},
        {"note off is not written", [] { return withStatus(0x80); }, 0, {},
         {"MIDISequence::Info: Note Off nicht unterstützt."}},
        {"poly pressure", [] { return MidiPolyPressureEvent::make(1.0, 1, 60, 9); }, 1, {"1 chan A1 60 9"},
         {"MIDISequence::Info: Es wurde ein Polyphonic Aftertouch Event hinzugefügt."}},
        {"controller, without a line that says nothing", [] { return MidiControllerEvent::make(1.0, 3, 7, 100); }, 3,
         {"1 chan B3 7 100"}, {}},
        {"system exclusive always on track 0",
         [] {
             // The channel is set to 4, but system exclusive is still expected on track 0.
             auto e = std::make_shared<SystemExclusiveEvent>();
             e->channel = 4;
             e->setData(2, {0xF0, 0xF7});
             return e;
         },
         0, {"0 raw [F0 F7]"}, {}},
        {"start", [] { return SystemStartEvent::make(1.0); }, 0, {"1 chan FA 0 0"}, {}},
        {"tempo node in a track", [] { return std::make_shared<TempoEvent>(); }, 0, {},
         {"MIDISequence::Warnung: Ein üngültiges META Element (0x00) wurde gefunden."}},
        {"meta kind", [] { return MetaKeySignatureEvent::make(1.0, 2, 0); }, 0, {"1 meta 59 [02 00]"}, {}},
        // No meta event is lost: a type outside the table keeps its type and its payload; a plain
        // meta node (header bytes in front, as the generic writer makes it) goes out as that
        // writer writes it; a kind's node with another type is written with its own type.
        {"meta type outside the table", [] { return MetaUnknownEvent::make(1.0, 2, {0x01, 0x02}); }, 0,
         {"1 meta FF [01 02]"}, {}},
        {"meta of an unknown type",
         [] {
             // The type is replaced after make. The export must then write 0x4B together with the
             // payload that was given to make.
             auto e = MetaUnknownEvent::make(0.0, 3, {0x07, 0x08, 0x09});
             e->type = 0x4B;
             return e;
         },
         0, {"0 meta 4B [07 08 09]"}, {}},
        {"plain meta node with a kind's type",
         [] {
             // A plain meta node whose data starts with the FF, type and length bytes. The
             // expected line shows that only the three bytes after them are written.
             auto e = std::make_shared<MetaEvent>();
             e->type = 0x01;
             e->setData(6, {0xFF, 0x01, 0x03, 0x41, 0x42, 0x43});
             return e;
         },
         0, {"0 meta 01 [41 42 43]"}, {}},
        {"plain meta node of an unknown type",
         [] {
             // A plain meta node with an unknown type, placed at position 2.0. The header bytes
             // are stripped here as well, which leaves the single payload byte.
             auto e = std::make_shared<MetaEvent>();
             e->type = 0x60;
             e->position = 2.0;
             e->setData(4, {0xFF, 0x60, 0x01, 0x7E});
             return e;
         },
         0, {"2 meta 60 [7E]"}, {}},
        {"a kind's node carrying an unknown type",
         [] {
             // A text node whose type is changed to 0x0A. It is written under its new type, with
             // the bytes of "Hi" as its payload.
             auto e = MetaTextEvent::make(0.0, "Hi");
             e->type = 0x0A;
             return e;
         },
         0, {"0 meta 0A [48 69]"}, {}},
        {"user event is no system reset", [] { return std::make_shared<UserEvent>(); }, 0, {},
         {"MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden."}},
        {"undefined status", [] { return withStatus(0xF9); }, 0, {},
         {"MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden."}},
        {"status with channel bits", [] { return withStatus(0x93); }, 0, {},
         {"MIDISequence::Warnung: Ein Element konnte der Sequenz nicht zugeordnet werden."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sixteen();
        s->eventsToMusicTrack(c.make(), s->getTrack(0));
        EXPECT_EQ(logged(), c.log);
        EXPECT_EQ(platform(*s, c.track), c.platform);
    }
}

// The offset is added to the node's position and stored back into the node. Exporting the same
// note twice therefore writes it at 1 + 4 = 5 and then at 5 + 4 = 9.
TEST_F(ExportTest, OffsetMovesTheNodeForGood) {
    auto s = sixteen();
    auto note = MidiNoteEvent::make(1.0, 1.0f, 0, 60, 100, 0);
    s->eventsToMusicTrack(note, s->getTrack(0), 4.0);
    EXPECT_EQ(note->position, 5.0);
    s->eventsToMusicTrack(note, s->getTrack(0), 4.0);
    EXPECT_EQ(note->position, 9.0);
    EXPECT_EQ(platform(*s, 0), (Lines{"5 note 0 60 100 0 1", "9 note 0 60 100 0 1"}));
    // The song length follows the last written position, which is 9.
    EXPECT_EQ(s->getSequenceLength(), 9.0);
}

// Each call logs exactly one line, for the first missing argument it checks. The pattern export
// checks its source first, while the track export checks its target first. That is why the
// null/null calls give different lines.
TEST_F(ExportTest, MissingArgumentsAreReportedInTheirOrder) {
    auto s = sixteen();
    s->patternNodeToMusicTrack(nullptr, nullptr);
    s->trackNodeToMusicTrack(nullptr, nullptr);
    s->trackNodeToMusicTrack(nullptr, s->getTrack(0));
    s->eventsToMusicTrack(nullptr, s->getTrack(0));
    s->eventsToMusicTrack(MidiNoteEvent::make(1.0, 1.0f, 0, 60, 100, 0), nullptr);
    s->patternNodeToMusicSequence(nullptr);
    s->trackNodeToMusicSequence(nullptr);
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: Das Quell Pattern ist undefiniert.",
                               "MIDISequence::Fehler: Die Ziel Spur ist undefiniert.",
                               "MIDISequence::Fehler: Die Quell Spur ist undefiniert.",
                               "MIDISequence::Fehler: Das Event ist undefiniert.",
                               "MIDISequence::Fehler: Die Ziel Spur ist undefiniert.",
                               "MIDISequence::Fehler: Das Quell Pattern ist undefiniert.",
                               "MIDISequence::Fehler: Die Quell Spur ist undefiniert."}));
    // With the platform sequence gone, the whole-sequence export reports that it has no target
    // sequence.
    s->setMusicSequenceField(nullptr);
    s->sequenceNodeToMusicSequence();
    EXPECT_EQ(logged(), Lines{"MIDISequence::Fehler: Die Ziel Sequenz ist undefiniert."});
}

// The whole-sequence export empties the platform tracks once, before any track node is written.
// Because of that, a node that belongs to a later track cannot erase events that an earlier node
// already wrote to the same platform track.
TEST_F(ExportTest, WholeSequenceExportClearsOnceAndKeepsEventsOfOtherChannels) {
    auto s = sixteen();
    auto tree = s->getSequenceNode();
    // Stale platform content that the export must replace.
    s->createNoteEvent(7.0, 3, 40, 1, 0, 1.0f);
    // Empties track node 3 before the new events are added, so that node holds only what the test
    // puts in.
    tree->getTrack(3)->setEvents({});
    // Track node 0 holds a channel-3 note; track node 3 comes later and must not erase it.
    tree->getTrack(0)->addEvent(MidiNoteEvent::make(1.0, 1.0f, 3, 60, 100, 0));
    tree->getTrack(3)->addEvent(MidiControllerEvent::make(2.0, 3, 7, 90));
    auto pattern = std::make_shared<PatternNode>();
    // Pattern events are merged into their track: the program change at 0.5 appears among the
    // channel-3 events.
    pattern->addEvent(MidiProgramChangeEvent::make(0.5, 3, 5));
    tree->getTrack(3)->addPattern(pattern);
    auto t1 = std::make_shared<TempoEvent>();
    t1->value = 100.0;
    auto t2 = std::make_shared<TempoEvent>();
    t2->position = 4.0;
    t2->value = 80.0;
    tree->getTempoTrack()->addEvent(t1);
    tree->getTempoTrack()->addEvent(t2);
    // Sets a platform tempo of 133 that the export replaces with the tree's tempo map.
    s->setTempo(133.0);
    logged();
    // Clears the delegate's reports, so only the reports made during the export are compared.
    delegate_->reports.clear();

    s->sequenceNodeToMusicSequence();
    logged();
    EXPECT_EQ(platform(*s, 3), (Lines{"0.5 chan C3 5 0", "1 note 3 60 100 0 1", "2 chan B3 7 90"}));
    // The platform tempo track is replaced by the tree's two tempo events, and the 133 set earlier
    // is gone.
    EXPECT_EQ(tempoTrack(*s), (Lines{"0 tempo 100.0000", "4 tempo 80.0000"}));
    EXPECT_EQ(s->getTempo(), 120.0);
    // The length is 2.0, the position of the controller, which is the last event written. The
    // stale note at 7.0 no longer counts.
    EXPECT_EQ(s->getSequenceLength(), 2.0);
    EXPECT_EQ(delegate_->names(), (Lines{"foundNoteEvent", "foundControllerEvent", "foundProgramChangeEvent"}));
}

// What the whole-sequence export can check is checked before it empties anything: a tempo
// node the platform would refuse, or a tempo track it cannot find, leaves the platform
// sequence, its tempo and its song length as they were.
TEST_F(ExportTest, WholeSequenceExportRefusesBeforeEmptying) {
    // Each case adds one good tempo node and one bad tempo node to the tree, plus a note on track
    // node 5. The export must refuse the whole tree and leave the old note, tempo and length in
    // place.
    struct Case {
        const char* what;
        double position;
        double value;
        const char* failCall;
        Lines lines;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const std::string bad = "MIDISequence::Fehler: Das Tempo Event ";
    const std::vector<Case> cases = {
        {"tempo 0", 2.0, 0.0, nullptr,
         {bad + "bei Position 2.0 mit dem Tempo 0.0 kann nicht eingefügt werden. Die Sequenz bleibt unverändert."}},
        {"negative tempo", 0.0, -90.0, nullptr,
         {bad + "bei Position 0.0 mit dem Tempo -90.0 kann nicht eingefügt werden. Die Sequenz bleibt unverändert."}},
        {"tempo NaN", 1.0, std::nan(""), nullptr,
         {bad + "bei Position 1.0 mit dem Tempo " + numberText(std::nan("")) +
          " kann nicht eingefügt werden. Die Sequenz bleibt unverändert."}},
        {"infinite tempo", 1.0, inf, nullptr,
         {bad + "bei Position 1.0 mit dem Tempo " + numberText(inf) +
          " kann nicht eingefügt werden. Die Sequenz bleibt unverändert."}},
        {"negative position", -1.0, 90.0, nullptr,
         {bad + "bei Position -1.0 mit dem Tempo 90.0 kann nicht eingefügt werden. Die Sequenz bleibt unverändert."}},
        {"no tempo track", 0.0, 90.0, "MusicSequenceGetTempoTrack",
         {"MIDISequence::Fehler: Die Tempo Spur konnte nicht abgerufen werden."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = sixteen();
        s->createNoteEvent(1.0, 3, 60, 100, 0, 1.0f);
        s->setTempo(133.0);
        auto good = std::make_shared<TempoEvent>();
        good->value = 100.0;
        auto refused = std::make_shared<TempoEvent>();
        refused->position = c.position;
        refused->value = c.value;
        s->getSequenceNode()->getTempoTrack()->addEvent(good);
        s->getSequenceNode()->getTempoTrack()->addEvent(refused);
        s->getSequenceNode()->getTrack(5)->addEvent(MidiNoteEvent::make(2.0, 1.0f, 5, 62, 100, 0));
        logged();
        delegate_->reports.clear();
        // With a failCall entry, the tempo values are valid, but fetching the tempo track fails
        // instead.
        if (c.failCall != nullptr) music_sequence_testing::failCall(c.failCall, -12345);

        s->sequenceNodeToMusicSequence();
        // Resets the injected failure before the checks read the sequence back, so that only the
        // export is affected by it.
        music_sequence_testing::resetFailures();
        EXPECT_EQ(logged(), c.lines);
        EXPECT_EQ(platform(*s, 3), Lines{"1 note 3 60 100 0 1"});
        // The note on track node 5 was not written, which shows that the export stopped before
        // writing any track.
        EXPECT_TRUE(platform(*s, 5).empty());
        EXPECT_EQ(tempoTrack(*s), Lines{"0 tempo 133.0000"});
        EXPECT_EQ(s->getTempo(), 133.0);
        EXPECT_EQ(s->getSequenceLength(), 1.0);
        // No delegate reports, because nothing was exported.
        EXPECT_TRUE(delegate_->reports.empty());
    }
}

// A track node or event of a channel without its platform track gets the track (and those
// below it) instead of being left out.
TEST_F(ExportTest, ATrackNodeWithoutPlatformTrackGetsOne) {
    // Only four tracks exist, but the tree asks for channels 5 and 9.
    auto s = MIDISequence::make();
    s->create(4);
    auto tree = s->getSequenceNode();
    // Track node 2 is moved to channel 5, so its platform track is track 5, not track 2.
    tree->getTrack(2)->channel = 5;
    tree->getTrack(2)->addEvent(MidiNoteEvent::make(1.0, 1.0f, 5, 60, 100, 0));
    tree->getTrack(3)->addEvent(MidiNoteEvent::make(1.0, 1.0f, 3, 61, 100, 0));
    tree->getTrack(0)->addEvent(MidiNoteEvent::make(2.0, 1.0f, 9, 36, 100, 0));
    logged();
    s->sequenceNodeToMusicSequence();
    const Lines log = logged();
    EXPECT_EQ(std::find(log.begin(), log.end(), "MIDISequence::Fehler: Eine Spur 5 konnte nicht abgerufen werden."),
              log.end());
    // Tracks are added up to the highest channel used, which is 9, giving ten tracks in all.
    EXPECT_EQ(s->getNumberOfTracks(), 10);
    EXPECT_EQ(platform(*s, 3), Lines{"1 note 3 61 100 0 1"});
    EXPECT_EQ(platform(*s, 5), Lines{"1 note 5 60 100 0 1"});
    EXPECT_EQ(platform(*s, 9), Lines{"2 note 9 36 100 0 1"});
}

// Exporting a single track node empties every platform track first. Channel 1's note is lost, and
// only track node 2's events are written back.
TEST_F(ExportTest, OneTrackNodeEmptiesEveryTrackAndWritesOnlyItself) {
    auto s = sixteen();
    s->createNoteEvent(1.0, 1, 60, 100, 0, 1.0f);
    s->createNoteEvent(1.0, 2, 62, 100, 0, 1.0f);
    logged();
    s->trackNodeToMusicSequence(s->getSequenceNode()->getTrack(2));
    EXPECT_TRUE(platform(*s, 1).empty());
    EXPECT_EQ(platform(*s, 2), Lines{"1 note 2 62 100 0 1"});
    EXPECT_EQ(logged(), Lines{"MIDISequence::Info: Eine Note wurde hinzugefügt."});
}

// ---- Sixteen-channel sequence ---------------------------------------------------------------

class Sequence16Test : public SequenceTest {};

// A new sequence has sixteen platform tracks and sixteen tree tracks. checkTracks passes without
// any log line until one of the tracks is deleted.
TEST_F(Sequence16Test, NewObjectHasSixteenTracksAndChecksThem) {
    auto s = sixteen();
    EXPECT_EQ(s->getNumberOfTracks(), 16);
    EXPECT_EQ(s->getSequenceNode()->getTrackCount(), 16);
    EXPECT_EQ(s->getMaxTracks(), 16);
    EXPECT_EQ(s->trackCount, 16);
    EXPECT_TRUE(s->checkTracks());
    EXPECT_TRUE(logged().empty());
    s->deleteTrack(s->getTrack(15));
    EXPECT_FALSE(s->checkTracks());
    // With fifteen tracks the check fails with -10859. The warning is followed by the delegate's
    // report of that status.
    EXPECT_EQ(logged(),
              concat({"Warnung: Die Sequenz ist nicht kompatibel. Es müssen 16 Spuren für 16 MIDI Kanäle vorhanden "
                      "sein. : -10859"},
                     Lines{"Fehler: -10859",
                           "The operation couldn\xE2\x80\x99t be completed. (NSOSStatusErrorDomain error -10859.)",
                           "Falscher Spur Index."}));
}

TEST_F(Sequence16Test, TrackEventsAreListedAsTimedRecords) {
    auto s = sixteen();
    // An empty track gives an empty list, not an error.
    EXPECT_TRUE(s->getTrackEvents(std::int64_t{4}).empty());
    s->createNoteEvent(1.0, 4, 60, 100, 64, 0.5f);
    s->createControllerEvent(2.0, 4, 7, 90);
    // The track name goes to track 0, so the listing of track 4 holds only the note and the
    // controller.
    s->createMetaTrackNameEvent(3.0, "Lead");
    auto events = s->getTrackEvents(std::int64_t{4});
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].eventType, 6u);
    EXPECT_EQ(events[0].eventTimeStamp, 1.0);
    const auto& note = std::get<MIDINoteMessage>(*events[0].event);
    EXPECT_EQ(note.channel, 4);
    EXPECT_EQ(note.note, 60);
    EXPECT_EQ(note.velocity, 100);
    EXPECT_EQ(note.releaseVelocity, 64);
    EXPECT_EQ(note.duration, 0.5f);
    EXPECT_EQ(events[1].eventType, 7u);
    const auto& cc = std::get<MIDIChannelMessage>(*events[1].event);
    EXPECT_EQ(cc.status, 0xB4);
    EXPECT_EQ(cc.data1, 7);
    EXPECT_EQ(cc.data2, 90);
    const auto meta = s->getTrackEvents(s->getTrack(0));
    ASSERT_EQ(meta.size(), 1u);
    // The data length 4 is the length of "Lead".
    EXPECT_EQ(std::get<MIDIMetaEvent>(*meta[0].event).dataLength, 4u);  // the whole length
    EXPECT_EQ(std::get<MIDIMetaEvent>(*meta[0].event).data[0], 'L');
    EXPECT_TRUE(logged().empty());
}

TEST_F(Sequence16Test, TrackEventWalkFailures) {
    auto s = sixteen();
    s->createNoteEvent(1.0, 0, 60, 100, 0, 1.0f);
    s->createNoteEvent(2.0, 0, 62, 100, 0, 1.0f);
    const std::uint8_t record[4] = {1, 2, 3, 4};
    // Inserts an event of type 42, which the listing does not know, after the two notes.
    ASSERT_EQ(music_sequence_testing::insertEventOfType(s->getTrack(0), 3.0, 42, record, 4), noErr);
    logged();
    // An unknown type is named and left out.
    EXPECT_EQ(s->getTrackEvents(std::int64_t{0}).size(), 2u);
    EXPECT_EQ(logged(), Lines{"Something or other 42"});
    // A refused read leaves that event out instead of repeating the one before.
    music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -12345, 1, 1);
    const auto events = s->getTrackEvents(std::int64_t{0});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<MIDINoteMessage>(*events[0].event).note, 60);
    EXPECT_EQ(logged(), (Lines{"132 Fehler: -12345. ", "Es konnten keine Event Information abgerufen werden.",
                               "Something or other 42"}));
    // No track: no iterator, an empty list.
    EXPECT_TRUE(s->getTrackEvents(std::int64_t{16}).empty());
    const Lines log = logged();
    EXPECT_NE(std::find(log.begin(), log.end(), "Es konnte kein Iterator erzeugt werden."), log.end());
}

// liveObjects counts the platform objects that are alive. Playing creates one player, playing
// again reuses it, and resetting the pointer releases it.
TEST_F(Sequence16Test, PlayUsesOnePlayerPerObjectAndStops) {
    auto s = sixteen();
    const std::size_t before = music_sequence_testing::liveObjects();
    s->play();
    EXPECT_TRUE(s->isPlaying());
    const std::size_t playing = music_sequence_testing::liveObjects();
    EXPECT_EQ(playing, before + 1);  // one player
    s->play();
    EXPECT_EQ(music_sequence_testing::liveObjects(), playing);
    s->stop();
    EXPECT_FALSE(s->isPlaying());
    EXPECT_TRUE(logged().empty());
    const std::size_t beforeRelease = music_sequence_testing::liveObjects();
    s.reset();
    EXPECT_LT(music_sequence_testing::liveObjects(), beforeRelease);
}

// A failure at each of the four player steps stops play. Each logs its own line and then the
// delegate's report of the status.
TEST_F(Sequence16Test, PlayFailuresNameTheirStep) {
    struct Case {
        const char* call;
        Lines lines;
    };
    const std::vector<Case> cases = {
        {"NewMusicPlayer", {"269 Fehler: -12345. ", "Der Player konnte nicht erzeugt werden."}},
        {"MusicPlayerSetSequence", {"277 Fehler: -12345. ", "Die Sequenz konnte nicht dem Player zugeordnet werden."}},
        {"MusicPlayerPreroll", {"285 Fehler: -12345. ", "Die Sequenz konnte nicht vorbereitet werden."}},
        {"MusicPlayerStart", {"293 Fehler: -12345. ", "Die Sequenz konnte nicht gestartet werden."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        auto s = sixteen();
        music_sequence_testing::failCall(c.call, -12345);
        s->play();
        EXPECT_FALSE(s->isPlaying());
        EXPECT_EQ(logged(), concat(c.lines, report(-12345)));
        // Clears the injected failure so that the next case fails only at its own step.
        music_sequence_testing::resetFailures();
    }
    auto s = sixteen();
    // Without a sequence, play and checkTracks each log that the sequence is undefined.
    s->setMusicSequenceField(nullptr);
    s->play();
    EXPECT_FALSE(s->checkTracks());
    EXPECT_EQ(logged(), (Lines{"Fehler: Die Sequenz ist undefiniert.", "Fehler: Die Sequenz ist undefiniert."}));
}

// ---- From a tree to a file and back ----------------------------------------------------------

// A small song: tempo map, a track name and time signature, two channels of notes and controls.
void buildSong(SequenceNode& tree) {
    // Two tempo events: 100 bpm at beat 0 and 150 bpm at beat 4.
    auto tempo = std::make_shared<TempoEvent>();
    tempo->value = 100.0;
    tree.getTempoTrack()->addEvent(tempo);
    auto faster = std::make_shared<TempoEvent>();
    faster->position = 4.0;
    faster->value = 150.0;
    tree.getTempoTrack()->addEvent(faster);
    tree.getTrack(0)->addEvent(MetaTrackNameEvent::make(0.0, "Song"));
    tree.getTrack(0)->addEvent(MidiProgramChangeEvent::make(0.0, 0, 5));
    tree.getTrack(0)->addEvent(MidiNoteEvent::make(0.0, 1.0f, 0, 60, 100, 0));
    tree.getTrack(0)->addEvent(MidiNoteEvent::make(1.0, 0.5f, 0, 64, 90, 0));
    tree.getTrack(2)->addEvent(MidiControllerEvent::make(0.5, 2, 7, 80));
    tree.getTrack(2)->addEvent(MidiNoteEvent::make(2.0, 2.0f, 2, 36, 127, 0));
    tree.getTrack(2)->addEvent(MidiPitchBendEvent::make(3.0, 2, std::make_shared<PitchBend>()));
}

// The tree is exported, saved and read by python3-mido. The saved file is then loaded back with
// both load flags.
TEST_F(ExportTest, TreeExportSaveMidoAndLoadBack) {
    auto s = sixteen();
    buildSong(*s->getSequenceNode());
    s->sequenceNodeToMusicSequence();
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    s->saveToFile(URL::fileURL(path));
    logged();

    if (haveMido()) {
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        // Tempo chunk first, then one chunk per platform track (empty ones included); the lines of
        // a chunk are sorted.
        std::string expected =
            "type 1 tracks 17 ppq 480\n"
            "0 0 tempo 600000\n"
            "0 1920 tempo 400000\n"
            "1 0 chan C0 05\n"
            "1 0 meta 03 [53 6F 6E 67]\n"
            "1 0 on 0 60 100\n"
            "1 480 off 0 60 0\n"
            "1 480 on 0 64 90\n"
            "1 720 off 0 64 0\n"
            "3 240 chan B2 07 50\n"
            "3 960 on 2 36 127\n"
            "3 1440 chan E2 00 00\n"
            "3 1920 off 2 36 0\n";
        EXPECT_EQ(*theirs, expected);
    } else {
        std::fprintf(stderr, "python3-mido is not installed (scripts/deps installs it): outside check left out\n");
    }

    // Flag 0 keeps each chunk as its own track. With flag 1, channel 2's events end up on track 1
    // instead of track 2.
    for (MusicSequenceLoadFlags flag : {MusicSequenceLoadFlags{0}, MusicSequenceLoadFlags{1}}) {
        SCOPED_TRACE(flag);
        auto loaded = sixteen();
        loaded->setLoadFlag(flag);
        loaded->loadFromFile(URL::fileURL(path));
        logged();
        // Flag 1 puts channels on tracks in ascending order (0, then 2), the name with the
        // channel of its chunk; flag 0 keeps chunks.
        const std::int64_t second = flag == 0 ? 2 : 1;
        const auto first = loaded->getTrackEvents(std::int64_t{0});
        // Track 0 holds four events: the name, the program change and two notes. The notes come
        // back with their durations of 1.0 and 0.5 beats.
        ASSERT_EQ(first.size(), 4u);
        std::size_t i = 0;
        EXPECT_EQ(first[i].eventType, 5u);
        EXPECT_EQ(std::get<MIDIMetaEvent>(*first[i].event).metaEventType, 0x03);
        ++i;
        EXPECT_EQ(std::get<MIDIChannelMessage>(*first[i].event).status, 0xC0);
        EXPECT_EQ(std::get<MIDIChannelMessage>(*first[i].event).data1, 5);
        EXPECT_EQ(std::get<MIDINoteMessage>(*first[i + 1].event).note, 60);
        EXPECT_EQ(std::get<MIDINoteMessage>(*first[i + 1].event).duration, 1.0f);
        EXPECT_EQ(first[i + 2].eventTimeStamp, 1.0);
        EXPECT_EQ(std::get<MIDINoteMessage>(*first[i + 2].event).duration, 0.5f);
        const auto other = loaded->getTrackEvents(second);
        ASSERT_EQ(other.size(), 3u);
        EXPECT_EQ(other[0].eventTimeStamp, 0.5);
        EXPECT_EQ(std::get<MIDIChannelMessage>(*other[0].event).status, 0xB2);
        EXPECT_EQ(std::get<MIDINoteMessage>(*other[1].event).velocity, 127);
        EXPECT_EQ(std::get<MIDINoteMessage>(*other[1].event).duration, 2.0f);
        EXPECT_EQ(std::get<MIDIChannelMessage>(*other[2].event).status, 0xE2);
        EXPECT_EQ(other[2].eventTimeStamp, 3.0);
    }
}

// A file whose tempo chunk carries a name, signatures, a marker and a meta type the export does
// not write: the import copies the signatures and the marker into the tree, so the export must
// not leave the loaded originals beside the copies it writes. Saved again and again, the file
// stays the same and holds each of them once.
TEST_F(ExportTest, TempoTrackMetasOfALoadedFileAreSavedOnceHoweverOftenTheSongIsSaved) {
    // A hand-written two-chunk file is loaded, imported into the tree, exported and saved three
    // times, each round starting from the previous round's file. From round 2 on, every saved file
    // must be byte for byte the same as the one before it.
    testing_support::TempFolder dir;
    auto path = [&](int n) { return dir.path() + "/song" + std::to_string(n) + ".mid"; };
    const std::vector<std::uint8_t> tempoChunk = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,        // tempo 500000
        0x00, 0xFF, 0x03, 0x05, 'T', 'e', 'm', 'p', 'o', // track name
        0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08,  // time signature 3/4
        0x00, 0xFF, 0x59, 0x02, 0xFE, 0x00,              // key signature
        0x00, 0xFF, 0x06, 0x01, 'A',                     // marker
        0x00, 0xFF, 0x60, 0x01, 0x01,                    // a type the export does not write
        0x00, 0xFF, 0x2F, 0x00};
    const std::vector<std::uint8_t> noteChunk = {0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00,
                                                 0x00, 0xFF, 0x2F, 0x00};
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    for (const auto* chunk : {&tempoChunk, &noteChunk}) {
        // Only the lowest byte of the chunk length is filled in, which is enough here because both
        // chunks are shorter than 256 bytes.
        file.insert(file.end(), {'M', 'T', 'r', 'k', 0, 0, 0, static_cast<std::uint8_t>(chunk->size())});
        file.insert(file.end(), chunk->begin(), chunk->end());
    }
    {
        std::ofstream out(path(0), std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    auto readAll = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto s = sixteen();
        s->setLoadFlag(0);
        // Round 1 reads the hand-written file. Every later round reads the file saved in the round
        // before.
        s->loadFromFile(URL::fileURL(path(round - 1)));
        s->musicSequenceToSequenceNode();
        s->sequenceNodeToMusicSequence();
        s->saveToFile(URL::fileURL(path(round)));
        logged();
        if (round > 1) {
            // Equal files show that the tempo-track metas are not copied again on each round.
            EXPECT_EQ(readAll(path(round)), readAll(path(round - 1)));
        }
    }

    // The byte comparison above works without python3-mido. Only the per-event counts need it.
    if (!haveMido()) {
        std::fprintf(stderr, "python3-mido is not installed (scripts/deps installs it): outside check left out\n");
        return;
    }
    const auto theirs = testing_support::midoReading(path(3));
    ASSERT_TRUE(theirs.has_value());
    auto count = [&](const std::string& what) { return testing_support::occurrences(*theirs, what); };
    // Each tempo-track meta appears exactly once in the third save. A duplicate left behind by the
    // export would count 2 or more, and a lost meta would count 0.
    EXPECT_EQ(count(" tempo 500000\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 03 [54 65 6D 70 6F]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 58 [03 02 18 08]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 59 [FE 00]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 06 [41]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" meta 60 [01]\n"), 1u) << *theirs;
    EXPECT_EQ(count(" on 0 60 100\n"), 1u) << *theirs;
}

}  // namespace
