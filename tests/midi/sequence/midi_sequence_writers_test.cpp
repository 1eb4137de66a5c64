// The event writers of the MIDI sequence: for every kind the node that lands in the tree, the
// record that reaches the platform track, the delegate report, the song-length rule and the
// failure lines (refused platform write, missing track, empty payload).
#include <algorithm>
#include <functional>

#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/SequenceWriterHost.h"
#include "support/TempFolder.h"

using namespace writer_host;

namespace {

using Write = std::function<void(MIDISequence&)>;

// One row per writer. Each row gives the call to make, the track its node and platform event land
// on, what the platform track and the delegate show afterwards, and the song length. For the
// refusal test, it also names the platform call to refuse and the writer's own failure lines.
struct WriterCase {
    const char* name;
    Write write;
    std::uint16_t track;      // tree and platform track the event must land on
    Lines platform;           // the platform track afterwards
    const char* report;       // the delegate report
    double length;            // song length afterwards (the sequence starts at 0)
    Lines log;                // lines logged by the write
    const char* platformCall; // the call a failure case refuses
    Lines failure;            // the writer's own failure lines for status -12345
};

// Built once and returned by reference, so both table tests walk the same rows.
const std::vector<WriterCase>& writerCases() {
    // The rows trace how each writer builds its record. A channel status is the kind's base plus
    // the channel: a controller on channel 5 gives B5, and channel pressure on 15 gives DF. The
    // pitch wheel's 0x40 and 0x01 go out as 64 and 1. "Grüße" becomes seven UTF-8 bytes. Sequence
    // number 0x1234 is stored as 34 12. Channel kinds land on their channel's track; system, SysEx
    // and meta kinds land on track 0. All but the specific meta writers raise the song length to
    // the event's time.
    static const std::vector<WriterCase> cases = {
        {"note", [](MIDISequence& s) { s.createNoteEvent(2.0, 3, 60, 100, 64, 0.5f); }, 3,
         {"2 note 3 60 100 64 0.5"}, "foundNoteEvent", 2.0, {}, "MusicTrackNewMIDINoteEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte keine neue Note für Kanal 3 erzeugt werden."}},
        {"poly pressure", [](MIDISequence& s) { s.createPolyphonicPressureEvent(1.0, 4, 60, 30); }, 4,
         {"1 chan A4 60 30"}, "foundPolyPressureEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein POLY PRESSURE Event für Kanal 4 erzeugt werden."}},
        {"controller", [](MIDISequence& s) { s.createControllerEvent(1.5, 5, 7, 100); }, 5, {"1.5 chan B5 7 100"},
         "foundControllerEvent", 1.5, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein CONTROLLER Eventfür Kanal 5 erzeugt werden."}},
        {"program change", [](MIDISequence& s) { s.createProgramChangeEvent(0.5, 0, 7); }, 0, {"0.5 chan C0 7 0"},
         "foundProgramChangeEvent", 0.5, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein PROGRAM CHANGE Event für Kanal 0 erzeugt werden."}},
        {"channel pressure", [](MIDISequence& s) { s.createAfterTouchEvent(3.0, 15, 80); }, 15, {"3 chan DF 80 0"},
         "foundChannelPressureEvent", 3.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein CHANNEL PRESSURE Event für Kanal 15 erzeugt werden."}},
        {"pitch wheel, msb first", [](MIDISequence& s) { s.createPitchWheelEvent(1.0, 2, 0x40, 0x01); }, 2,
         {"1 chan E2 64 1"}, "foundPitchBendEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein PITCHBEND Event für Kanal 2 erzeugt werden."}},
        {"system exclusive, bytes unchanged",
         [](MIDISequence& s) { s.createSysExEvent(4.0, 6, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}); }, 0,
         {"4 raw [F0 7E 7F 09 01 F7]"}, "foundSysExEvent", 4.0, {}, "MusicTrackNewMIDIRawDataEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein SYSEX Event erzeugt werden."}},
        {"time code", [](MIDISequence& s) { s.createSystemTimeCodeEvent(1.0, 0x12); }, 0, {"1 chan F1 18 0"},
         "foundSystemTimeCodeEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein TIME CODE Event erzeugt werden."}},
        {"song position pointer, msb first", [](MIDISequence& s) { s.createSystemSongPositionPointerEvent(1.0, 1, 2); },
         0, {"1 chan F2 1 2"}, "foundSystemSongPositionPointerEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein SONG POSITION POINTER Event erzeugt werden."}},
        {"song select", [](MIDISequence& s) { s.createSystemSongSelectEvent(1.0, 0x55); }, 0,
         {"1 chan F3 85 0"}, "foundSystemSongSelectEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein SONG SELECT Event erzeugt werden."}},
        {"tune request", [](MIDISequence& s) { s.createSystemTuneRequestEvent(1.0); }, 0, {"1 chan F6 0 0"},
         "foundSystemTuneRequestEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein TUNE REQUEST Event erzeugt werden."}},
        {"timing clock", [](MIDISequence& s) { s.createSystemTimingClockEvent(1.0); }, 0, {"1 chan F8 0 0"},
         "foundSystemClockEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein CLOCK Event erzeugt werden."}},
        {"start, own failure prefix", [](MIDISequence& s) { s.createSystemStartEvent(2.5); }, 0, {"2.5 chan FA 0 0"},
         "foundSystemStartEvent", 2.5, {}, "MusicTrackNewMIDIChannelEvent",
         {"1662 Fehler: -12345. ", "Es konnte kein START Event erzeugt werden."}},
        {"continue", [](MIDISequence& s) { s.createSystemContinueEvent(1.0); }, 0, {"1 chan FB 0 0"},
         "foundSystemContinueEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein CONTINUE Event erzeugt werden."}},
        {"stop", [](MIDISequence& s) { s.createSystemStopEvent(1.0); }, 0, {"1 chan FC 0 0"}, "foundSystemStopEvent",
         1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein STOP Event erzeugt werden."}},
        {"active sensing", [](MIDISequence& s) { s.createSystemActiveSensingEvent(1.0); }, 0, {"1 chan FE 0 0"},
         "foundSystemActiveSensingEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein ACTIVE SENSING Event erzeugt werden."}},
        {"system reset", [](MIDISequence& s) { s.createSystemResetEvent(1.0); }, 0, {"1 chan FF 0 0"},
         "foundSystemResetEvent", 1.0, {}, "MusicTrackNewMIDIChannelEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein SYSTEM RESET Event erzeugt werden."}},
        // Meta kinds: the song length stays where it was.
        {"text, UTF-8 bytes", [](MIDISequence& s) { s.createMetaTextEvent(64.0, "Grüße"); }, 0,
         {"64 meta 01 [47 72 C3 BC C3 9F 65]"}, "foundMetaTextEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META DESCRIPTION Event erzeugt werden."}},
        {"copyright", [](MIDISequence& s) { s.createMetaCopyrightEvent(1.0, "C"); }, 0, {"1 meta 02 [43]"},
         "foundMetaCopyrightEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META COPYRIGHT Event erzeugt werden."}},
        {"track name", [](MIDISequence& s) { s.createMetaTrackNameEvent(1.0, "Bass"); }, 0,
         {"1 meta 03 [42 61 73 73]"}, "foundMetaTrackNameEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META TRACKNAME Event erzeugt werden."}},
        {"instrument name", [](MIDISequence& s) { s.createMetaInstrumentNameEvent(1.0, "I"); }, 0, {"1 meta 04 [49]"},
         "foundMetaInstrumentNameEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META INSTRUMENTNAME Event erzeugt werden."}},
        {"lyrics, empty text", [](MIDISequence& s) { s.createMetaLyricsEvent(1.0, ""); }, 0, {"1 meta 05 []"},
         "foundMetaLyricsEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META LYRICS Event erzeugt werden."}},
        {"marker", [](MIDISequence& s) { s.createMetaMarkerEvent(1.0, "A"); }, 0, {"1 meta 06 [41]"},
         "foundMetaMarkerEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META TEXTMARKER Event erzeugt werden."}},
        {"cue point", [](MIDISequence& s) { s.createMetaCuePointEvent(1.0, "Q"); }, 0, {"1 meta 07 [51]"},
         "foundMetaCuePointEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META CUEPOINT Event erzeugt werden."}},
        {"program name", [](MIDISequence& s) { s.createMetaProgramNameEvent(1.0, "P"); }, 0, {"1 meta 08 [50]"},
         "foundMetaProgramNameEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META PROGRAMNAME Event erzeugt werden."}},
        {"device name", [](MIDISequence& s) { s.createMetaDeviceNameEvent(1.0, "D"); }, 0, {"1 meta 09 [44]"},
         "foundMetaDeviceNameEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META DEVICENAME Event erzeugt werden."}},
        {"sequence number, low byte first", [](MIDISequence& s) { s.createMetaSequenceNumberEvent(1.0, 0x1234); }, 0,
         {"1 meta 00 [34 12]"}, "foundMetaSequenceNumberEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META TRACKNUMBER Event erzeugt werden."}},
        {"channel prefix stays on track 0", [](MIDISequence& s) { s.createMetaChannelPrefixEvent(1.0, 9); }, 0,
         {"1 meta 20 [09]"}, "foundMetaChannelPrefixEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META CANNELPREFIX Event erzeugt werden."}},
        {"port, value out of range kept", [](MIDISequence& s) { s.createMetaMidiPortEvent(1.0, 200); }, 0,
         {"1 meta 21 [C8]"}, "foundMetaMidiPortEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META MIDIPORT Event erzeugt werden."}},
        {"end of track", [](MIDISequence& s) { s.createMetaEndOfTrackEvent(16.0); }, 0, {"16 meta 2F []"},
         "foundMetaEndOfTrackEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META ENDOFTRACK Event erzeugt werden."}},
        {"set tempo", [](MIDISequence& s) { s.createMetaSetTempoEvent(1.0, 0x07, 0xA1, 0x20); }, 0,
         {"1 meta 51 [07 A1 20]"}, "foundMetaSetTempoEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META SETTEMPO Event erzeugt werden."}},
        {"time code offset", [](MIDISequence& s) { s.createMetaSMTPOffsetEvent(1.0, 1, 2, 3, 4, 5); }, 0,
         {"1 meta 54 [01 02 03 04 05]"}, "foundMetaSMTPOffsetEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META SMTPOFFSET Event erzeugt werden."}},
        {"time signature, denominator byte as given",
         [](MIDISequence& s) { s.createMetaTimeSignatureEvent(1.0, 6, 8, 24, 8); }, 0, {"1 meta 58 [06 08 18 08]"},
         "foundMetaTimeSignatureEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META TIMESIGNATURE Event erzeugt werden."}},
        {"key signature, sf unsigned", [](MIDISequence& s) { s.createMetaKeySignatureEvent(1.0, 0xFD, 1); }, 0,
         {"1 meta 59 [FD 01]"}, "foundMetaKeySignatureEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META KEYSIGNATURE Event erzeugt werden."}},
        {"sequencer specific, length argument unused",
         [](MIDISequence& s) { s.createMetaSequencerSpecificEvent(1.0, 99, {0x00, 0x20, 0x3C, 0x01}); }, 0,
         {"1 meta 7F [00 20 3C 01]"}, "foundMetaSequencerSpecificEvent", 0.0, {}, "MusicTrackNewMetaEvent",
         {"MIDISequence::Fehler: -12345. ", "Es konnte kein META SEQUENCERSPECIFIC Event erzeugt werden."}},
        // The generic writer drops the three header bytes, reports foundMetaEvent and raises the length.
        {"generic meta", [](MIDISequence& s) { s.createMetaEvent(64.0, 5, {0xFF, 0x06, 0x02, 0x41, 0x42}, 0x06); }, 0,
         {"64 meta 06 [41 42]"}, "foundMetaEvent", 64.0, {"META: length: 5, data : [255, 6, 2, 65, 66]"},
         "MusicTrackNewMetaEvent",
         {"META: length: 5, data : [255, 6, 2, 65, 66]", "MIDISequence::Fehler: -12345. ",
          "Es konnte kein META Event erzeugt werden."}},
    };
    // Every row must stay in step with both loops below.
    return cases;
}

// The fixture comes from SequenceTest. As used below, sixteen() gives a sequence of sixteen tracks
// whose delegate is delegate_, tree() and platform() list a track's nodes and platform events, and
// logged() drains the main queue and returns the new lines.
class WriterTest : public SequenceTest {};

// For each writer, the delegate hears nothing until the queue runs, then gets exactly one report
// naming the node now in the tree. The platform event lands on that row's track alone, and the
// song length is what the row says.
TEST_F(WriterTest, EachKindWritesTreePlatformDelegateAndLength) {
    for (const auto& c : writerCases()) {
        SCOPED_TRACE(c.name);
        auto s = sixteen();
        // Reports left over from making the sequence or from an earlier row are cleared, so only
        // this write's report is counted.
        delegate_->reports.clear();
        c.write(*s);
        // Nothing reaches the delegate before the main queue runs.
        EXPECT_TRUE(delegate_->reports.empty());
        // Draining here is what delivers the report checked below.
        EXPECT_EQ(logged(), c.log);
        // Exactly one node must have landed in the tree track the row names.
        const auto nodes = tree(*s, c.track);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(platform(*s, c.track), c.platform);
        ASSERT_EQ(delegate_->names(), Lines{c.report});
        // The delegate receives the very node held in the tree, compared by pointer.
        EXPECT_EQ(delegate_->reports[0].second, nodes[0]);
        EXPECT_EQ(s->getSequenceLength(), c.length);
        // Every other track of the sixteen must be left without platform events.
        for (std::uint16_t other = 0; other < 16; ++other) {
            if (other != c.track) {
                EXPECT_TRUE(platform(*s, other).empty()) << other;
            }
        }
    }
}

// With the row's platform call refused by -12345, the node still goes into the tree. Nothing
// reaches the platform track or the delegate, and the song length stays 0, so each writer raises
// the length only after its write succeeds.
TEST_F(WriterTest, RefusedWriteKeepsTheNodeLogsStatusAndReportsNothing) {
    for (const auto& c : writerCases()) {
        SCOPED_TRACE(c.name);
        auto s = sixteen();
        delegate_->reports.clear();
        // Only the platform call the row names is refused, so every other call the writer makes
        // still succeeds.
        music_sequence_testing::failCall(c.platformCall, -12345);
        c.write(*s);
        // The writer's lines come first, then the status report for -12345. For the generic meta
        // row, the "META:" line comes before both.
        EXPECT_EQ(logged(), concat(c.failure, report(-12345)));
        EXPECT_EQ(tree(*s, c.track).size(), 1u);
        EXPECT_TRUE(platform(*s, c.track).empty());
        EXPECT_TRUE(delegate_->reports.empty());
        EXPECT_EQ(s->getSequenceLength(), 0.0);
        // Reset each round, since TearDown runs only once, after the loop.
        music_sequence_testing::resetFailures();
    }
}

// A one-track sequence gets the tracks of a channel it lacks (tree and platform, up to the
// channel, as a song made with that many has them). Where no track can be made, the writer's
// line is the last and the event is left out, so the saves refuse. Before, the event went into
// the tree's last track (another channel's) with a warning, and the platform lookup printed five
// lines of "Falscher Spur Index".
TEST_F(WriterTest, AChannelWithoutATrackGetsOneOrTheEventIsLeftOut) {
    // Three channel writers, each aimed at channel 1 of a sequence made with a single track.
    const std::vector<std::pair<const char*, Write>> writes = {
        {"note", [](MIDISequence& s) { s.createNoteEvent(1.0, 1, 60, 1, 0, 1.0f); }},
        {"controller", [](MIDISequence& s) { s.createControllerEvent(1.0, 1, 7, 1); }},
        {"program change", [](MIDISequence& s) { s.createProgramChangeEvent(1.0, 1, 1); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        auto s = MIDISequence::make();
        // make() sets no delegate, so the fixture's recorder is attached by hand.
        s->setDelegate(delegate_);
        delegate_->reports.clear();
        logged();
        write(*s);
        // No line at all: the missing track for channel 1 is made quietly, in both the platform
        // sequence and the tree, and the event lands there.
        EXPECT_EQ(logged(), Lines{});
        EXPECT_EQ(s->getNumberOfTracks(), 2);
        ASSERT_EQ(s->getSequenceNode()->getTrackCount(), 2u);
        // The tree's second track carries channel 1 and holds the node; track 0 stays empty.
        EXPECT_EQ(s->getSequenceNode()->child(1)->channel, 1u);
        EXPECT_EQ(tree(*s, 0).size(), 0u);
        EXPECT_EQ(tree(*s, 1).size(), 1u);
        EXPECT_EQ(platform(*s, 1).size(), 1u);
        // The song length rises to the event's beat of 1.
        EXPECT_EQ(s->getSequenceLength(), 1.0);

        // No track can be made: the writer's line is the last, and the event is left out.
        auto t = MIDISequence::make();
        // With track creation refused, the writer cannot place the event. Its own line comes last,
        // the song counts one left-out event, and neither track 0 nor the length changes.
        music_sequence_testing::failCall("MusicSequenceNewTrack", -12345);
        logged();
        write(*t);
        // Reset before the drain so that nothing the queue runs is refused.
        music_sequence_testing::resetFailures();
        const Lines log = logged();
        ASSERT_FALSE(log.empty());
        // The controller writer words its line without "Fehler: "; the note and program change
        // writers include it.
        EXPECT_EQ(log.back(), std::string(name) == "controller" ? "MIDISequence::Die Spur ist undefiniert."
                                                                : "MIDISequence::Fehler: Die Spur ist undefiniert.");
        std::uint64_t leftOut = 0;
        // MusicSequenceGetLeftOutEvents gives the number of events kept out of the platform
        // sequence. The long SysEx test shows saves refusing while such an event is counted.
        MusicSequenceGetLeftOutEvents(t->getMusicSequence(), &leftOut, nullptr);
        EXPECT_EQ(leftOut, 1u);
        EXPECT_TRUE(platform(*t, 0).empty());
        EXPECT_EQ(t->getSequenceLength(), 0.0);
    }
}

// Message writers take nodes made elsewhere and write them to the platform only, following each
// node's own channel.
TEST_F(WriterTest, MessageWritersUseTheNodesChannelAndLeaveTheTreeAlone) {
    auto s = sixteen();
    auto marker = MetaMarkerEvent::make(2.0, "M");
    // The marker is given channel 3 and lands on track 3, whereas createMetaMarkerEvent puts its
    // event on track 0.
    marker->channel = 3;
    s->createMetaMarkerMessage(marker);
    auto start = SystemStartEvent::make(1.0);
    start->channel = 3;
    s->createSystemStartMessage(start);
    auto note = MidiNoteEvent::make(5.0, 1.0f, 7, 64, 90, 0);
    s->createNoteMessage(note);
    s->createNoteMessage(note);  // written twice: two platform events, the node unchanged
    // The platform track is ordered by time, so the start at beat 1 comes first even though it was
    // written after the marker at beat 2.
    EXPECT_EQ(platform(*s, 3), (Lines{"1 chan FA 0 0", "2 meta 06 [4D]"}));
    EXPECT_EQ(platform(*s, 7), (Lines{"5 note 7 64 90 0 1", "5 note 7 64 90 0 1"}));
    // No tree track gains a node from any message writer.
    for (std::uint16_t t = 0; t < 16; ++t) EXPECT_TRUE(tree(*s, t).empty());
    // The node never entered the tree, and its uid still reads -1 after both writes.
    EXPECT_EQ(note->uid, -1);
    EXPECT_EQ(s->getSequenceLength(), 5.0);  // a note raises the length to its start only
    // Draining delivers one report per write, in the order the writes were made.
    logged();
    EXPECT_EQ(delegate_->names(),
              (Lines{"foundMetaMarkerEvent", "foundSystemStartEvent", "foundNoteEvent", "foundNoteEvent"}));
}

TEST_F(WriterTest, ChannelsAboveFifteenAreRefusedAndNeverBecomeAnotherKind) {
    auto s = MIDISequence::make();
    // create(17) gives a track 16 for the events, so the test reaches the channel check rather
    // than a missing track.
    s->create(17);
    s->setDelegate(delegate_);
    logged();
    s->createControllerEvent(1.0, 16, 7, 100);  // B0 + 16 would read as a program change
    // Both writers log the same refusal line.
    s->createNoteEvent(1.0, 16, 60, 100, 0, 1.0f);
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: Der MIDI Kanal 16 liegt außerhalb von 0 bis 15. Das Event "
                               "wird nicht geschrieben.",
                               "MIDISequence::Fehler: Der MIDI Kanal 16 liegt außerhalb von 0 bis 15. Das Event "
                               "wird nicht geschrieben."}));
    // Each refused event still leaves its node on tree track 16, two in all, while nothing reaches
    // the platform track or the delegate.
    EXPECT_EQ(tree(*s, 16).size(), 2u);
    EXPECT_TRUE(platform(*s, 16).empty());
    EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(WriterTest, SysExPayloadRules) {
    // Each row gives the 16-bit length argument and the bytes. The node always enters tree track
    // 0, but only bytes actually written reach the platform and the delegate.
    struct Case {
        const char* name;
        std::uint16_t length;
        std::vector<std::uint8_t> data;
        Lines platform;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"empty payload", 0, {}, {},
         {"MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt."}},
        // Before, the message was written cut to its length (status 0): F0 01 without its F7.
        {"length short of the bytes is left out, never cut", 2, {0xF0, 0x01, 0xF7}, {},
         {"MIDISequence::Fehler: Die Länge des SysEx Events bei Position 1.0 (2) ist kürzer als seine Daten (3 "
          "Bytes); die Datei hielte die Nachricht abgeschnitten. Das Event wird nicht geschrieben."}},
        {"length beyond the bytes never reads past them", 300, {0xF0, 0xF7}, {"1 raw [F0 F7]"},
         {"MIDISequence::Warnung: Die Länge des SysEx Events (300) passt nicht zu seinen Daten (2 Bytes). Es werden 2 "
          "Bytes geschrieben."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sixteen();
        delegate_->reports.clear();
        s->createSysExEvent(1.0, c.length, c.data);
        EXPECT_EQ(logged(), c.log);
        EXPECT_EQ(platform(*s, 0), c.platform);
        EXPECT_EQ(tree(*s, 0).size(), 1u);
        // There is one report per platform event, so the rows with nothing written get none.
        EXPECT_EQ(delegate_->reports.size(), c.platform.size());
        // The length rises to 1.0 only when the message was written.
        EXPECT_EQ(s->getSequenceLength(), c.platform.empty() ? 0.0 : 1.0);
        // A message with bytes that is not written is left out (an empty one has nothing to keep).
        std::uint64_t leftOut = 0;
        MusicSequenceGetLeftOutEvents(s->getMusicSequence(), &leftOut, nullptr);
        // The empty payload has no bytes, so 0 are left out. The short length holds three bytes
        // and writes none, so 1 is left out. The long length writes its two bytes, so 0 are left
        // out.
        EXPECT_EQ(leftOut, !c.data.empty() && c.platform.empty() ? 1u : 0u);
    }
}

// A SysEx message longer than the event writer's 16-bit length reaches the writer with its length
// wrapped (70,000 as 4464, 65,536 as 0). Before, 70,000 bytes were saved as the first 4464 (no
// F7) with status 0. Now every save refuses, naming it, and keeps the old file; as a tree node
// (32-bit length) the message is saved whole, which python3-mido confirms.
TEST_F(WriterTest, ASysExLongerThanTheWritersLengthIsNeverSavedCut) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/long.mid";
    // The cast to 16 bits wraps: 65536 becomes 0, and 70000 becomes 70000 − 65536 = 4464.
    for (const std::size_t size : {65536u, 70000u}) {
        SCOPED_TRACE(size);
        // The payload is F0, then filler bytes of 0x35, then F7.
        std::vector<std::uint8_t> bytes(size, 0x35);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        auto s = sixteen();
        s->createSysExEvent(1.0, static_cast<std::uint16_t>(bytes.size()), bytes);
        logged();
        // "old" is put at the path so each refused save can be seen to leave the file untouched.
        seq_test::writeFileBytes(path, {'o', 'l', 'd'});
        // Saved twice to show that each save refuses with kMusicSequenceErr_EventsLeftOut, not
        // just the first.
        for (int save = 0; save < 2; ++save) {
            s->saveToFile(URL::fileURL(path));
            EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
            EXPECT_EQ(seq_test::readFileBytes(path), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
        }
        const Lines lines = logged();
        // Each refusal logs one line naming the event by kind, position, status 240 and channel,
        // so two saves give two such lines.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
                      return l.find("nicht gespeichert") != std::string::npos &&
                             l.find("SYSEX (Position 1.0, Status 240, Kanal 0)") != std::string::npos;
                  }),
                  2);
        // The node in the tree, its length mended, exported as the song: saved whole.
        const auto node = std::static_pointer_cast<SystemExclusiveEvent>(tree(*s, 0).at(0));
        // The node's 32-bit length is set to the real size. The tree is then exported over the
        // platform sequence, after which the save succeeds.
        node->length = static_cast<std::uint32_t>(node->data.size());
        s->sequenceNodeToMusicSequence();
        s->saveToFile(URL::fileURL(path));
        logged();
        ASSERT_EQ(s->getSaveStatus(), noErr);
        // The external reading runs only where mido is installed.
        if (!testing_support::haveMido()) continue;
        const auto theirs = testing_support::midoReading(path);
        ASSERT_TRUE(theirs.has_value());
        // 480 is beat 1.0 at the sequence's 480 ticks per beat.
        EXPECT_EQ(testing_support::occurrences(*theirs, " 480 sysex [35"), 1u);
        // mido lists the data without F0 and F7, leaving size − 2 filler bytes. The first follows
        // the bracket, so " 35" matches the other size − 3.
        EXPECT_EQ(testing_support::occurrences(*theirs, " 35"), size - 3);
    }
}

// The node and the platform event both carry the whole payload, however long: a meta event
// is never cut to a fixed record's 1024 bytes.
TEST_F(WriterTest, MetaPayloadsReachThePlatformWhole) {
    auto s = sixteen();
    // Both payloads are well past 1024 bytes.
    const std::string text(1500, 'x');
    s->createMetaTextEvent(0.0, text);
    std::vector<std::uint8_t> bytes(2000, 0x5A);
    s->createMetaSequencerSpecificEvent(1.0, 0, bytes);
    const auto nodes = tree(*s, 0);
    ASSERT_EQ(nodes.size(), 2u);
    // The node's length and data hold every byte, and so does each platform event, compared as
    // hex.
    EXPECT_EQ(std::static_pointer_cast<MetaEvent>(nodes[0])->length, 1500u);
    EXPECT_EQ(std::static_pointer_cast<MetaEvent>(nodes[0])->data.size(), 1500u);
    EXPECT_EQ(std::static_pointer_cast<MetaEvent>(nodes[1])->length, 2000u);
    const Lines events = platform(*s, 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "0 meta 01 [" + seq_test::hex(std::vector<std::uint8_t>(text.begin(), text.end())) + "]");
    EXPECT_EQ(events[1], "1 meta 7F [" + seq_test::hex(bytes) + "]");
    EXPECT_TRUE(logged().empty());
}

// Before, a message of three bytes or fewer made nothing and said nothing: an empty text (FF 01
// 00, all header) was dropped, and so was a message too short to be one, with no save refusing.
// The first is written as a meta event without payload now, the second left out by name.
TEST_F(WriterTest, GenericMetaWriterEdgeCases) {
    struct Case {
        // Each row gives the length argument (signed, so a negative value can be passed), the
        // bytes and the type. It then lists the node count and length expected, what reaches the
        // platform, the lines logged and the left-out count.
        const char* name;
        std::int64_t length;
        std::vector<std::uint8_t> data;
        std::uint8_t type;
        std::size_t nodes;
        std::uint32_t nodeLength;
        Lines platform;
        Lines log;
        std::uint64_t leftOut;
    };
    // The two halves of the refusal line; the length goes between them as given, -4 included.
    const std::string noHeader = "MIDISequence::Fehler: Die Meta Nachricht (Typ 1) hat die Länge ";
    const std::string noHeaderEnd = "; ohne ihren Kopf von 3 Bytes ist sie keine Meta Nachricht. Das Event wird nicht geschrieben.";
    // The header is three bytes. Length 3 gives a meta event without payload. Lengths 2, 0 and -4
    // are too short: they leave no node and count one left-out event. With fewer bytes than the
    // length, the writer drops the header from what there is, so FF 06 07 41 writes just 41. Empty
    // data keeps the node and writes nothing, without counting it as left out.
    const std::vector<Case> cases = {
        {"length 3: a meta event without payload", 3, {0xFF, 0x01, 0x00}, 0x01, 1, 3, {"2 meta 01 []"},
         {"META: length: 3, data : [255, 1, 0]"}, 0},
        {"length 2: no header, left out", 2, {0xFF, 0x01}, 0x01, 0, 0, {}, {noHeader + "2" + noHeaderEnd}, 1},
        {"length 0: left out", 0, {}, 0x01, 0, 0, {}, {noHeader + "0" + noHeaderEnd}, 1},
        {"negative length: left out", -4, {0xFF, 0x01, 0x00}, 0x01, 0, 0, {}, {noHeader + "-4" + noHeaderEnd}, 1},
        {"type 1 stays a plain meta node", 6, {0xFF, 0x01, 0x03, 0x41, 0x42, 0x43}, 0x01, 1, 6, {"2 meta 01 [41 42 43]"},
         {"META: length: 6, data : [255, 1, 3, 65, 66, 67]"}, 0},
        {"empty data: node, warning, nothing written", 8, {}, 0x01, 1, 8, {},
         {"META: length: 8, data : []",
          "MIDISequence::Warnung: Es befinden sich keine Einträge im übergebenen Daten Objekt."}, 0},
        {"data shorter than length: no read past the end", 10, {0xFF, 0x06, 0x07, 0x41}, 0x06, 1, 10,
         {"2 meta 06 [41]"},
         {"META: length: 10, data : [255, 6, 7, 65]",
          "MIDISequence::Warnung: Die Meta Nachricht ist kürzer als ihre Länge (4 von 10 Bytes)."}, 0},
        {"two bytes only: no header to strip", 10, {0xFF, 0x06}, 0x06, 1, 10, {"2 meta 06 []"},
         {"META: length: 10, data : [255, 6]",
          "MIDISequence::Warnung: Die Meta Nachricht ist kürzer als ihre Länge (2 von 10 Bytes)."}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = sixteen();
        delegate_->reports.clear();
        // The arguments are time, length, bytes and type.
        s->createMetaEvent(2.0, c.length, c.data, c.type);
        EXPECT_EQ(logged(), c.log);
        const auto nodes = tree(*s, 0);
        ASSERT_EQ(nodes.size(), c.nodes);
        if (c.nodes != 0) {
            auto meta = std::dynamic_pointer_cast<MetaEvent>(nodes[0]);
            ASSERT_NE(meta, nullptr);
            EXPECT_EQ(meta->type, c.type);
            EXPECT_EQ(meta->length, c.nodeLength);
            EXPECT_EQ(meta->data, c.data);
            // Even with type 1, the generic writer makes a plain MetaEvent node, not a
            // MetaTextEvent.
            EXPECT_EQ(std::dynamic_pointer_cast<MetaTextEvent>(nodes[0]), nullptr);
        }
        EXPECT_EQ(platform(*s, 0), c.platform);
        // A report is sent only when something reached the platform.
        EXPECT_EQ(delegate_->names(), c.platform.empty() ? Lines{} : Lines{"foundMetaEvent"});
        EXPECT_EQ(s->getSequenceLength(), c.platform.empty() ? 0.0 : 2.0);
        // A refused message is in no node: the song notes it, so an export keeps the record.
        std::uint64_t leftOut = 0;
        MusicSequenceGetLeftOutEvents(s->getMusicSequence(), &leftOut, nullptr);
        EXPECT_EQ(leftOut, c.leftOut);
        // The tree's lackedEvents holds the same count as the song, so it is still there after
        // sequenceNodeToMusicSequence exports the tree.
        EXPECT_EQ(s->getSequenceNode()->lackedEvents, c.leftOut);
        s->sequenceNodeToMusicSequence();
        logged();
        MusicSequenceGetLeftOutEvents(s->getMusicSequence(), &leftOut, nullptr);
        EXPECT_EQ(leftOut, c.leftOut);
    }
}

// Before, the generic meta writer refused without a node (and without a word to the saves), and
// the system-exclusive writer left its event out: the song has no track 0. It gets one.
TEST_F(WriterTest, WritersWithoutTrackZero) {
    auto s = sixteen();
    // Remove every platform track: the writers that always use track 0 find none.
    while (s->getNumberOfTracks() > 0) s->deleteTrack(s->getTrack(0));
    logged();
    s->createMetaEvent(1.0, 5, {0xFF, 0x01, 0x01, 0x41, 0x42}, 1);
    s->createSysExEvent(1.0, 2, {0xF0, 0xF7});
    const Lines log = logged();
    // Only the generic writer's own META line is logged: track 0 is made without a word.
    EXPECT_EQ(log, Lines{"META: length: 5, data : [255, 1, 1, 65, 66]"});
    // Both writers share the one new track, and the length rises to their beat of 1.
    EXPECT_EQ(s->getNumberOfTracks(), 1);
    EXPECT_EQ(platform(*s, 0), (Lines{"1 meta 01 [41 42]", "1 raw [F0 F7]"}));
    EXPECT_EQ(tree(*s, 0).size(), 2u);
    EXPECT_EQ(s->getSequenceLength(), 1.0);
    // The writers of no event only look for the track.
    while (s->getNumberOfTracks() > 0) s->deleteTrack(s->getTrack(0));
    logged();
    // With no track, each of these writers logs "Die Spur ist undefiniert.". The length stays at
    // 1.0 although their time is 8, so they raise the length only once they find the track.
    s->createUserEvent(8.0);
    s->createExtraEvent(8.0);
    const Lines none = logged();
    EXPECT_EQ(std::count(none.begin(), none.end(), "MIDISequence::Fehler: Die Spur ist undefiniert."), 2);
    EXPECT_EQ(s->getSequenceLength(), 1.0);
    // No track 0 can be made: the generic writer words its line without the class prefix, as it
    // always has; its node stays in the tree and the event is left out, so the saves refuse.
    music_sequence_testing::failCall("MusicSequenceNewTrack", -12345);
    logged();
    // The same generic writer, now with track creation refused.
    s->createMetaEvent(2.0, 5, {0xFF, 0x01, 0x01, 0x41, 0x42}, 1);
    music_sequence_testing::resetFailures();
    const Lines refused = logged();
    ASSERT_FALSE(refused.empty());
    // The last line carries no "MIDISequence::" prefix.
    EXPECT_EQ(refused.back(), "Fehler: Die Spur ist undefiniert.");
    std::uint64_t leftOut = 0;
    MusicSequenceGetLeftOutEvents(s->getMusicSequence(), &leftOut, nullptr);
    EXPECT_EQ(leftOut, 1u);
    // Three nodes: the two from before plus this one, kept in the tree although never written.
    EXPECT_EQ(tree(*s, 0).size(), 3u);
}

// These writers only raise the song length to the largest time seen: 8, then 2 keeps 8, then 9
// raises it to 9. They add no node, no platform event, no line and no report.
TEST_F(WriterTest, WritersOfNoEventOnlyRaiseTheSongLength) {
    auto s = sixteen();
    s->createUserEvent(8.0);
    EXPECT_EQ(s->getSequenceLength(), 8.0);
    s->createExtraEvent(2.0);
    EXPECT_EQ(s->getSequenceLength(), 8.0);
    s->createExtraEvent(9.0);
    EXPECT_EQ(s->getSequenceLength(), 9.0);
    EXPECT_TRUE(tree(*s, 0).empty());
    EXPECT_TRUE(platform(*s, 0).empty());
    EXPECT_TRUE(logged().empty());
    EXPECT_TRUE(delegate_->reports.empty());
}

TEST_F(WriterTest, ReportsRunOnTheMainQueueInOrderAndFindTheDelegateOfThatMoment) {
    auto s = sixteen();
    s->createNoteEvent(4.0, 0, 60, 100, 0, 1.0f);
    s->createNoteEvent(1.0, 0, 62, 100, 0, 1.0f);
    // The length follows the latest time, 4, even though the note at 1 was written after it.
    EXPECT_EQ(s->getSequenceLength(), 4.0);
    // A delegate set before the queue runs receives the reports posted for the old one.
    auto second = std::make_shared<RecordingDelegate>();
    // The delegate is read when the queue runs, not when a report is posted. Both reports
    // therefore go to second, in the order written: 60, then 62.
    s->setDelegate(second);
    logged();
    EXPECT_TRUE(delegate_->reports.empty());
    ASSERT_EQ(second->reports.size(), 2u);
    EXPECT_EQ(std::static_pointer_cast<MidiNoteEvent>(second->reports[0].second)->number, 60);
    EXPECT_EQ(std::static_pointer_cast<MidiNoteEvent>(second->reports[1].second)->number, 62);
    // Removed before the queue runs: nobody is called.
    s->createProgramChangeEvent(1.0, 0, 1);
    // The report for this program change is still waiting when the delegate is removed.
    s->setDelegate(nullptr);
    logged();
    // second's count stays at 2, so the waiting report reached nobody.
    EXPECT_EQ(second->reports.size(), 2u);
    // Without a delegate nothing is posted at all.
    EXPECT_EQ(testing_support::drainMainQueue(), 0u);
    s->createProgramChangeEvent(1.0, 0, 1);
    // A write made with no delegate posts nothing, so the drain again runs nothing.
    EXPECT_EQ(testing_support::drainMainQueue(), 0u);
}

TEST_F(WriterTest, APendingReportKeepsTheSequenceAndNodeAlive) {
    auto s = sixteen();
    s->createMetaTextEvent(1.0, "keep");
    // The weak pointer watches the sequence's lifetime after the test drops its own reference.
    std::weak_ptr<MIDISequence> weak = s;
    s.reset();
    EXPECT_FALSE(weak.expired());  // the queued report holds it
    logged();
    // Once the queue has run the report, its hold is released and the sequence goes. The delegate
    // still holds the node, text and all.
    EXPECT_TRUE(weak.expired());
    ASSERT_EQ(delegate_->names(), Lines{"foundMetaTextEvent"});
    EXPECT_EQ(std::static_pointer_cast<MetaTextEvent>(delegate_->reports[0].second)->getText(), "keep");
}

}  // namespace

namespace {

TEST_F(WriterTest, WithoutATreeNothingIsWrittenAndNullNodesAreRefused) {
    auto s = sixteen();
    // The tree is removed while the platform sequence and its tracks stay.
    s->setSequenceNodeField(nullptr);
    s->createNoteEvent(1.0, 0, 60, 100, 0, 1.0f);
    s->createMetaTextEvent(1.0, "x");
    s->createMetaEvent(1.0, 5, {0xFF, 0x01, 0x02, 0x41, 0x42}, 0x01);
    s->createNoteMessage(nullptr);
    s->createMetaMarkerMessage(nullptr);
    // Each event writer logs "Quell Sequenz undefiniert", the generic meta writer after its META
    // line. Null nodes given to the message writers log "Das Event ist undefiniert.".
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.",
                               "MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.",
                               "META: length: 5, data : [255, 1, 2, 65, 66]",
                               "MIDISequence::Fehler: Die Quell Sequenz ist undefiniert.",
                               "MIDISequence::Fehler: Das Event ist undefiniert.",
                               "MIDISequence::Fehler: Das Event ist undefiniert."}));
    // Nothing reached the platform track or the delegate.
    EXPECT_TRUE(platform(*s, 0).empty());
    EXPECT_TRUE(delegate_->reports.empty());
}

}  // namespace
