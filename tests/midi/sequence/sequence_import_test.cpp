// The import of a platform sequence into the sequence tree: one table over every kind of
// event the track reader tells apart (node class, fields, tree track, listener operation,
// channel assignment, patch), the driver over tempo track and tracks with its limits and
// injected failures (exact lines), and the payload copies from fixed records.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <typeindex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/model/ChannelEvents.h"
#include "midi/records/MIDIRawDataExtension.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/records/MusicEventUserDataEx.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "platform/audiotoolbox/MusicEventRecords.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "support/MusicSequenceHelpers.h"
#include "support/RecordingSequenceDelegate.h"

using Lines = std::vector<std::string>;
using testing_support::RecordingSequenceDelegate;

namespace {

// The fields an import sets, as one text per node class.
std::string fields(const EventNode& n) {
    // The first cast that matches decides the text, so a node whose class passes several casts
    // gets the earliest one's format. Nodes of any other class (clock, reset, parameter, unknown)
    // give an empty text, which is what the table rows expect for them.
    if (auto* e = dynamic_cast<const MidiNoteEvent*>(&n))
        return fmt::format("ch {} n {} v {} rv {} d {}", e->channel, e->number, e->velocity, e->releaseVelocity, e->duration);
    if (auto* e = dynamic_cast<const MidiPolyPressureEvent*>(&n)) return fmt::format("ch {} n {} v {}", e->channel, e->number, e->value);
    if (auto* e = dynamic_cast<const MidiControllerEvent*>(&n)) return fmt::format("ch {} n {} v {}", e->channel, e->number, e->value);
    if (auto* e = dynamic_cast<const MidiProgramChangeEvent*>(&n)) return fmt::format("ch {} v {}", e->channel, e->value);
    if (auto* e = dynamic_cast<const MidiChannelPressureEvent*>(&n)) return fmt::format("ch {} v {}", e->channel, e->value);
    // Row 28 pins the byte order: channel message E0 00 40 must print as "msb 0 lsb 64", so the
    // import takes data 1 as the most significant byte.
    if (auto* e = dynamic_cast<const MidiPitchBendEvent*>(&n)) return fmt::format("ch {} msb {} lsb {}", e->channel, e->bend->msb, e->bend->lsb);
    if (auto* e = dynamic_cast<const SystemTimeCodeEvent*>(&n)) return fmt::format("v {}", e->value);
    if (auto* e = dynamic_cast<const SystemSongSelectEvent*>(&n)) return fmt::format("v {}", e->value);
    if (auto* e = dynamic_cast<const SystemSongPositionPointerEvent*>(&n)) return fmt::format("msb {} lsb {}", e->msb, e->lsb);
    if (auto* e = dynamic_cast<const TempoEvent*>(&n)) return fmt::format("bpm {}", e->value);
    // The length field is printed apart from the data, so a node whose length and byte count
    // disagree shows it in the text.
    if (auto* e = dynamic_cast<const MetaEvent*>(&n))
        return fmt::format("type {:02X} len {} [{}]", e->type, e->length, seq_test::hex(e->data));
    if (auto* e = dynamic_cast<const UserEvent*>(&n)) return fmt::format("len {} [{}]", e->length, seq_test::hex(e->data));
    return "";
}

// "tempo", or the index of the tree track that lists the node; "none" when no track does.
std::string whereIs(const SequenceNode& tree, const std::shared_ptr<EventNode>& node) {
    // std::find on shared_ptr compares pointers, not contents: a track counts as holding the node
    // only if it lists the very object the delegate reported, not an equal copy.
    auto holds = [&](const std::shared_ptr<TrackNode>& t) {
        const auto events = t->events();
        return std::find(events.begin(), events.end(), node) != events.end();
    };
    // The tempo track is searched before the numbered tracks, so a node listed in both reads as
    // "tempo".
    if (holds(tree.getTempoTrack())) return "tempo";
    const auto tracks = tree.tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (holds(tracks[i])) return std::to_string(i);
    return "none";
}

// Builds a user-event record as a 4-byte length in native byte order, then the payload, then four
// zero bytes. For {9, 0, 8} that is 11 bytes, with a length of 3.
OSStatus user(MusicTrack t, double time, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> rec(4 + data.size() + 4, 0);
    const auto n = static_cast<std::uint32_t>(data.size());
    std::memcpy(rec.data(), &n, 4);
    // The copy is skipped for an empty payload because data() of an empty vector may be null, and
    // memcpy from null is undefined even for zero bytes.
    if (!data.empty()) std::memcpy(rec.data() + 4, data.data(), data.size());
    return MusicTrackNewUserEvent(t, time, reinterpret_cast<const MusicEventUserData*>(rec.data()));
}

// Inserts a fixed 8-byte record under a raw event type number. The rows that use it check only the
// node class and report, not the bytes.
OSStatus ofType(MusicTrack t, double time, MusicEventType type) {
    const std::uint8_t record[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    return music_sequence_testing::insertEventOfType(t, time, type, record, sizeof record);
}

class SequenceImportTest : public ::testing::Test {
protected:
    // Clears any armed failure injection, including one left by an assertion that returned early,
    // so it can't reach the next test. Then drains the main queue so lines still pending are not
    // read by the next test.
    void TearDown() override {
        music_sequence_testing::resetFailures();
        testing_support::drainMainQueue();
    }
    // Drains the main queue first so lines posted there have reached `out_`. The buffer is then
    // cleared, so each call returns only what arrived since the previous call.
    Lines logged() {
        testing_support::drainMainQueue();
        Lines l = out_.lines();
        out_.clear();
        return l;
    }
    // A sequence of `tracks` platform and tree tracks, listened to by `delegate_`.
    std::shared_ptr<MIDISequence> sequence(std::uint16_t tracks = 16) {
        auto s = MIDISequence::make();
        s->create(tracks);
        s->setDelegate(delegate_);
        // Discards whatever creating the sequence printed, so a test's later logged() holds only
        // the import's lines.
        logged();
        return s;
    }
    // Index -1 means the tempo track, matching Row::index. A failed lookup leaves the track null,
    // and the row's insert then fails its ASSERT.
    MusicTrack platformTrack(MIDISequence& s, std::int64_t index) {
        if (index < 0) {
            MusicTrack t = nullptr;
            MusicSequenceGetTempoTrack(s.getMusicSequence(), &t);
            return t;
        }
        return s.getTrack(index);
    }
    // Shared by every case in a test, so loops clear `reports` before each import.
    std::shared_ptr<RecordingSequenceDelegate> delegate_ = std::make_shared<RecordingSequenceDelegate>();
    testing_support::CapturedOutput out_;
};

// One expected outcome of importing a single event inserted at beat 12.
struct Row {
    // Group number. Several rows share one (1, 8, 20, 40, 44) when they test variants of the same
    // event kind.
    int row;
    const char* name;
    std::int64_t index;  // source track, -1 for the tempo track
    std::function<OSStatus(MusicTrack, double)> add;
    // Empty when the import must make no node and send no report.
    std::optional<std::type_index> cls;  // none: no node
    std::string fields;
    std::string where;
    FoundOperation op = FoundOperation::foundUnknownEvent;
    // Default 0 is what a platform track with no channel event gets.
    int assigned = 0;  // channel assignment of the source track
    // At most one channel gets a program. The other fifteen patches stay 0.
    std::optional<std::pair<int, int>> patch = std::nullopt;  // channel, program
    Lines log = {};
};

#define CLS(T) std::type_index(typeid(T))

TEST_F(SequenceImportTest, EveryEventKindBecomesItsNodeInItsTrackAndIsReported) {
    using F = FoundOperation;
    // Every meta row uses platform track 2 and the same three-byte payload. With no channel event
    // on the track, its assignment stays 0.
    auto metaRow = [](int row, std::uint8_t type, std::type_index cls, const char* where, F op) {
        return Row{row, "meta", 2, [type](MusicTrack t, double at) { return seq_test::meta(t, at, type, {0x41, 0x00, 0x7F}); },
                   cls, fmt::format("type {:02X} len 3 [41 00 7F]", type), where, op, 0};
    };
    // Builds an inserter that writes status and data bytes as they stand, with the reserved byte
    // zero.
    auto chan = [](std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
        // Written as a raw record: the service itself refuses some of these statuses.
        return [=](MusicTrack t, double at) {
            const MIDIChannelMessage m{status, d1, d2, 0};
            return music_sequence_testing::insertEventOfType(t, at, kMusicEventType_MIDIChannelMessage, &m, sizeof m);
        };
    };
    const std::vector<Row> rows = {
        {1, "note on channel 9", 2, [](MusicTrack t, double at) { return seq_test::note(t, at, 9, 60, 100, 0.5f, 64); },
         CLS(MidiNoteEvent), "ch 9 n 60 v 100 rv 64 d 0.5", "9", F::foundNoteEvent, 9},
        {1, "note channel byte above 15 is masked", 2,
         [](MusicTrack t, double at) {
             // Status 0x1A: only the low nibble is kept as the channel, 0x1A & 0x0F = 10, so the
             // node and its tree track are channel 10.
             const MIDINoteMessage m{0x1A, 61, 90, 0, 1.0f};
             return music_sequence_testing::insertEventOfType(t, at, kMusicEventType_MIDINoteMessage, &m, sizeof m);
         },
         CLS(MidiNoteEvent), "ch 10 n 61 v 90 rv 0 d 1", "10", F::foundNoteEvent, 10},
        {2, "extended note", 2,
         [](MusicTrack t, double at) {
             // A zeroed extended note except its instrument ID. The import makes no node and sends
             // no report for it, yet it still counts toward the sequence length.
             ExtendedNoteOnEvent e{};
             e.instrumentID = 7;
             return MusicTrackNewExtendedNoteEvent(t, at, &e);
         },
         std::nullopt, "", "none"},
        {3, "extended tempo", -1, [](MusicTrack t, double at) { return MusicTrackNewExtendedTempoEvent(t, at, 133.5); },
         CLS(TempoEvent), "bpm 133.5", "tempo", F::foundTempoEvent, -1},
        {4, "user", 2, [](MusicTrack t, double at) { return user(t, at, {9, 0, 8}); }, CLS(UserEvent), "len 3 [09 00 08]", "0",
         F::foundUserEvent},
        metaRow(5, 0x00, CLS(MetaSequenceNumberEvent), "0", F::foundMetaSequenceNumberEvent),
        metaRow(6, 0x01, CLS(MetaTextEvent), "0", F::foundMetaTextEvent),
        metaRow(7, 0x02, CLS(MetaCopyrightEvent), "0", F::foundMetaCopyrightEvent),
        metaRow(8, 0x03, CLS(MetaTrackNameEvent), "2", F::foundMetaTrackNameEvent),
        metaRow(9, 0x04, CLS(MetaInstrumentNameEvent), "2", F::foundMetaInstrumentNameEvent),
        metaRow(10, 0x05, CLS(MetaLyricsEvent), "0", F::foundMetaLyricsEvent),
        metaRow(11, 0x06, CLS(MetaMarkerEvent), "0", F::foundMetaMarkerEvent),
        metaRow(12, 0x07, CLS(MetaCuePointEvent), "0", F::foundMetaCuePointEvent),
        metaRow(13, 0x08, CLS(MetaProgramNameEvent), "2", F::foundMetaProgramNameEvent),
        metaRow(14, 0x09, CLS(MetaDeviceNameEvent), "2", F::foundMetaDeviceNameEvent),
        metaRow(15, 0x20, CLS(MetaChannelPrefixEvent), "2", F::foundMetaChannelPrefixEvent),
        metaRow(16, 0x21, CLS(MetaMidiPortEvent), "0", F::foundMetaMidiPortEvent),
        metaRow(17, 0x2F, CLS(MetaEndOfTrackEvent), "2", F::foundMetaEndOfTrackEvent),
        metaRow(18, 0x51, CLS(MetaSetTempoEvent), "0", F::foundMetaSetTempoEvent),
        metaRow(19, 0x54, CLS(MetaSMTPOffsetEvent), "0", F::foundMetaSMTPOffsetEvent),
        metaRow(20, 0x58, CLS(MetaTimeSignatureEvent), "0", F::foundMetaTimeSignatureEvent),
        metaRow(21, 0x59, CLS(MetaKeySignatureEvent), "0", F::foundMetaKeySignatureEvent),
        metaRow(22, 0x7F, CLS(MetaSequencerSpecificEvent), "0", F::foundMetaSequencerSpecificEvent),
        // The real meta type and payload are kept for a kind the import does not know, so nothing
        // is lost and no line is due.
        metaRow(23, 0x0A, CLS(MetaUnknownEvent), "0", F::foundMetaUnknownEvent),
        {8, "track name on the tempo track goes to the tempo track", -1,
         [](MusicTrack t, double at) { return seq_test::meta(t, at, 0x03, {0x53}); }, CLS(MetaTrackNameEvent),
         "type 03 len 1 [53]", "tempo", F::foundMetaTrackNameEvent, -1},
        {20, "time signature on the tempo track goes to track 0", -1,
         [](MusicTrack t, double at) { return seq_test::meta(t, at, 0x58, {4, 2, 24, 8}); }, CLS(MetaTimeSignatureEvent),
         "type 58 len 4 [04 02 18 08]", "0", F::foundMetaTimeSignatureEvent, -1},
        {24, "poly pressure", 3, chan(0xA5, 60, 70), CLS(MidiPolyPressureEvent), "ch 5 n 60 v 70", "5", F::foundPolyPressureEvent, 5},
        {25, "controller", 3, chan(0xB6, 7, 99), CLS(MidiControllerEvent), "ch 6 n 7 v 99", "6", F::foundControllerEvent, 6},
        {26, "program change", 3, chan(0xC3, 5, 0), CLS(MidiProgramChangeEvent), "ch 3 v 5", "3", F::foundProgramChangeEvent, 3,
         std::pair{3, 5}},
        {27, "channel pressure", 3, chan(0xDF, 33, 0), CLS(MidiChannelPressureEvent), "ch 15 v 33", "15", F::foundChannelPressureEvent, 15},
        {28, "pitch bend: data 1 is msb", 3, chan(0xE0, 0x00, 0x40), CLS(MidiPitchBendEvent), "ch 0 msb 0 lsb 64", "0",
         F::foundPitchBendEvent, 0},
        {29, "system exclusive status", 3, chan(0xF0, 1, 2), std::nullopt, "", "none"},
        {30, "time code", 3, chan(0xF1, 0x31, 0), CLS(SystemTimeCodeEvent), "v 49", "0", F::foundSystemTimeCodeEvent},
        {31, "song position: data 1 is msb", 3, chan(0xF2, 0x01, 0x02), CLS(SystemSongPositionPointerEvent), "msb 1 lsb 2", "0",
         F::foundSystemSongPositionPointerEvent},
        {32, "song select", 3, chan(0xF3, 4, 0), CLS(SystemSongSelectEvent), "v 4", "0", F::foundSystemSongSelectEvent},
        {33, "tune request", 3, chan(0xF6, 0, 0), CLS(SystemTuneRequestEvent), "", "0", F::foundSystemTuneRequestEvent},
        {34, "clock", 3, chan(0xF8, 0, 0), CLS(SystemClockEvent), "", "0", F::foundSystemClockEvent},
        {35, "start", 3, chan(0xFA, 0, 0), CLS(SystemStartEvent), "", "0", F::foundSystemStartEvent},
        {36, "continue", 3, chan(0xFB, 0, 0), CLS(SystemContinueEvent), "", "0", F::foundSystemContinueEvent},
        {37, "stop", 3, chan(0xFC, 0, 0), CLS(SystemStopEvent), "", "0", F::foundSystemStopEvent},
        {38, "active sensing", 3, chan(0xFE, 0, 0), CLS(SystemActiveSensingEvent), "", "0", F::foundSystemActiveSensingEvent},
        {39, "reset", 3, chan(0xFF, 0, 0), CLS(SystemResetEvent), "", "0", F::foundSystemResetEvent},
        {40, "note-on status in a channel message", 3, chan(0x93, 60, 100), CLS(UnknownEvent), "", "0", F::foundUnknownEvent},
        {40, "undefined system status", 3, chan(0xF4, 0, 0), CLS(UnknownEvent), "", "0", F::foundUnknownEvent},
        {41, "raw data", 2, [](MusicTrack t, double at) { return seq_test::raw(t, at, {0xF0, 0x7E, 0x00, 0xF7}); },
         CLS(SystemExclusiveEvent), "len 4 [F0 7E 00 F7]", "0", F::foundSysExEvent},
        {42, "parameter", 2,
         [](MusicTrack t, double at) {
             // Only the node class and the report are checked for this row; the parameter values
             // are not.
             ParameterEvent p{1, 0, 0, 0.5f};
             return MusicTrackNewParameterEvent(t, at, &p);
         },
         CLS(AParameterEvent), "", "0", F::foundParameterEvent},
        {43, "audio-unit preset", 2,
         [](MusicTrack t, double at) {
             // An audio-unit preset with no preset attached still becomes its node.
             AUPresetEvent p{0, 0, nullptr};
             return MusicTrackNewAUPresetEvent(t, at, &p);
         },
         CLS(AAUPresetEvent), "", "0", F::foundAUPresetEvent},
        {44, "type 0", 2, [](MusicTrack t, double at) { return ofType(t, at, 0); }, CLS(UnknownEvent), "", "0", F::foundUnknownEvent},
        {44, "type 2", 2, [](MusicTrack t, double at) { return ofType(t, at, 2); }, CLS(UnknownEvent), "", "0", F::foundUnknownEvent},
        {44, "type 11", 2, [](MusicTrack t, double at) { return ofType(t, at, 11); }, CLS(UnknownEvent), "", "0", F::foundUnknownEvent},
    };
    // Each row gets a fresh 16-track sequence, so nodes, tables and patches never carry over from
    // an earlier row.
    for (const auto& r : rows) {
        SCOPED_TRACE(fmt::format("row {}: {}", r.row, r.name));
        delegate_->reports.clear();
        auto s = sequence();
        // Every event sits at beat 12, which the length and the node position are both checked
        // against.
        ASSERT_EQ(r.add(platformTrack(*s, r.index), 12.0), noErr);
        s->musicSequenceToSequenceNode();
        const auto tree = s->getSequenceNode();

        EXPECT_EQ(s->getSequenceLength(), 12.0);  // every event counts, also those that make no node
        if (!r.cls) {
            EXPECT_TRUE(delegate_->reports.empty());
        } else {
            // Exactly one report: the import must not report a node twice or report helper nodes.
            ASSERT_EQ(delegate_->reports.size(), 1u);
            const auto& [op, node] = delegate_->reports.front();
            // Compared through foundOperationName so a mismatch prints both operation names rather
            // than raw enum values.
            EXPECT_EQ(foundOperationName(op), foundOperationName(r.op));
            // typeid on the dereferenced polymorphic node gives its dynamic class, so a base class
            // or sibling class fails the check.
            EXPECT_EQ(std::type_index(typeid(*node)), *r.cls);
            EXPECT_EQ(node->position, 12.0);
            EXPECT_EQ(fields(*node), r.fields);
            EXPECT_EQ(whereIs(*tree, node), r.where);
            // A user node's length field must equal the byte count it actually holds.
            if (auto* u = dynamic_cast<const UserEvent*>(node.get())) {
                EXPECT_EQ(u->length, u->data.size());
            }
        }
        // Only platform tracks have an assignment entry; the tempo-track rows (index -1) skip this
        // check.
        if (r.index >= 0) {
            EXPECT_EQ(s->getChannelAssignment(static_cast<std::uint8_t>(r.index)), r.assigned);
        }
        EXPECT_EQ(s->getChannelAssignments().size(), 16u);  // tracks 0–15; never the tempo track
        // Expected patches are sixteen zeros with one program filled in. For row 26 (C3 05) that
        // is patches[3] = 5.
        std::vector<std::uint8_t> patches(16, 0);
        if (r.patch) patches[r.patch->first] = static_cast<std::uint8_t>(r.patch->second);
        EXPECT_EQ(s->getPatches(), patches);
        EXPECT_EQ(logged(), r.log);
    }
}

TEST_F(SequenceImportTest, LongPayloadsArriveWholeAndLengthMatchesTheBytes) {
    // Values i % 0x7F keep every inner byte below 0x80, so only the first F0 and the last F7 are
    // status bytes.
    std::vector<std::uint8_t> sysex(2000);
    for (std::size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<std::uint8_t>(i % 0x7F);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    auto s = sequence();
    ASSERT_EQ(seq_test::raw(s->getTrack(0), 0.0, sysex), noErr);
    ASSERT_EQ(seq_test::meta(s->getTrack(0), 0.0, 0x7F, std::vector<std::uint8_t>(1500, 0x11)), noErr);
    ASSERT_EQ(user(s->getTrack(0), 0.0, std::vector<std::uint8_t>(5000, 0x22)), noErr);
    s->musicSequenceToSequenceNode();
    // The three events share beat 0 on one track, so the reports must come in insertion order:
    // sysex, then meta, then user.
    ASSERT_EQ(delegate_->reports.size(), 3u);
    const auto& raw = dynamic_cast<const SystemExclusiveEvent&>(*delegate_->reports[0].second);
    EXPECT_EQ(raw.data, sysex);  // the closing F7 survives
    EXPECT_EQ(raw.length, 2000u);
    const auto& meta = dynamic_cast<const MetaEvent&>(*delegate_->reports[1].second);
    // 1500 and 5000 bytes are more than one 1024-byte record holds, so these checks show the
    // payload arriving whole rather than cut at one record.
    EXPECT_EQ(meta.data.size(), 1500u);
    EXPECT_EQ(meta.length, 1500u);
    const auto& usr = dynamic_cast<const UserEvent&>(*delegate_->reports[2].second);
    EXPECT_EQ(usr.data, std::vector<std::uint8_t>(5000, 0x22));
    EXPECT_EQ(usr.length, 5000u);
    // A payload that arrives whole gives no warning.
    EXPECT_EQ(logged(), Lines{});
}

TEST_F(SequenceImportTest, ARecordClaimingMoreBytesThanReportedKeepsWhatThereIs) {
    // A meta record whose length field says 40 while only 3 payload bytes follow it.
    std::uint8_t record[8 + 3] = {0x01, 0, 0, 0, 40, 0, 0, 0, 'a', 'b', 'c'};
    auto s = sequence();
    // The record really is 11 bytes long, so the platform stores only the 3 payload bytes despite
    // the length field of 40.
    ASSERT_EQ(music_sequence_testing::insertEventOfType(s->getTrack(0), 1.0, kMusicEventType_Meta, record, sizeof record), noErr);
    s->musicSequenceToSequenceNode();
    ASSERT_EQ(delegate_->reports.size(), 1u);
    const auto& meta = dynamic_cast<const MetaEvent&>(*delegate_->reports[0].second);
    EXPECT_EQ(meta.data, (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    // The node's length becomes the byte count kept (3), not the record's claim (40).
    EXPECT_EQ(meta.length, 3u);
    EXPECT_EQ(logged(), Lines{"MIDISequence::Warnung: Das Event gibt 40 Datenbytes an, es enthält aber nur 3."});
}

// A one-track tree gets the track of a channel the import files events on (up to the
// sequence's track limit); past the limit the channels pile into the last tree track.
TEST_F(SequenceImportTest, AChannelGetsItsTreeTrackUpToTheTrackLimitThenPilesIntoTheLast) {
    // A one-track sequence. The note on channel 9 makes the tree grow to ten tracks so that
    // channel 9 has a track of its own.
    auto s = sequence(1);
    ASSERT_EQ(seq_test::note(s->getTrack(0), 0.0, 9, 60), noErr);
    s->musicSequenceToSequenceNode();
    ASSERT_EQ(delegate_->reports.size(), 1u);
    EXPECT_EQ(whereIs(*s->getSequenceNode(), delegate_->reports[0].second), "9");
    ASSERT_EQ(s->getSequenceNode()->getTrackCount(), 10);
    EXPECT_EQ(s->getSequenceNode()->tracks()[9]->channel, 9);
    // Platform track 0 is assigned the channel of its only channel event.
    EXPECT_EQ(s->getChannelAssignment(0), 9);
    EXPECT_EQ(logged(), Lines{});

    auto limited = sequence(1);
    // With the track limit at 1, the tree may not grow, so the channel-9 note has to land in tree
    // track 0.
    limited->setMaxTracks(1);
    ASSERT_EQ(seq_test::note(limited->getTrack(0), 0.0, 9, 60), noErr);
    // The first import filled the shared report list; only this import's report is counted.
    delegate_->reports.clear();
    limited->musicSequenceToSequenceNode();
    ASSERT_EQ(delegate_->reports.size(), 1u);
    EXPECT_EQ(whereIs(*limited->getSequenceNode(), delegate_->reports[0].second), "0");
    EXPECT_EQ(limited->getSequenceNode()->getTrackCount(), 1);
    // The note keeps its channel, by which the export writes it: nothing is lost, no line.
    EXPECT_EQ(logged(), Lines{});
}

TEST_F(SequenceImportTest, TracksShareTheTreeTrackOfTheirChannelAndReportInOrder) {
    // Four platform tracks; track 0 and track 2 stay empty.
    auto s = sequence(4);
    // Track 3 plays on channel 0, track 1 on channel 0 too: both land in tree track 0.
    ASSERT_EQ(seq_test::note(s->getTrack(3), 1.0, 0, 64), noErr);
    // The note on track 1 at beat 0 and the one on track 3 at beat 1 are both channel 0.
    ASSERT_EQ(seq_test::note(s->getTrack(1), 0.0, 0, 60), noErr);
    ASSERT_EQ(seq_test::channel(s->getTrack(1), 0.5, 0xC2, 25), noErr);
    // The tempo event is read first because the tempo track is walked before tracks 0–3.
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(platformTrack(*s, -1), 0.0, 90.0), noErr);
    ExtendedNoteOnEvent ext{};
    // An extended note gives no report, which is why the expected order below has only four
    // entries.
    ASSERT_EQ(MusicTrackNewExtendedNoteEvent(s->getTrack(1), 0.25, &ext), noErr);
    s->musicSequenceToSequenceNode();
    std::vector<std::string> order;
    for (const auto& [op, node] : delegate_->reports) order.push_back(std::string(foundOperationName(op)));
    // Walk order: the tempo event, then track 1's note (beat 0) and program (beat 0.5), then track
    // 3's note. Tracks are read by index, not merged by time.
    EXPECT_EQ(order, (std::vector<std::string>{"foundTempoEvent", "foundNoteEvent", "foundProgramChangeEvent", "foundNoteEvent"}));
    const auto tracks = s->getSequenceNode()->tracks();
    // Only the two channel-0 notes are in tree track 0; the program on channel 2 goes to the
    // channel-2 track.
    EXPECT_EQ(tracks[0]->events().size(), 2u);
    EXPECT_EQ(s->getChannelAssignment(1), 2);  // the track's last channel event
    EXPECT_EQ(s->getChannelAssignment(2), 0);  // an empty track still has its entry
    EXPECT_EQ(s->getChannelAssignment(3), 0);
    // Status C2 with data 25 sets channel 2's program to 25.
    EXPECT_EQ(s->getPatchForChannel(2), 25);

    // Importing again gives the same tree and tables, not twice as much.
    delegate_->reports.clear();
    // A second import must rebuild the tree and tables from scratch rather than append to them.
    s->musicSequenceToSequenceNode();
    EXPECT_EQ(delegate_->reports.size(), 4u);
    EXPECT_EQ(s->getSequenceNode()->tracks()[0]->events().size(), 2u);
    // One assignment entry per platform track, so still four.
    EXPECT_EQ(s->getChannelAssignments().size(), 4u);

    // Without a listener the same tree is built.
    s->setDelegate(nullptr);
    delegate_->reports.clear();
    s->musicSequenceToSequenceNode();
    // With the delegate removed no report is sent, yet tree track 0 holds its two notes as before.
    EXPECT_TRUE(delegate_->reports.empty());
    EXPECT_EQ(s->getSequenceNode()->tracks()[0]->events().size(), 2u);
}

// A track's names (track, instrument, program, device) go on the track of the one channel the
// whole track uses, wherever in the track they stand, in the order the track was read: the node
// order, the uids and the reports are those of the walk. The import reads each track once: with
// every iterator past one per track refused, nothing is lost or placed otherwise.
TEST_F(SequenceImportTest, ATracksNamesGoToItsChannelsTrackAndEachTrackIsReadOnce) {
    // The bytes of a C string without its terminating zero.
    const auto text = [](const char* t) { return std::vector<std::uint8_t>(t, t + std::strlen(t)); };
    // Track 0 uses channel 0. Track 1 uses only channel 2, with metas between its channel events.
    // Track 2 mixes channels 3 and 1. Track 3 uses only channel 5.
    auto build = [&] {
        auto s = sequence(4);
        const MusicTrack one = s->getTrack(1), two = s->getTrack(2), three = s->getTrack(3);
        EXPECT_EQ(seq_test::note(s->getTrack(0), 0.0, 0, 48), noErr);
        EXPECT_EQ(seq_test::meta(one, 0.0, 0x03, text("Bass")), noErr);
        EXPECT_EQ(seq_test::note(one, 0.0, 2, 40), noErr);
        EXPECT_EQ(seq_test::meta(one, 0.5, 0x01, text("verse")), noErr);
        EXPECT_EQ(seq_test::channel(one, 1.0, 0xB2, 7, 90), noErr);
        EXPECT_EQ(seq_test::meta(one, 1.5, 0x04, text("Fingers")), noErr);
        EXPECT_EQ(seq_test::note(one, 2.0, 2, 43), noErr);
        EXPECT_EQ(seq_test::meta(two, 0.0, 0x03, text("Keys")), noErr);  // two channels: by its own index
        EXPECT_EQ(seq_test::note(two, 0.0, 3, 60), noErr);
        EXPECT_EQ(seq_test::note(two, 1.0, 1, 64), noErr);
        EXPECT_EQ(seq_test::meta(three, 0.0, 0x03, text("Drums")), noErr);
        EXPECT_EQ(seq_test::note(three, 0.0, 5, 36), noErr);
        return s;
    };
    // Each tree track's nodes as "kind:channel[:text]", and each report with its uid's rank.
    const auto listing = [&](MIDISequence& s) {
        std::vector<std::string> out;
        // Uids are printed relative to the first report's uid, so the listing does not depend on
        // how many nodes earlier tests created.
        std::int64_t firstUid = -1;
        for (const auto& [op, node] : delegate_->reports) {
            if (firstUid < 0) firstUid = node->uid;
            out.push_back(fmt::format("{} uid+{} at {}", foundOperationName(op), node->uid - firstUid,
                                      whereIs(*s.getSequenceNode(), node)));
        }
        // After the reports, one line per tree track, listing its nodes in list order with fields,
        // channel and relative uid.
        const auto tracks = s.getSequenceNode()->tracks();
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            std::string line = std::to_string(t) + ":";
            for (const auto& e : tracks[t]->events()) {
                line += fmt::format(" {}/ch{}/uid+{}", fields(*e), e->channel, e->uid - firstUid);
            }
            out.push_back(line);
        }
        return out;
    };
    // Track 1's track and instrument names join tree track 2 and take channel 2. Its text "verse"
    // goes to tree track 0, as text metas do in the table. Track 2's "Keys" lands in tree track 2
    // by its platform index, with channel 0. Tree track 4 exists but is empty because tree track 5
    // does. Uids rise in walk order.
    const std::vector<std::string> expected = {
        "foundNoteEvent uid+0 at 0",
        "foundMetaTrackNameEvent uid+1 at 2",
        "foundNoteEvent uid+2 at 2",
        "foundMetaTextEvent uid+3 at 0",
        "foundControllerEvent uid+4 at 2",
        "foundMetaInstrumentNameEvent uid+5 at 2",
        "foundNoteEvent uid+6 at 2",
        "foundMetaTrackNameEvent uid+7 at 2",
        "foundNoteEvent uid+8 at 3",
        "foundNoteEvent uid+9 at 1",
        "foundMetaTrackNameEvent uid+10 at 5",
        "foundNoteEvent uid+11 at 5",
        "0: ch 0 n 48 v 100 rv 0 d 1/ch0/uid+0 type 01 len 5 [76 65 72 73 65]/ch0/uid+3",
        "1: ch 1 n 64 v 100 rv 0 d 1/ch1/uid+9",
        "2: type 03 len 4 [42 61 73 73]/ch2/uid+1 ch 2 n 40 v 100 rv 0 d 1/ch2/uid+2 ch 2 n 7 v 90/ch2/uid+4 "
        "type 04 len 7 [46 69 6E 67 65 72 73]/ch2/uid+5 ch 2 n 43 v 100 rv 0 d 1/ch2/uid+6 "
        "type 03 len 4 [4B 65 79 73]/ch0/uid+7",
        "3: ch 3 n 60 v 100 rv 0 d 1/ch3/uid+8",
        "4:",
        "5: type 03 len 5 [44 72 75 6D 73]/ch5/uid+10 ch 5 n 36 v 100 rv 0 d 1/ch5/uid+11",
    };
    {
        auto s = build();
        s->musicSequenceToSequenceNode();
        EXPECT_EQ(listing(*s), expected);
    }
    // Cleared so the second listing takes its first uid from the second import's reports.
    delegate_->reports.clear();
    {
        auto s = build();
        // The tempo track and four tracks: five iterators; any more is refused.
        music_sequence_testing::failCall("NewMusicEventIterator", kAudio_ParamError, 100, 5);
        s->musicSequenceToSequenceNode();
        // The failure is lifted right after the import, so it cannot touch the listing or the
        // status query below.
        music_sequence_testing::resetFailures();
        EXPECT_EQ(listing(*s), expected);
        // Refusing the extra iterators must not mark the import as failed.
        EXPECT_EQ(s->getConversionStatus(), noErr);
    }
    EXPECT_EQ(logged(), Lines{});
}

// ---- Driver -------------------------------------------------------------------------------------

Lines statusReport(OSStatus s, const std::string& sentence) {
    // The three lines a failed status is reported with: the number, the platform's description of
    // the status, then the German sentence given.
    return {"Fehler: " + std::to_string(s),
            "The operation couldn\xE2\x80\x99t be completed. (NSOSStatusErrorDomain error " + std::to_string(s) + ".)",
            sentence};
}

Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(SequenceImportTest, AnAbsentSequenceChangesNothing) {
    auto s = sequence(2);
    ASSERT_EQ(seq_test::channel(s->getTrack(0), 3.0, 0xC1, 7), noErr);
    s->musicSequenceToSequenceNode();
    logged();
    const auto tree = s->getSequenceNode();
    // Drops the platform sequence but keeps everything the first import built.
    s->setMusicSequenceField(nullptr);
    s->musicSequenceToSequenceNode();
    // The import stops with one error line and leaves the earlier results alone: channel 1's
    // program 7, two assignments, length 3, and the note in tree track 1.
    EXPECT_EQ(logged(), Lines{"MIDISequence::Fehler: Die Sequenz ist undefiniert."});
    EXPECT_EQ(s->getPatchForChannel(1), 7);
    EXPECT_EQ(s->getChannelAssignments().size(), 2u);
    EXPECT_EQ(s->getSequenceLength(), 3.0);
    EXPECT_EQ(tree->tracks()[1]->events().size(), 1u);
}

TEST_F(SequenceImportTest, TempoOnlySequenceHasNoAssignments) {
    // Made without create(), so the platform sequence set below brings the only tracks: here just
    // its tempo track.
    auto s = MIDISequence::make();
    seq_test::OwnedSequence platform;
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(platform.tempo(), 0.0, 100.0), noErr);
    ASSERT_EQ(MusicTrackNewExtendedTempoEvent(platform.tempo(), 4.0, 120.0), noErr);
    s->setMusicSequence(platform);
    s->setDelegate(delegate_);
    s->musicSequenceToSequenceNode();
    EXPECT_EQ(s->getSequenceNode()->getTempoTrack()->events().size(), 2u);
    // With no platform tracks there are no assignment entries, and a query for track 0 falls back
    // to 0.
    EXPECT_TRUE(s->getChannelAssignments().empty());
    EXPECT_EQ(s->getChannelAssignment(0), 0);
    EXPECT_EQ(s->getPatches(), std::vector<std::uint8_t>(16, 0));
    // The length is the time of the last event (the tempo change at beat 4), although it makes no
    // channel node.
    EXPECT_EQ(s->getSequenceLength(), 4.0);
}

// Before, each track past the limit printed "Die Anzahl der Spuren (20) in der Sequenz ist größer
// als das Maximum: 16." although its events were read and placed by their channels like every
// other: lines only where something is lost, so there is none. The export writes every event.
TEST_F(SequenceImportTest, TracksBeyondTheLimitAreImportedWithoutALine) {
    auto s = sequence(16);
    // 16 + 4 = 20 platform tracks. Each gets one controller on channel i % 16, so tracks 16–19
    // reuse channels 0–3.
    for (int i = 0; i < 4; ++i) s->createTrack();
    for (int i = 0; i < 20; ++i) ASSERT_EQ(seq_test::channel(s->getTrack(i), 0.0, 0xB0 | (i % 16), 1, 2), noErr);
    logged();
    s->musicSequenceToSequenceNode();
    EXPECT_TRUE(logged().empty());
    EXPECT_EQ(delegate_->reports.size(), 20u);
    // Nothing counts as lacking: all 20 events became nodes.
    EXPECT_EQ(s->getSequenceNode()->lackedEvents, 0u);
    std::size_t nodes = 0;
    for (const auto& track : s->getSequenceNode()->tracks()) nodes += static_cast<std::size_t>(track->getEventCount());
    EXPECT_EQ(nodes, 20u);
    // Only tracks 0–15 get assignment entries. Queries for 16 and 255 return 0 rather than reading
    // past the table.
    EXPECT_EQ(s->getChannelAssignments().size(), 16u);
    EXPECT_EQ(s->getChannelAssignment(15), 15);
    EXPECT_EQ(s->getChannelAssignment(16), 0);
    EXPECT_EQ(s->getChannelAssignment(255), 0);
}

TEST_F(SequenceImportTest, InjectedFailuresLogTheirLines) {
    struct Case {
        const char* name;
        std::function<void()> inject;
        Lines log;
        // For example, a refused track count leaves only the tempo event (1 report, 0
        // assignments). A track lookup failing at index 2 leaves the tempo event and the notes of
        // tracks 0 and 1 (3 reports, 2 assignments).
        std::size_t reports;      // of the three notes on tracks 0–2 and the tempo event
        std::size_t assignments;
        // What the read could not read: the tree lacks it, so an export keeps saves refusing.
        Lines unread;
    };
    const std::vector<Case> cases = {
        {"tempo track lookup refused", [] { music_sequence_testing::failCall("MusicSequenceGetTempoTrack", -10854); },
         concat({"MIDISequence::Fehler: -10854. ", "Die Tempo Spur konnte nicht ermittelt werden."},
                statusReport(-10854, "Keine Sequenz.")),
         3, 3, {"Tempo Spur (nicht gelesen)"}},
        {"track count refused", [] { music_sequence_testing::failCall("MusicSequenceGetTrackCount", -50); },
         concat({"MIDISequence::Fehler: -50. ", "Die Anzahl der Spuren konnte nicht ermittelt werden."},
                statusReport(-50, "Etwas ist fehlgeschlagen.")),
         1, 0, {"Spuren (ihre Anzahl war nicht lesbar)"}},
        {"track lookup fails at index 2",
         [] { music_sequence_testing::failCall("MusicSequenceGetIndTrack", -10859, 1, 2); },
         concat({"MIDISequence::Fehler: -10859. ", "Für den Index konnte keine Spur ermittelt werden."},
                statusReport(-10859, "Falscher Spur Index.")),
         3, 2, {"Spuren 2 bis 2 (nicht gelesen)"}},
        {"iterator refused for the tempo track", [] { music_sequence_testing::failCall("NewMusicEventIterator", -50); },
         {"MIDISequence::Fehler: -50. ", "Es konnte kein Iterator erzeugt werden."}, 3, 3, {"Tempo Spur (nicht lesbar)"}},
        {"current-event query refused", [] { music_sequence_testing::failCall("MusicEventIteratorHasCurrentEvent", -50); },
         {"MIDISequence::Fehler: -50. ", "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden."}, 3, 3,
         {"Tempo Spur (nicht lesbar)"}},
        {"event read refused: the event is passed over",
         [] { music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -10857); },
         {"MIDISequence::Fehler: -10857. ", "Zum Event konnten keine Informationen abgerufen werden."}, 3, 3,
         {"Event (Tempo Spur, nach Position 0.0, nicht lesbar)"}},
        {"has-next refused: the track ends there",
         [] { music_sequence_testing::failCall("MusicEventIteratorHasNextEvent", -10863, 1, 1); },
         concat({"MIDISequence::Warnung: -10863. ", "Das Folge Event konnte nicht ermittelt werden."},
                statusReport(-10863, "Aktion im momentanen Kontext nicht möglich.")),
         4, 3, {}},
        {"next refused: the track ends there",
         [] { music_sequence_testing::failCall("MusicEventIteratorNextEvent", -10857); },
         concat({"MIDISequence::Warnung: -10857. ", "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?)."},
                statusReport(-10857, "Ende der Spur.")),
         4, 3, {}},
        {"tempo payload missing: passed over without a line",
         [] { music_sequence_testing::nullPayloadOnGetEventInfo(1); },
         {}, 3, 3, {"Event (Tempo Spur, Position 0.0, ohne Daten)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->reports.clear();
        // A fresh sequence per case, so a failure's partial result cannot leak into the next case.
        auto s = sequence(3);
        ASSERT_EQ(MusicTrackNewExtendedTempoEvent(platformTrack(*s, -1), 0.0, 90.0), noErr);
        // Notes at beats 1, 2 and 3 on channels 0, 1 and 2, one per track, so each missing report
        // or assignment points to one track.
        for (int i = 0; i < 3; ++i) ASSERT_EQ(seq_test::note(s->getTrack(i), 1.0 + i, std::uint8_t(i), 60), noErr);
        // Setup lines are dropped so the comparison below sees only the import's lines.
        logged();
        // Armed after setup, so only the import's platform calls meet the injected failure.
        c.inject();
        s->musicSequenceToSequenceNode();
        EXPECT_EQ(logged(), c.log);
        EXPECT_EQ(delegate_->reports.size(), c.reports);
        EXPECT_EQ(s->getChannelAssignments().size(), c.assignments);
        // Cleared before the tree is inspected, so the queries below run without the failure.
        music_sequence_testing::resetFailures();
        // Each unread part is named once, so the count equals the number of names.
        EXPECT_EQ(s->getSequenceNode()->lackedEvents, c.unread.size());
        EXPECT_EQ(s->getSequenceNode()->lackedEventNames, c.unread);
    }
}

TEST_F(SequenceImportTest, MissingPayloadsPassTheEventOverWithTheirLine) {
    struct Case {
        const char* name;
        std::function<OSStatus(MusicTrack)> add;
        Lines log;
    };
    const std::vector<Case> cases = {
        {"meta", [](MusicTrack t) { return seq_test::meta(t, 0.0, 0x01, {0x41}); },
         {"MIDISequence::Fehler: Es wurde ein NULL Pointer als Event übergeben!"}},
        {"raw data", [](MusicTrack t) { return seq_test::raw(t, 0.0, {0xF0, 0xF7}); },
         {"MIDISequence::Error: Sysex event pointer is nil."}},
        {"note", [](MusicTrack t) { return seq_test::note(t, 0.0, 1, 60); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate_->reports.clear();
        auto s = sequence(2);
        ASSERT_EQ(c.add(s->getTrack(0)), noErr);
        // A controller on channel 1 after the event whose payload goes missing, used to show the
        // walk goes on.
        ASSERT_EQ(seq_test::channel(s->getTrack(0), 1.0, 0xB1, 7, 100), noErr);
        // Makes an event read return no payload. The expected lines show it hits the event
        // inserted first.
        music_sequence_testing::nullPayloadOnGetEventInfo(1);
        s->musicSequenceToSequenceNode();
        // A missing note payload passes the event over without a line; meta and raw data each log
        // their own line.
        EXPECT_EQ(logged(), c.log);
        ASSERT_EQ(delegate_->reports.size(), 1u);  // the event after it is read as usual
        EXPECT_EQ(delegate_->reports[0].first, FoundOperation::foundControllerEvent);
    }
}

TEST_F(SequenceImportTest, EmptinessOfATrack) {
    auto s = sequence(2);
    ASSERT_EQ(seq_test::note(s->getTrack(1), 0.0, 0, 60), noErr);
    // Counts live platform objects so the check below can show that every emptiness query released
    // its iterator.
    const auto live = music_sequence_testing::liveObjects();
    // A null track counts as empty but logs an error line.
    EXPECT_TRUE(s->isEmpty(nullptr));
    EXPECT_EQ(logged(), Lines{"MIDISequence::Fehler: Die Spur ist undefiniert."});
    EXPECT_TRUE(s->isEmpty(s->getTrack(0)));
    EXPECT_FALSE(s->isEmpty(s->getTrack(1)));
    EXPECT_EQ(music_sequence_testing::liveObjects(), live);  // every iterator released
    music_sequence_testing::failCall("NewMusicEventIterator", -50);
    EXPECT_FALSE(s->isEmpty(s->getTrack(0)));  // unknown is not empty
    EXPECT_EQ(logged(), (Lines{"MIDISequence::Fehler: -50. ", "Es konnte kein Iterator erzeugt werden."}));
}

TEST_F(SequenceImportTest, AnAbsentTrackKeepsItsAssignment) {
    auto s = sequence(1);
    // Walking a null track logs the error, yet an assignment entry for index 4 is still added,
    // with channel 0.
    s->iterateEvents(nullptr, 4);
    // This line carries no class prefix, unlike the other import lines.
    EXPECT_EQ(logged(), Lines{"Fehler: Die Spur ist undefiniert."});
    ASSERT_EQ(s->getChannelAssignments().size(), 1u);
    EXPECT_EQ(s->getChannelAssignments()[0]->trackIndex, 4);
}

// ---- Payload copies from fixed records ----------------------------------------------------------

TEST_F(SequenceImportTest, FixedRecordPayloadsAppendUpToTheirCapacity) {
    struct Case {
        const char* name;
        std::uint32_t count;
        std::vector<std::uint8_t> before;
        std::size_t expected;  // bytes appended
    };
    // Records hold 1024 bytes: a count of 5000 copies 1024, and a count of 0 copies nothing.
    const std::vector<Case> cases = {
        {"three bytes", 3, {}, 3},
        {"full record", 1024, {}, 1024},
        {"count past the capacity", 5000, {}, 1024},
        {"zero count", 0, {}, 0},
        {"appended after bytes already there", 2, {0xAA}, 2},
    };
    // One sequence serves every case; the fill operations read only their arguments.
    auto s = sequence(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MIDIMetaEventEx meta;
        MIDIRawDataEx raw;
        MusicEventUserDataEx usr;
        // Every record byte is set, with zeros among them (i % 3), so a copy that stopped at a
        // zero byte would fail.
        for (std::size_t i = 0; i < 1024; ++i) {
            const auto b = static_cast<std::uint8_t>(i % 3);  // zeros inside the payload are copied too
            meta.data.bytes[i] = raw.data.bytes[i] = usr.data.bytes[i] = b;
        }
        meta.dataLength = raw.length = usr.length = c.count;
        MetaTextEvent m;
        SystemExclusiveEvent x;
        UserEvent u;
        // Nodes start with the case's bytes, showing that the fills append rather than replace.
        m.data = x.data = u.data = c.before;
        // 77 matches no count, so a fill that wrote the length would show.
        m.length = x.length = u.length = 77;
        s->fillMetaData(meta, m);
        s->fillSysExData(raw, x);
        s->fillUserData(usr, u);
        std::vector<std::uint8_t> expected = c.before;
        // Expected bytes are the old ones plus the first `expected` pattern bytes. For example,
        // "appended after bytes already there" gives AA 00 01.
        for (std::size_t i = 0; i < c.expected; ++i) expected.push_back(static_cast<std::uint8_t>(i % 3));
        EXPECT_EQ(m.data, expected);
        EXPECT_EQ(x.data, expected);
        EXPECT_EQ(u.data, expected);
        EXPECT_EQ(m.length, 77u);  // the caller's
        // The fill leaves the type that the MetaTextEvent node carries.
        EXPECT_EQ(m.type, META_TEXT);
    }
}

// The import copies every payload through the three fill operations, at most one record
// (1024 bytes) per call, so a sequence that replaces them changes what the nodes hold; the
// payloads still arrive whole. Here each replacement puts a marker in front of every record.
class MarkingFills : public MIDISequence {
public:
    // One entry per fill call with the record's count, showing how the import split each payload.
    std::vector<std::string> calls;
    void fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest) override {
        calls.push_back("meta " + std::to_string(source.dataLength));
        dest.data.push_back(0xE1);
        MIDISequence::fillMetaData(source, dest);
    }
    void fillSysExData(const MIDIRawDataEx& source, SystemExclusiveEvent& dest) override {
        calls.push_back("sysex " + std::to_string(source.length));
        dest.data.push_back(0xE2);
        MIDISequence::fillSysExData(source, dest);
    }
    void fillUserData(const MusicEventUserDataEx& source, UserEvent& dest) override {
        calls.push_back("user " + std::to_string(source.length));
        dest.data.push_back(0xE3);
        MIDISequence::fillUserData(source, dest);
    }
};

TEST_F(SequenceImportTest, PayloadsAreCopiedThroughTheFillOperations) {
    auto s = MIDISequence::make<MarkingFills>();
    s->create(1);
    s->setDelegate(delegate_);
    // 2500 meta bytes take three records of 1024, 1024 and 2500 − 2048 = 452 bytes. The 1024-byte
    // sysex fits exactly one record.
    std::vector<std::uint8_t> metaBytes(2500), sysex(1024);
    for (std::size_t i = 0; i < metaBytes.size(); ++i) metaBytes[i] = static_cast<std::uint8_t>(i % 251);
    for (std::size_t i = 0; i < sysex.size(); ++i) sysex[i] = static_cast<std::uint8_t>(i % 0x7F);
    const std::vector<std::uint8_t> userBytes{0x00, 0x01, 0x02};
    ASSERT_EQ(seq_test::meta(s->getTrack(0), 0.0, 0x7F, metaBytes), noErr);
    // An empty meta still makes one fill call, with count 0, so its node holds only the marker.
    ASSERT_EQ(seq_test::meta(s->getTrack(0), 1.0, 0x01, {}), noErr);
    ASSERT_EQ(seq_test::raw(s->getTrack(0), 2.0, sysex), noErr);
    ASSERT_EQ(user(s->getTrack(0), 3.0, userBytes), noErr);
    logged();
    s->musicSequenceToSequenceNode();
    // Calls run in track order: the three meta records, the empty meta, the sysex, then the user
    // event.
    EXPECT_EQ(s->calls, (std::vector<std::string>{"meta 1024", "meta 1024", "meta 452", "meta 0", "sysex 1024", "user 3"}));

    const auto nodes = s->getSequenceNode()->getTrack(0)->eventChildren();
    ASSERT_EQ(nodes.size(), 4u);
    // Every record's bytes follow its marker: the whole payload, in order.
    const auto& meta = dynamic_cast<const MetaEvent&>(*nodes[0]);
    std::vector<std::uint8_t> expected;
    // A marker goes in before each 1024-byte slice, so the 2500 bytes get three markers.
    for (std::size_t start = 0; start < metaBytes.size(); start += 1024) {
        expected.push_back(0xE1);
        expected.insert(expected.end(), metaBytes.begin() + static_cast<std::ptrdiff_t>(start),
                        metaBytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(start + 1024, metaBytes.size())));
    }
    EXPECT_EQ(meta.data, expected);
    EXPECT_EQ(meta.length, 2500u);  // the payload's length, as the import sets it
    EXPECT_EQ(dynamic_cast<const MetaEvent&>(*nodes[1]).data, std::vector<std::uint8_t>{0xE1});
    std::vector<std::uint8_t> sysexExpected{0xE2};
    sysexExpected.insert(sysexExpected.end(), sysex.begin(), sysex.end());
    EXPECT_EQ(dynamic_cast<const SystemExclusiveEvent&>(*nodes[2]).data, sysexExpected);
    EXPECT_EQ(dynamic_cast<const UserEvent&>(*nodes[3]).data, (std::vector<std::uint8_t>{0xE3, 0x00, 0x01, 0x02}));
    // The delegate hears of the nodes as the fill operations left them.
    ASSERT_EQ(delegate_->reports.size(), 4u);
    // The report carries the very node in the tree, not a copy made before the fills ran.
    EXPECT_EQ(delegate_->reports[0].second, nodes[0]);
}

// Only the import calls the fill operations: the export after it, which takes from the tempo
// track the meta events it writes again from the tree, reads their types without them, so a
// sequence's replacement never runs during an export (of the sequence or of a pattern).
template <class Base>
class CountingMetaFills : public Base {
public:
    int calls = 0;
    void fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest) override {
        ++calls;
        Base::fillMetaData(source, dest);
    }
};

TEST_F(SequenceImportTest, OnlyTheImportCallsTheFillOperations) {
    // Puts three metas on the tempo track (time signature, track name, marker) so the import makes
    // exactly three meta fill calls.
    const auto conductor = [](MusicSequence platform) {
        MusicTrack tempo = nullptr;
        MusicSequenceGetTempoTrack(platform, &tempo);
        ASSERT_EQ(seq_test::meta(tempo, 0.0, 0x58, {3, 2, 24, 8}), noErr);
        ASSERT_EQ(seq_test::meta(tempo, 0.0, 0x03, {'S', 'o', 'n', 'g'}), noErr);
        ASSERT_EQ(seq_test::meta(tempo, 1.0, 0x06, {'A'}), noErr);
    };
    {
        auto s = MIDISequence::make<CountingMetaFills<MIDISequence>>();
        conductor(s->getMusicSequence());
        s->musicSequenceToSequenceNode();
        // One fill call per meta, since each payload fits in one record.
        EXPECT_EQ(s->calls, 3);
        s->calls = 0;
        // The export reads the tempo track's metas again but must not call the fill operation.
        s->sequenceNodeToMusicSequence();
        EXPECT_EQ(s->calls, 0);
    }
    {
        // The same check for a pattern, whose import and export are separate overrides of the
        // base's.
        auto p = MIDISequence::make<CountingMetaFills<MIDIPattern>>();
        conductor(p->getMusicSequence());
        p->musicSequenceToSequenceNode();
        EXPECT_EQ(p->calls, 3);
        p->calls = 0;
        p->sequenceNodeToMusicSequence();
        EXPECT_EQ(p->calls, 0);
    }
    // Drops whatever the imports and exports printed so TearDown starts clean.
    logged();
}

TEST_F(SequenceImportTest, PatchAndAssignmentQueriesStayInBounds) {
    auto s = sequence(3);
    // Before any import the assignment table is empty and the query answers 0.
    EXPECT_EQ(s->getChannelAssignment(0), 0);  // before any import
    // Program 25 on channel 9 from platform track 2, so track 2's assignment is 9 and channel 9's
    // patch is 25.
    ASSERT_EQ(seq_test::channel(s->getTrack(2), 0.0, 0xC9, 25), noErr);
    s->musicSequenceToSequenceNode();
    struct Case {
        std::uint8_t at;
        std::uint8_t assignment;
        std::uint8_t patch;
    };
    // Indexes 16 and 255 lie past both tables and must return 0, not read out of range.
    for (const Case c : {Case{0, 0, 0}, Case{2, 9, 0}, Case{3, 0, 0}, Case{9, 0, 25}, Case{15, 0, 0}, Case{16, 0, 0},
                         Case{255, 0, 0}}) {
        SCOPED_TRACE(int(c.at));
        EXPECT_EQ(s->getChannelAssignment(c.at), c.assignment);
        EXPECT_EQ(s->getPatchForChannel(c.at), c.patch);
    }
}

}  // namespace
