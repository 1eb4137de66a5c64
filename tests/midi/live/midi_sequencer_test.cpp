// The sequencer wrapper on the platform player stand-in: plain and parsed loads (from a URL
// and from bytes), lengths against python3-mido, patch tables, routing to one unit or by
// channel, delivery into the units' MIDI input, the transport on a manual clock, refused
// loads and starts, and the default file in the bundle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/live/MIDISequencer.h"
#include "platform/audiotoolbox/AVAudioFormat.h"
#include "platform/avfoundation/AVAudioSequencerTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/TempFolder.h"
#include "support/BuiltBundles.h"

using testing_support::commandOutput;
using testing_support::haveMido;

namespace {

// Every fixture these tests read lives in this one folder: tempo_changes.mid, programs.mid,
// triad.mid and the mido script.
std::string fixtures() { return testing_support::fixturePath("phrases"); }

// The name is joined to the folder with a slash, so pass a bare file name with no leading slash.
URL fixtureURL(const std::string& name) { return URL::fileURL(fixtures() + "/" + name); }

// An instrument stand-in: a unit whose MIDI input logs what arrives.
struct Instrument {
    // The log is held by a shared pointer that the block captures by value, so the block keeps a
    // live log even when the Instrument object is copied or moved inside a vector.
    std::shared_ptr<std::vector<std::vector<std::uint8_t>>> received =
        std::make_shared<std::vector<std::vector<std::uint8_t>>>();
    // The wrapped unit that tests hand to connect or setTrackPorts and compare with a track's
    // destinationAudioUnit().
    std::shared_ptr<AVAudioUnit> node;

    Instrument() {
        // Receives any error the unit's constructor reports; the constructor is given it by
        // reference.
        std::optional<Error> error;
        auto unit = std::make_shared<AUAudioUnit>(AudioComponentDescription{0x61756d75, 0x74657374, 0x716f7620, 0, 0},
                                                  0, error);
        // Each scheduled MIDI event is copied as `length` bytes from `bytes`, so one entry is one
        // whole message, e.g. {0x90, 60, 100}; the time and cable arguments are ignored.
        unit->setScheduleMIDIEventBlock(std::make_shared<const AUScheduleMIDIEventBlock>(
            [log = received](AUEventSampleTime, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
                log->emplace_back(bytes, bytes + length);
            }));
        // Wrapping the unit as an effect node gives it the AVAudioUnit type that the routing calls
        // take.
        node = std::make_shared<AVAudioUnitEffect>(unit);
    }
};

// A running engine (manual rendering: no device, no audio thread), a wrapper connected to it
// and a manual clock on its player.
struct Rig {
    // A fresh engine per Rig, so no test sees another's connections or transport state.
    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    // The wrapper under test; every Rig connects it to its own engine in the constructor.
    std::shared_ptr<MIDISequencer> wrapper = std::make_shared<MIDISequencer>();
    // Sequencer time moves only when a test calls clock.advance(seconds), so positions can be
    // compared exactly.
    testing_support::ManualSequencerClock clock;

    // Pass false to leave the engine stopped, as the refused-start test needs.
    explicit Rig(bool running = true) {
        testing_support::drainMainQueue();  // lines an earlier test left queued
        // Manual rendering must be enabled before start: 48 kHz stereo with 512-frame blocks, and
        // no output device is opened.
        EXPECT_TRUE(engine->enableManualRenderingMode(AVAudioFormat::standardFormat(48000.0, 2), 512).has_value());
        if (running) {
            // Each transport test below needs a running engine; start() refuses otherwise and logs
            // the engine error.
            EXPECT_TRUE(engine->start().has_value());
        }
        // The clock is set on the player that getSequencer returns after connect, so connect has
        // to come first.
        wrapper->connect(engine);
        wrapper->getSequencer()->setClock(clock.function());
    }
    // Teardown drains queued log lines so they cannot land in the next test's capture, and clears
    // any forced load or start failure that was not used up, so it cannot fail a later test.
    ~Rig() {
        testing_support::drainMainQueue();
        testing_support::clearSequencerFailures();
        engine->stop();
    }
};

// Every line logged so far, the main queue drained first.
std::vector<std::string> logged(testing_support::CapturedOutput& out) {
    // The wrapper's lines may still wait on the main queue, so the queue is drained before
    // reading. The capture is then cleared, so each call returns only lines since the last call;
    // tests call it bare to discard load chatter.
    testing_support::drainMainQueue();
    auto lines = out.lines();
    out.clear();
    return lines;
}

}  // namespace

// tempo_changes.mid is 10 beats: beats 0–4 at 120 bpm take 2 s, 4–8 at 60 take 4 s, 8–10 at 240
// take 0.5 s, for 6.5 s in all.
TEST(MIDISequencerTest, LoadsFromAURLAndThroughTheModelAsBytes) {
    Rig rig;
    testing_support::CapturedOutput out;
    const URL url = fixtureURL("tempo_changes.mid");
    rig.wrapper->loadMIDIFile(url);
    EXPECT_EQ(logged(out), std::vector<std::string>{
                               "MIDISequencer::loadMIDIFile() : The following file was loaded into the sequencer: " +
                               url.absoluteString()});
    ASSERT_TRUE(rig.wrapper->getCurrentMIDIFile().has_value());
    EXPECT_EQ(rig.wrapper->getCurrentMIDIFile()->path(), url.path());
    // A plain load gives the player the file's three tracks directly.
    ASSERT_EQ(rig.wrapper->getSequencer()->tracks().size(), 3u);

    rig.wrapper->loadMIDIFileAndParse(url);
    EXPECT_EQ(logged(out),
              std::vector<std::string>{"MIDISequencer::loadMIDIFileAndParse() : The external sequencer was loaded with data."});
    // A parsed load builds the model in `sequences` and feeds its bytes to the player instead of
    // the URL.
    ASSERT_NE(rig.wrapper->sequences, nullptr);
    // The model's bytes give the same tracks, in the same order, as the file itself.
    const auto tracks = rig.wrapper->getSequencer()->tracks();
    ASSERT_EQ(tracks.size(), 3u);
    // Each track opens with a note-on, on channels 0, 1 and 4 in turn.
    const std::vector<std::uint8_t> firstStatus = {0x90, 0x91, 0x94};
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        ASSERT_FALSE(tracks[i]->messages().empty());
        EXPECT_EQ(tracks[i]->messages().front().bytes.front(), firstStatus[i]) << i;
    }
    EXPECT_DOUBLE_EQ(rig.wrapper->getBeats(), 10.0);
    // getLength is in seconds and follows the tempo map, unlike getBeats.
    EXPECT_NEAR(rig.wrapper->getLength(), 6.5, 1e-9);
}

TEST(MIDISequencerTest, TrackLengthsInSecondsMatchMidoWithinAMillisecond) {
    Rig rig;
    testing_support::CapturedOutput quiet;
    const std::string file = fixtures() + "/tempo_changes.mid";
    // mido's answers for this file (tests/fixtures/phrases/mido_track_seconds.py), and afresh
    // when python3-mido is at hand.
    std::vector<double> expected = {6.5, 2.0, 6.5};
    // The built-in answers are used only when mido is missing; otherwise the script's
    // whitespace-separated numbers replace them.
    if (haveMido()) {
        auto text = commandOutput("/usr/bin/python3 '" + fixtures() + "/mido_track_seconds.py' '" + file + "'");
        ASSERT_TRUE(text.has_value());
        std::istringstream in(*text);
        // The stream is read to its end, so the count of tracks comes from the script's output as
        // well.
        expected.assign(std::istream_iterator<double>(in), {});
    }
    auto sequencer = rig.wrapper->getSequencer();
    std::ifstream bytesIn(file, std::ios::binary);
    // Raw file bytes for the loadFromData path, read in binary so no byte is translated.
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(bytesIn), {});
    // The same expectations are checked after a load from bytes and after a load from the URL.
    for (const bool fromBytes : {false, true}) {
        Error error;
        // On failure `error` is filled, and its description is printed with the assertion.
        ASSERT_TRUE(fromBytes ? sequencer->loadFromData(bytes, 1, &error) : sequencer->loadFromURL(URL::fileURL(file), 1, &error))
            << error.localizedDescription;
        const auto tracks = sequencer->tracks();
        ASSERT_EQ(tracks.size(), expected.size());
        // Tolerance is one millisecond per track.
        for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_NEAR(tracks[i]->lengthInSeconds(), expected[i], 0.001) << i;
    }
    // The position follows the tempo map too: beat 6 is 2 s at 120 plus 2 s at 60.
    sequencer->setCurrentPositionInBeats(6.0);
    // Beat 6: 4 beats at 120 (2 s) plus 2 beats at 60 (2 s) gives 4 s.
    EXPECT_NEAR(sequencer->currentPositionInSeconds(), 4.0, 1e-9);
}

TEST(MIDISequencerTest, PatchTablesComeFromProgramChangesOfAParsedLoad) {
    Rig rig;
    testing_support::CapturedOutput quiet;
    rig.wrapper->loadMIDIFileAndParse(fixtureURL("programs.mid"));
    // One entry per MIDI channel, 16 in all; programs.mid sets program 5 on channels 0 and 1 and
    // nothing else.
    std::vector<std::uint8_t> patches(16, 0);
    patches[0] = 5;
    patches[1] = 5;
    EXPECT_EQ(rig.wrapper->getPatches(), patches);
    // The melodic list holds 0 plus every program the file sets.
    EXPECT_EQ(rig.wrapper->getMelodicPatches(), (std::vector<std::uint8_t>{0, 5}));
    EXPECT_EQ(rig.wrapper->getRhythmicPatches(), std::vector<std::uint8_t>{0});
    // Channels outside 0–15 answer 0 rather than failing.
    for (std::int64_t channel : {-1, 16, 1000}) EXPECT_EQ(rig.wrapper->getPatch(channel), 0) << channel;
    EXPECT_EQ(rig.wrapper->getPatch(1), 5);

    // A plain load does not read program changes, so every table falls back to all zeros and {0}.
    rig.wrapper->loadMIDIFile(fixtureURL("programs.mid"));
    EXPECT_EQ(rig.wrapper->getPatches(), std::vector<std::uint8_t>(16, 0));
    EXPECT_EQ(rig.wrapper->getMelodicPatches(), std::vector<std::uint8_t>{0});
    EXPECT_EQ(rig.wrapper->getRhythmicPatches(), std::vector<std::uint8_t>{0});
}

TEST(MIDISequencerTest, RoutingByChannelStopsAtTheFirstChannelWithoutAUnit) {
    struct Case {
        std::size_t units;
        std::vector<int> destinations;  // unit index per track, -1 for none
        std::size_t errors;
    };
    // tempo_changes.mid: track 0 carries channel 0, track 1 channel 1, track 2 channel 4.
    const std::vector<Case> cases = {{4, {0, 1, -1}, 1}, {5, {0, 1, 4}, 0}};
    for (const auto& c : cases) {
        Rig rig;
        testing_support::CapturedOutput out;
        rig.wrapper->loadMIDIFileAndParse(fixtureURL("tempo_changes.mid"));
        // Discards the load's lines so only setTrackPorts output is counted.
        logged(out);
        std::vector<Instrument> instruments(c.units);
        std::vector<std::shared_ptr<AVAudioUnit>> units;
        for (const auto& i : instruments) units.push_back(i.node);
        rig.wrapper->setTrackPorts(units);
        const auto tracks = rig.wrapper->getSequencer()->tracks();
        for (std::size_t t = 0; t < tracks.size(); ++t) {
            const auto destination = tracks[t]->destinationAudioUnit();
            if (c.destinations[t] < 0) {
                EXPECT_EQ(destination, nullptr) << c.units << " units, track " << t;
            } else {
                EXPECT_EQ(destination, units[static_cast<std::size_t>(c.destinations[t])]) << c.units << " units, track " << t;
            }
        }
        // The tempo track always goes to the first unit, whatever the count.
        EXPECT_EQ(rig.wrapper->getSequencer()->tempoTrack()->destinationAudioUnit(), units[0]);
        const auto lines = logged(out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "MIDISequencer::setTrackPorts() : ERROR: The unit count is smaller than the channel number."),
                  static_cast<long>(c.errors));
        // setTrackPorts logs the file length before any error line.
        EXPECT_EQ(lines.front(), "lengthInSeconds: 6.5, lengthInBeats: 10.0");
    }
}

TEST(MIDISequencerTest, RoutedTracksPlayIntoTheUnitsMIDIInput) {
    Rig rig;
    testing_support::CapturedOutput quiet;
    rig.wrapper->loadMIDIFileAndParse(fixtureURL("tempo_changes.mid"));
    std::vector<Instrument> instruments(5);
    std::vector<std::shared_ptr<AVAudioUnit>> units;
    for (const auto& i : instruments) units.push_back(i.node);
    rig.wrapper->setTrackPorts(units);
    // start() plays from beat 0 on the manual clock.
    ASSERT_TRUE(rig.wrapper->start());
    // One second at 120 bpm is 2 beats, which holds instrument 0's first note and its note-off.
    rig.clock.advance(1.0);  // two beats at 120
    // Events reach the units only when pump() runs, up to the clock's current time.
    rig.wrapper->getSequencer()->pump();
    using Bytes = std::vector<std::vector<std::uint8_t>>;
    EXPECT_EQ(*instruments[0].received, (Bytes{{0x90, 60, 100}, {0x80, 60, 0}}));
    EXPECT_TRUE(instruments[1].received->empty()) << "its note starts at beat 2";
    // Eight seconds in total is past the 6.5 s end, so every remaining note is delivered.
    rig.clock.advance(7.0);  // to the end: beat 4 at 2 s, beat 8 at 6 s, beat 10 at 6.5 s
    rig.wrapper->getSequencer()->pump();
    EXPECT_EQ(*instruments[0].received, (Bytes{{0x90, 60, 100}, {0x80, 60, 0}, {0x90, 62, 100}, {0x80, 62, 0}}));
    EXPECT_EQ(*instruments[1].received, (Bytes{{0x91, 64, 100}, {0x81, 64, 0}}));
    EXPECT_EQ(*instruments[4].received, (Bytes{{0x94, 67, 100}, {0x84, 67, 0}}));
    // No track uses channel 2, so units[2] receives nothing even though it is routed.
    EXPECT_TRUE(instruments[2].received->empty());
}

TEST(MIDISequencerTest, SingleUnitTakesEveryTrackAndThePlayerIsPrepared) {
    Rig rig;
    testing_support::CapturedOutput out;
    Instrument synth;
    // With a single connected unit, a plain load sends every track to it, with no parse and no
    // channel check.
    rig.wrapper->connect(synth.node);
    rig.wrapper->loadMIDIFile(fixtureURL("tempo_changes.mid"));
    for (const auto& track : rig.wrapper->getSequencer()->tracks()) EXPECT_EQ(track->destinationAudioUnit(), synth.node);
    // The plain load prepares the player once.
    EXPECT_EQ(rig.wrapper->getSequencer()->prepareCount(), 1u);
    // Once for each of the three tracks: equal lines in a row print once, with their count.
    const auto lines = logged(out);
    const auto length = std::find(lines.begin(), lines.end(), "lengthInSeconds: 6.5, lengthInBeats: 10.0");
    ASSERT_NE(length, lines.end());
    ASSERT_NE(std::next(length), lines.end());
    // The length line is printed per track, but a repeat of the previous line is folded into one
    // count line.
    EXPECT_EQ(*std::next(length), "(the line above repeated 2 more times)");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), *length), 1);
}

TEST(MIDISequencerTest, TransportOnAManualClock) {
    Rig rig;
    testing_support::CapturedOutput out;
    rig.wrapper->loadMIDIFile(fixtureURL("tempo_changes.mid"));
    logged(out);

    // Nothing plays: stop refuses and leaves the position; pause saves it as the mark.
    rig.wrapper->setPosition(3.0f);
    EXPECT_FALSE(rig.wrapper->stop());
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 3.0);
    EXPECT_TRUE(rig.wrapper->pause());
    EXPECT_EQ(logged(out), std::vector<std::string>{"The sequencer was paused."});

    // Start plays from 0; a start while playing stops first.
    ASSERT_TRUE(rig.wrapper->start());
    // 0.5 s at 120 bpm is 1 beat.
    rig.clock.advance(0.5);
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 1.0);
    // A second start logs a stop and then playing again, and rewinds to beat 0.
    ASSERT_TRUE(rig.wrapper->start());
    EXPECT_EQ(logged(out), (std::vector<std::string>{"The sequencer is playing.", "The sequencer was stopped.",
                                                     "The sequencer is playing."}));
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 0.0);

    // Pause at 12, play resumes there; after a stop, play resumes at the same mark.
    rig.wrapper->setPosition(12.0f);
    EXPECT_TRUE(rig.wrapper->pause());
    EXPECT_FALSE(rig.wrapper->isPlaying());
    EXPECT_TRUE(rig.wrapper->play());
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 12.0);
    EXPECT_TRUE(rig.wrapper->stop());
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 0.0);
    EXPECT_TRUE(rig.wrapper->play());
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 12.0);
    EXPECT_EQ(logged(out), (std::vector<std::string>{"The sequencer was paused.", "The sequencer is playing / continuing.",
                                                     "The sequencer was stopped.",
                                                     "The sequencer is playing / continuing."}));

    // The rate scales the clock: at 240 bpm (past beat 8), one second at rate 0.5 is 2 beats.
    rig.wrapper->setTempo(0.5f);
    rig.clock.advance(1.0);
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 14.0);
    EXPECT_NEAR(rig.wrapper->getTime(), 6.5 + 4 * 0.25, 1e-9);
}

TEST(MIDISequencerTest, EndIsReportedOncePastTheLoadedLengthPlusFourSeconds) {
    Rig rig;
    testing_support::CapturedOutput out;
    // Before any load the lengths are unknown.
    EXPECT_DOUBLE_EQ(rig.wrapper->getLength(), 1.0);
    EXPECT_DOUBLE_EQ(rig.wrapper->getBeats(), 1.0);
    // Loaded without a unit, the lengths are those of the file (6.5 s): 8 s is not the end.
    rig.wrapper->loadMIDIFile(fixtureURL("tempo_changes.mid"));
    logged(out);
    ASSERT_TRUE(rig.wrapper->start());
    // 16 beats is 6.5 s for beats 0–10 plus 6 beats at 0.25 s, so 8 s.
    rig.wrapper->setPosition(16.0f);  // 6.5 s + 6 beats at 240 = 8 s
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 16.0);
    // 10.6 s passes 6.5 s + 4 s = 10.5 s, so the end is reported. The player stops, rewinds to 0
    // and logs both a stopped and a finished line.
    rig.clock.advance(2.6);  // 10.6 s
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 0.0);
    EXPECT_FALSE(rig.wrapper->isPlaying());
    EXPECT_EQ(logged(out), (std::vector<std::string>{"The sequencer is playing.", "The sequencer was stopped.",
                                                     "The sequencer has been finished."}));
}

TEST(MIDISequencerTest, StartIsRefusedWhileTheEngineIsStoppedOrTheStartFails) {
    {
        // The engine is never started here, so start() must refuse and log why.
        Rig rig(false);
        testing_support::CapturedOutput out;
        rig.wrapper->loadMIDIFile(fixtureURL("tempo_changes.mid"));
        logged(out);
        EXPECT_FALSE(rig.wrapper->start());
        EXPECT_FALSE(rig.wrapper->isPlaying());
        EXPECT_EQ(logged(out),
                  std::vector<std::string>{"Error: The sequencer could not be started: The audio engine is not running."});
    }
    Rig rig;
    testing_support::CapturedOutput out;
    rig.wrapper->loadMIDIFile(fixtureURL("tempo_changes.mid"));
    rig.wrapper->setPosition(5.0f);
    rig.wrapper->pause();
    logged(out);
    // The next player start fails on purpose; the Rig's destructor clears this if it goes unused.
    testing_support::failNextSequencerStarts();
    EXPECT_FALSE(rig.wrapper->play());
    // The mark was 5 after the pause, but a failed play leaves the position at 0.
    EXPECT_DOUBLE_EQ(rig.wrapper->getPosition(), 0.0) << "a failed play rewinds";
    EXPECT_EQ(logged(out), std::vector<std::string>{
                               "Error: The sequencer could not be started. Status: The sequencer could not start (forced failure)."});
}

TEST(MIDISequencerTest, FailedLoadsKeepThePreviousFile) {
    testing_support::TempFolder dir;
    // The file begins with a header tag but holds no valid header, so parsing fails.
    dir.write("garbage.mid", "MThd but not really");
    struct Case {
        const char* what;
        bool parsed;
        std::string file;
        bool forceFailure;
        std::string line;
    };
    // The two forced cases use triad.mid, which would otherwise load, to reach the player's own
    // refusal. The plain refusal logs the same line as a missing file, while the parsed refusal
    // logs the player's status.
    const std::vector<Case> cases = {
        {"plain, missing", false, dir.path() + "/missing.mid", false,
         "MIDISequencer::loadMIDIFile() : ERROR: The MIDI file could not be loaded: "},
        {"plain, refused by the player", false, fixtures() + "/triad.mid", true,
         "MIDISequencer::loadMIDIFile() : ERROR: The MIDI file could not be loaded: "},
        {"parsed, unreadable", true, dir.path() + "/garbage.mid", false,
         "MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be loaded: "},
        {"parsed, bytes refused by the player", true, fixtures() + "/triad.mid", true,
         "MIDISequencer::loadMIDIFileAndParse() : ERROR: The external sequencer could not load Data. Status: "},
    };
    for (const auto& c : cases) {
        Rig rig;
        testing_support::CapturedOutput out;
        // A good parsed load first, so there is a model, tracks, patches and a length to keep.
        rig.wrapper->loadMIDIFileAndParse(fixtureURL("programs.mid"));
        logged(out);
        // The model pointer is compared, not its contents, so a failed load must not replace the
        // object at all.
        const auto model = rig.wrapper->sequences;
        const auto tracks = rig.wrapper->getSequencer()->tracks();
        const double length = rig.wrapper->getLength();
        if (c.forceFailure) testing_support::failNextSequencerLoads();
        if (c.parsed) {
            rig.wrapper->loadMIDIFileAndParse(URL::fileURL(c.file));
        } else {
            rig.wrapper->loadMIDIFile(URL::fileURL(c.file));
        }
        const auto lines = logged(out);
        ASSERT_FALSE(lines.empty()) << c.what;
        EXPECT_TRUE(lines.back().starts_with(c.line)) << c.what << ": " << lines.back();
        // The current file stays programs.mid after every failure.
        EXPECT_EQ(rig.wrapper->getCurrentMIDIFile()->path(), fixtures() + "/programs.mid") << c.what;
        EXPECT_EQ(rig.wrapper->sequences, model) << c.what;
        EXPECT_EQ(rig.wrapper->getSequencer()->tracks(), tracks) << c.what;
        EXPECT_DOUBLE_EQ(rig.wrapper->getLength(), length) << c.what;
        EXPECT_EQ(rig.wrapper->getMelodicPatches(), (std::vector<std::uint8_t>{0, 5})) << c.what;
    }
}

TEST(MIDISequencerTest, WithoutAnEngineEverythingAnswersQuietly) {
    // No connect, so there is no engine and no player.
    auto wrapper = std::make_shared<MIDISequencer>();
    testing_support::CapturedOutput out;
    // The plain load fails silently and records no current file.
    wrapper->loadMIDIFile(fixtureURL("programs.mid"));
    wrapper->loadMIDIFileAndParse(fixtureURL("programs.mid"));
    wrapper->setTrackPorts({});
    EXPECT_FALSE(wrapper->start());
    EXPECT_FALSE(wrapper->play());
    EXPECT_FALSE(wrapper->pause());
    EXPECT_FALSE(wrapper->stop());
    EXPECT_FALSE(wrapper->isPlaying());
    EXPECT_DOUBLE_EQ(wrapper->getPosition(), 0.0);
    EXPECT_DOUBLE_EQ(wrapper->getTime(), 0.0);
    EXPECT_TRUE(wrapper->getInfo().empty());
    wrapper->setTempo(2.0f);
    wrapper->setPosition(3.0f);
    // Only two calls log without an engine: the parsed load and setTrackPorts with an empty list.
    EXPECT_EQ(logged(out), (std::vector<std::string>{"MIDISequencer::loadMIDIFileAndParse() : ERROR: sequencer is nil",
                                                     "MIDISequencer::setTrackPorts() : ERROR: The unit list is empty."}));
    EXPECT_FALSE(wrapper->getCurrentMIDIFile().has_value());
}

TEST(MIDISequencerTest, RoutingNeedsAParsedLoadAndOneUnit) {
    Rig rig;
    testing_support::CapturedOutput out;
    Instrument synth;
    rig.wrapper->loadMIDIFile(fixtureURL("programs.mid"));
    logged(out);
    // One unit still needs a parsed load, so this call logs the parsing error.
    rig.wrapper->setTrackPorts({synth.node});
    // An empty list logs the empty-list error, even after a plain load.
    rig.wrapper->setTrackPorts({});
    EXPECT_EQ(logged(out), (std::vector<std::string>{"MIDISequencer::setTrackPorts() : ERROR: No MIDI file was loaded with parsing.",
                                                     "MIDISequencer::setTrackPorts() : ERROR: The unit list is empty."}));
}

TEST(MIDISequencerTest, TheFirstEngineKeepsThePlayer) {
    auto first = std::make_shared<AVAudioEngine>();
    auto second = std::make_shared<AVAudioEngine>();
    auto wrapper = std::make_shared<MIDISequencer>();
    wrapper->connect(first);
    const auto player = wrapper->getSequencer();
    ASSERT_NE(player, nullptr);
    // The player made for the first engine is kept; a later engine or a null engine leaves it in
    // place.
    wrapper->connect(second);
    EXPECT_EQ(wrapper->getSequencer(), player);
    wrapper->connect(std::shared_ptr<AVAudioEngine>());
    EXPECT_EQ(wrapper->getSequencer(), player);
}

TEST(MIDISequencerTest, CheckStatusPrintsCodeDescriptionAndName) {
    auto wrapper = std::make_shared<MIDISequencer>();
    struct Case {
        OSStatus status;
        const char* name;
    };
    // Each status is printed as three lines: the code, a line that contains the code, and the name
    // paired with it here. An unlisted code such as -1 gets "unknown error".
    for (const Case c : {Case{-10846, "kAudioToolboxErr_InvalidSequenceType"}, Case{-10859, "kAudioToolboxErr_TrackIndexError"},
                         Case{-10852, "kAudioToolboxErr_InvalidPlayerState"},
                         Case{-10863, "kAudioToolboxErr_CannotDoInCurrentContext"}, Case{-1, "unknown error"}}) {
        testing_support::CapturedOutput out;
        // Each iteration gets its own capture, so lines() holds just these three lines.
        wrapper->checkStatus(c.status);
        const auto lines = out.lines();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Error: " + std::to_string(c.status));
        EXPECT_NE(lines[1].find(std::to_string(c.status)), std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], c.name);
    }
}

TEST(MIDISequencerTest, DefaultFileIsTest1InTheExtensionsResources) {
    const std::string appex = testing_support::builtExtensionBundle();
    // The default file is picked when the wrapper is built, so the main bundle is set only around
    // the constructor and reset to "" so later tests do not see it.
    Bundle::setMainBundlePath(appex);
    auto wrapper = std::make_shared<MIDISequencer>();
    Bundle::setMainBundlePath("");
    ASSERT_TRUE(wrapper->defaultMIDIFile.has_value());
    EXPECT_EQ(wrapper->defaultMIDIFile->path(), appex + "/Resources/test1.mid");
    EXPECT_TRUE(std::filesystem::is_regular_file(wrapper->defaultMIDIFile->path()));

    Rig rig;
    testing_support::CapturedOutput out;
    // The bundled default file must survive a parsed load.
    rig.wrapper->loadMIDIFileAndParse(*wrapper->defaultMIDIFile);
    EXPECT_EQ(logged(out),
              std::vector<std::string>{"MIDISequencer::loadMIDIFileAndParse() : The external sequencer was loaded with data."});
    EXPECT_FALSE(rig.wrapper->getSequencer()->tracks().empty());

    testing_support::TempFolder bare;
    // A bundle without Resources/test1.mid leaves no default file.
    Bundle::setMainBundlePath(bare.path());
    auto without = std::make_shared<MIDISequencer>();
    Bundle::setMainBundlePath("");
    EXPECT_FALSE(without->defaultMIDIFile.has_value());
}
