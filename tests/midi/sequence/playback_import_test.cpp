// The direct reading of a platform sequence into compact render events must give what the
// import into the tree followed by the tree's conversion gives: the same events in the same
// order (every header field, byte, beat position and annotation), the same lines in the same
// order, the same channel assignments, patches and song length. Each case builds the same
// sequence twice and reads one each way.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/model/SequenceNode.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/PlaybackList.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/RecordingSequenceDelegate.h"

using Lines = std::vector<std::string>;
using testing_support::MidiTranscript;

namespace {

std::string text(const AUMIDIEventEx& e) {
    const AUMIDIEvent h = e.event();
    std::string bytes;
    for (auto b : e.array()) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
    return fmt::format("{} #{} t{} r{} l{} c{} [{:02X} {:02X} {:02X}] [{}] b{} d{} m{}", h.eventSampleTime, e.id,
                       unsigned(h.eventType), h.reserved, h.length, h.cable, h.data[0], h.data[1], h.data[2], bytes,
                       e.beats, e.duration, e.meta);
}

Lines texts(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
    Lines out;
    for (const auto& e : events) out.push_back(text(*e));
    return out;
}

// What an import leaves in the model besides the tree.
Lines records(MIDISequence& s) {
    Lines out;
    for (const auto& a : s.getChannelAssignments()) out.push_back(fmt::format("track {} channel {}", a->trackIndex, a->channel));
    std::string patches = "patches";
    for (auto p : s.getPatches()) patches += fmt::format(" {}", p);
    out.push_back(patches);
    out.push_back(fmt::format("length {}", s.getSequenceLength()));
    return out;
}

struct Outcome {
    Lines events;
    Lines lines;
    Lines records;
};

// Reads `s` the old way: the tree, then its conversion.
// Both readings start from the same uid (the counter is the process's).
constexpr std::int64_t kFirstUid = 1000;

Outcome throughTree(MIDISequence& s, double samplerate, std::uint8_t cable) {
    MidiTranscript transcript;
    SequenceNode::setCounter(kFirstUid);
    s.musicSequenceToSequenceNode();
    Outcome o;
    o.events = texts(s.nodesToAUMIDIEvent(samplerate, cable));
    o.lines = transcript.take();
    o.records = records(s);
    return o;
}

// Reads `s` directly, and checks what the compact list answers itself.
Outcome direct(MIDISequence& s, double samplerate, std::uint8_t cable) {
    MidiTranscript transcript;
    SequenceNode::setCounter(kFirstUid);
    const PlaybackList list = s.importForPlayback(samplerate, cable);
    Outcome o;
    const auto events = list.toEventList();
    o.events = texts(events);
    o.lines = transcript.take();
    o.records = records(s);
    EXPECT_EQ(list.size(), events.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const AUMIDIEvent h = events[i]->event();
        EXPECT_EQ(list[i].time, h.eventSampleTime);
        EXPECT_EQ(list.countAt(i), events[i]->length());
        EXPECT_EQ(std::vector<std::uint8_t>(list.dataAt(i), list.dataAt(i) + list.countAt(i)), events[i]->array());
    }
    EXPECT_EQ(list.lastTime(), list.empty() ? 0 : events.back()->event().eventSampleTime);
    return o;
}

void expectSame(const Outcome& tree, const Outcome& fast) {
    EXPECT_EQ(fast.events, tree.events);
    EXPECT_EQ(fast.lines, tree.lines);
    EXPECT_EQ(fast.records, tree.records);
}

template <class T>
std::shared_ptr<T> loaded(const std::string& path, MusicSequenceLoadFlags flags) {
    auto s = MIDISequence::make<T>();
    s->setLoadFlag(flags);
    s->loadFromFile(URL::fileURL(path));
    return s;
}

// A sequence of the caller's, built by `fill`, adopted by a new model of class T.
template <class T>
struct Adopted {
    explicit Adopted(const std::function<void(seq_test::OwnedSequence&)>& fill) {
        fill(owned);
        model = MIDISequence::make<T>();
        model->setMusicSequence(owned.seq);
    }
    seq_test::OwnedSequence owned;
    std::shared_ptr<T> model;
};

std::vector<std::string> fixtureFiles() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testing_support::fixturePath(""))) {
        if (entry.is_regular_file() && entry.path().extension() == ".mid") files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every kind of event the import knows, on several tracks, at equal times and overlapping.
void everyKind(seq_test::OwnedSequence& s) {
    MusicTrackNewExtendedTempoEvent(s.tempo(), 0.0, 90.0);
    MusicTrackNewExtendedTempoEvent(s.tempo(), 2.0, 140.0);
    seq_test::meta(s.tempo(), 0.0, 0x03, {'T', 'e', 'm', 'p', 'o'});
    MusicTrack a = s.newTrack();
    MusicTrack b = s.newTrack();
    MusicTrack c = s.newTrack();
    for (int i = 0; i < 12; ++i) {
        // Overlapping notes of several lengths, ends falling on starts.
        seq_test::note(a, 0.25 * i, 0, static_cast<std::uint8_t>(60 + i), 100, 0.25f * static_cast<float>(i % 4 + 1));
        seq_test::note(b, 0.25 * i, 3, static_cast<std::uint8_t>(40 + i), 90, 0.5f);
        seq_test::channel(a, 0.25 * i, 0xB0, 7, static_cast<std::uint8_t>(i));
    }
    seq_test::note(a, 1.0, 0, 72, 100, 0.0f);
    seq_test::channel(a, 0.5, 0xC0, 5);
    seq_test::channel(b, 0.5, 0xC3, 9);
    seq_test::channel(b, 0.75, 0xD3, 30);
    seq_test::channel(b, 0.75, 0xA3, 41, 20);
    seq_test::channel(b, 1.0, 0xE3, 0x10, 0x40);
    seq_test::channel(b, 1.0, 0x93, 60, 100);  // a note as a plain channel message
    seq_test::channel(c, 0.0, 0xF8);           // a clock
    seq_test::channel(c, 0.5, 0xF2, 1, 2);
    seq_test::meta(c, 0.0, 0x03, {'N', 'a', 'm', 'e'});
    seq_test::meta(c, 0.0, 0x01, {'T', 'e', 'x', 't'});
    seq_test::meta(c, 0.5, 0x0A, {0x01});  // unknown kind
    seq_test::meta(c, 1.0, 0x06, {});      // a marker without text
    seq_test::meta(c, 1.5, 0x7F, std::vector<std::uint8_t>(2000, 0x55));
    seq_test::raw(c, 0.75, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    seq_test::raw(c, 0.75, {0x43});
    const std::uint8_t user[] = {2, 0, 0, 0, 0xAA, 0xBB, 0, 0};
    MusicTrackNewUserEvent(c, 2.0, reinterpret_cast<const MusicEventUserData*>(user));
    const std::uint8_t zero[] = {1, 0, 0, 0, 0x00, 0, 0, 0};
    MusicTrackNewUserEvent(c, 2.0, reinterpret_cast<const MusicEventUserData*>(zero));
    ParameterEvent parameter{};
    MusicTrackNewParameterEvent(c, 1.0, &parameter);
}

}  // namespace

TEST(PlaybackImport, EveryFixtureFileReadsAsTheTreeConversionDoes) {
    const auto files = fixtureFiles();
    ASSERT_GT(files.size(), 20u);
    for (const auto& file : files) {
        for (MusicSequenceLoadFlags flags : {0u, 1u}) {
            for (double samplerate : {48000.0, 44100.0}) {
                SCOPED_TRACE(fmt::format("{} flags {} at {}", file, flags, samplerate));
                auto a = loaded<MIDISequence16>(file, flags);
                auto b = loaded<MIDISequence16>(file, flags);
                expectSame(throughTree(*a, samplerate, 1), direct(*b, samplerate, 1));
                // The plain model has a one-track tree: channel events past channel 0 are
                // filed with the tree's clamping line.
                auto c = loaded<MIDISequence>(file, flags);
                auto d = loaded<MIDISequence>(file, flags);
                expectSame(throughTree(*c, samplerate, 0), direct(*d, samplerate, 0));
            }
        }
    }
}

TEST(PlaybackImport, EveryEventKindReadsAsTheTreeConversionDoes) {
    // A negative rate turns the order of every track around.
    for (double samplerate : {48000.0, 22050.0, -48000.0}) {
        SCOPED_TRACE(samplerate);
        Adopted<MIDISequence16> a(everyKind);
        Adopted<MIDISequence16> b(everyKind);
        const Outcome tree = throughTree(*a.model, samplerate, 1);
        expectSame(tree, direct(*b.model, samplerate, 1));
        EXPECT_GT(tree.events.size(), 60u);
        EXPECT_GT(tree.lines.size(), 10u);
        Adopted<MIDISequence> c(everyKind);
        Adopted<MIDISequence> d(everyKind);
        expectSame(throughTree(*c.model, samplerate, 0), direct(*d.model, samplerate, 0));
    }
}

// A platform call that fails in the middle of a track (set up before each reading) is met by
// the direct reading as by the tree's import: the same lines, the same events passed over or
// left unread.
TEST(PlaybackImport, PlatformFailuresInATrackAreMetAsTheImportMeetsThem) {
    const std::pair<const char*, std::function<void()>> failures[] = {
        {"an event read refused",
         [] { music_sequence_testing::failCall("MusicEventIteratorGetEventInfo", -10857, 1, 5); }},
        {"a has-next refused", [] { music_sequence_testing::failCall("MusicEventIteratorHasNextEvent", -10863, 1, 7); }},
        {"a next step refused", [] { music_sequence_testing::failCall("MusicEventIteratorNextEvent", -10857, 1, 9); }},
        {"a payload missing", [] { music_sequence_testing::nullPayloadOnGetEventInfo(3); }},
    };
    for (const auto& [name, arm] : failures) {
        SCOPED_TRACE(name);
        Adopted<MIDISequence16> a(everyKind);
        Adopted<MIDISequence16> b(everyKind);
        arm();
        const Outcome tree = throughTree(*a.model, 48000.0, 1);
        music_sequence_testing::resetFailures();
        arm();
        const Outcome fast = direct(*b.model, 48000.0, 1);
        music_sequence_testing::resetFailures();
        expectSame(tree, fast);
        EXPECT_FALSE(tree.lines.empty());
    }
}

TEST(PlaybackImport, MoreTracksThanTheTreeHoldsAreFiledAsTheImportFilesThem) {
    auto fill = [](seq_test::OwnedSequence& s) {
        for (int t = 0; t < 20; ++t) {
            MusicTrack track = s.newTrack();
            seq_test::meta(track, 0.0, 0x03, {'T', static_cast<std::uint8_t>('a' + t)});
            seq_test::note(track, 0.5 * t, static_cast<std::uint8_t>(t % 16), 60, 100, 0.5f);
        }
    };
    Adopted<MIDISequence16> a(fill);
    Adopted<MIDISequence16> b(fill);
    const Outcome tree = throughTree(*a.model, 48000.0, 1);
    expectSame(tree, direct(*b.model, 48000.0, 1));
    // Nothing is lost past the limit: no line says so.
    EXPECT_EQ(std::count_if(tree.lines.begin(), tree.lines.end(),
                            [](const std::string& l) { return l.find("größer als das Maximum") != std::string::npos; }),
              0);
}

TEST(PlaybackImport, TheTreeStaysEmptyUntilTheImportFillsIt) {
    auto s = loaded<MIDISequence16>(testing_support::fixturePath("sequencer/four_notes.mid"), 1);
    s->musicSequenceToSequenceNode();
    const PlaybackList list = s->importForPlayback(48000.0, 1);
    EXPECT_FALSE(list.empty());
    const auto tree = s->getSequenceNode();
    ASSERT_TRUE(tree);
    for (const auto& track : tree->tracks()) EXPECT_EQ(track->getEventCount(), 0);
    s->musicSequenceToSequenceNode();
    std::int64_t nodes = 0;
    for (const auto& track : tree->tracks()) nodes += track->getEventCount();
    EXPECT_GT(nodes, 0);
}

// A delegate is told of every node, so the reading goes through the tree.
TEST(PlaybackImport, WithADelegateEveryNodeIsReported) {
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    auto a = loaded<MIDISequence16>(testing_support::fixturePath("sequencer/four_notes.mid"), 1);
    auto b = loaded<MIDISequence16>(testing_support::fixturePath("sequencer/four_notes.mid"), 1);
    b->setDelegate(delegate);
    expectSame(throughTree(*a, 48000.0, 1), direct(*b, 48000.0, 1));
    const auto notes = std::count_if(delegate->reports.begin(), delegate->reports.end(),
                                     [](const auto& r) { return r.first == FoundOperation::foundNoteEvent; });
    EXPECT_EQ(notes, 4);
}
