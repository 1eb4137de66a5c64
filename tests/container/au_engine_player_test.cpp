/*
 * Drives AUEnginePlayer inside a temporary resource bundle with its line output captured and its
 * delegate recorded, and checks exact log lines, delegate events, loop counts, start-failure
 * reasons, MIDI output and played-audio bookkeeping. PlayerHost switches the engine to manual
 * rendering so that tests advance audio by exact frame counts. It also settles the state queue and
 * the main queue between steps, so lines and callbacks are in place before take() reads them.
 * take() returns only the lines written since its previous call, which is why tests call it just
 * to skip what they don't check. The last two tests use real time instead: a wav recording
 * backend.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "container/AUEnginePlayer.h"
#include "platform/avfoundation/AVAudioSessionTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "support/AudioFixtures.h"
#include "support/PassThroughUnit.h"
#include "support/SoxReader.h"
#include "support/TempDeliverable.h"

using testing_support::audioFixture;
using testing_support::readBytes;

namespace {

// Records each delegate callback as one string. The mutex guards events because the callbacks can
// arrive on threads other than the test's.
struct Recorder : AUEnginePlayerDelegate {
    std::vector<std::string> events;
    std::mutex mutex;
    void onPlayerStateChanged(bool playing) override { add(playing ? "state true" : "state false"); }
    void onFileSelect(const std::string& file) override { add("file " + file); }
    void onLoop(std::int64_t count) override { add("loop " + std::to_string(count)); }
    void add(std::string e) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
    }
};

// A player in a temporary bundle holding the loops `numbers` (stereo test loops; others may
// be written by the test), rendering by hand, with its output captured.
struct PlayerHost {
    testing_support::TempDeliverable bundle;
    testing_support::CapturedOutput output;
    std::shared_ptr<AUEnginePlayer> player = std::make_shared<AUEnginePlayer>();
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    // next is the loop number the player draws on each start, and tests set it to 5 or 7 to pick a
    // bad loop. taken counts the output lines take() has already handed out.
    int next = 1;
    std::size_t taken = 0;

    PlayerHost() {
        bundle.writeResource("1.m4a", readBytes(audioFixture("stereo/1.m4a")));
        player->setDelegate(recorder);
        player->setNumberSource([this] { return next; });
        // Manual rendering at 44.1 kHz stereo, with up to 4096 frames per call. render() asks for
        // at most 512 frames at a time.
        EXPECT_TRUE(player->engine().enableManualRenderingMode(AVAudioFormat::standardFormat(44100, 2), 4096));
    }
    // Settling in the destructor lets queued work finish before the host's members are torn down.
    ~PlayerHost() { settle(); }

    std::string loopPath(int n) const { return bundle.resourcesPath() + "/" + std::to_string(n) + ".m4a"; }

    // Lets the state queue and the main queue finish what they were handed.
    void settle() {
        // The queues are flushed in several rounds so that work one queue hands to the other
        // during a round still runs before settle returns.
        for (int i = 0; i < 3; ++i) {
            player->stateChangeQueue().sync([] {});
            testing_support::drainMainQueue();
        }
    }
    // Renders in blocks of at most 512 frames and settles after each one; render(1100), for
    // example, runs 512, 512, then 76 frames.
    void render(std::size_t frames) {
        // Device-sized cycles, with the queues settled between them as a device's pace allows.
        auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(44100, 2), 512);
        while (frames > 0) {
            const auto n = AUAudioFrameCount(std::min<std::size_t>(frames, 512));
            player->engine().renderOffline(n, *buffer);
            frames -= n;
            settle();
        }
    }
    std::vector<std::string> take() {
        settle();
        auto all = output.lines();
        std::vector<std::string> fresh(all.begin() + std::ptrdiff_t(std::min(taken, all.size())), all.end());
        taken = all.size();
        return fresh;
    }
};

// Builds an effect node around a pass-through unit. midiNames makes the unit report MIDI output
// names, failAllocation makes its allocation fail, and setUp sets any other field before the node
// is made. The static_cast relies on this description instantiating a PassThroughUnit.
std::shared_ptr<AVAudioUnitEffect> passThroughNode(std::vector<std::string> midiNames = {}, bool failAllocation = false,
                                                   const std::function<void(testing_support::PassThroughUnit&)>& setUp = {}) {
    testing_support::registerPassThroughComponent();
    auto unit = AudioComponentRegistry::shared().instantiate(testing_support::kPassThroughDescription);
    auto& pass = static_cast<testing_support::PassThroughUnit&>(**unit);
    pass.midiNames = std::move(midiNames);
    pass.failAllocation = failAllocation;
    if (setUp) setUp(pass);
    return std::make_shared<AVAudioUnitEffect>(*unit);
}

TEST(AUEnginePlayer, ConnectBeforeAFileThenStartLoopTwiceStopAndDisconnect) {
    PlayerHost h;
    EXPECT_TRUE(h.player->stateChangeQueue().label().ends_with(".AUEnginePlayer.stateQueue"));
    auto unit = passThroughNode({"QOV Dudurod MIDI Out"});
    // Before any file is loaded, connect logs the file-format error and then still runs the
    // completion, which comes last.
    h.player->connect(unit, [] { writeLine("completion"); });
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            "AUEnginePlayer: A new audio unit will be connected.",
                            "AUEnginePlayer: The audio unit reports MIDI output names. Assigning a handling block.",
                            "AUEnginePlayer: Audio unit was attached.",
                            "AUEnginePlayer::ERROR: There was a problem with the file processing format or the file is nil (yet).",
                            "completion",
                        }));

    const std::string path = h.loopPath(1);
    // toggle returns true when it leaves the player playing. Loading the drawn file rewires the
    // unit out of the chain and back in, around the file being scheduled.
    EXPECT_TRUE(h.player->toggle());
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            "AUEnginePlayer: Audio file at '" + path + "' was selected for loading into the player.",
                            "AUEnginePlayer: Player was (temporarily) disconnecting from the main mixer.",
                            "AUEnginePlayer: Audio unit was (temporarily) disconnecting from the player.",
                            "2",
                            "AUEnginePlayer: Audio unit re-connecting to the player.",
                            "AUEnginePlayer: Audio unit re-connectingto the main mixer.",
                            path,
                            "AUEnginePlayer: Audio session was set active.",
                            "AUEnginePlayer: Audio engine starting.",
                        }));
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive());

    const auto length = std::size_t(h.player->file()->length());
    // Two file lengths plus 100 frames cross exactly two loop ends and stop well before a third.
    h.render(2 * length + 100);
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            "AUEnginePlayer: Current audio file '" + path + "' looped: 1.",
                            "AUEnginePlayer: Current audio file '" + path + "' looped: 2.",
                        }));
    EXPECT_EQ(h.player->loopCount(), 2);

    // toggle returns false once it has stopped the player, and the session is no longer active
    // afterwards.
    EXPECT_FALSE(h.player->toggle());
    EXPECT_EQ(h.take(), (std::vector<std::string>{"AUEnginePlayer: Audio session was set active.",
                                                  "AUEnginePlayer: Audio engine stopping."}));
    EXPECT_FALSE(AVAudioSession::sharedInstance().isActive());
    h.player->stop();
    EXPECT_TRUE(h.take().empty()) << "stop while stopped says nothing";

    // disconnect goes through the same path as connecting nothing, hence the warning about a nil
    // argument.
    h.player->disconnect();
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            "AUEnginePlayer::WARNING: Function connect() with argument 'nil' causes disconnection.",
                            "AUEnginePlayer: Audio unit was disconnecting and detaching.",
                            "AUEnginePlayer: Performed audio unit disconnection.",
                            "AUEnginePlayer: The audio unit was set to 'nil'.",
                        }));
    // After disconnecting, the unit has no input and the mixer is fed straight by the player node.
    EXPECT_FALSE(h.player->engine().inputConnection(unit));
    auto feed = h.player->engine().inputConnection(h.player->engine().mainMixerNode());
    ASSERT_TRUE(feed);
    EXPECT_TRUE(std::dynamic_pointer_cast<AVAudioPlayerNode>(feed->source)) << "the player feeds the mixer directly";
    // The delegate's loop counts run one below the logged ones: loop 0 and loop 1 against the
    // logged 1 and 2.
    EXPECT_EQ(h.recorder->events, (std::vector<std::string>{"file " + path, "state true", "loop 0", "loop 1", "state false"}));
}

// Stopping halfway flushes the first run's completion, which fires after the restart. If that late
// completion queued another file or counted a loop, 3 lengths plus 10 frames would log more than
// three loops.
TEST(AUEnginePlayer, ALateCompletionAfterStopAndStartNeitherRequeuesNorCounts) {
    PlayerHost h;
    h.player->connect(passThroughNode());
    ASSERT_TRUE(h.player->toggle());
    const auto length = std::size_t(h.player->file()->length());
    h.render(length / 2);
    // The completion of the first run is flushed by the stop and lands after the next start.
    ASSERT_FALSE(h.player->toggle());
    ASSERT_TRUE(h.player->toggle());
    h.take();
    h.render(3 * length + 10);
    const std::string path = h.loopPath(1);
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            "AUEnginePlayer: Current audio file '" + path + "' looped: 1.",
                            "AUEnginePlayer: Current audio file '" + path + "' looped: 2.",
                            "AUEnginePlayer: Current audio file '" + path + "' looped: 3.",
                        }));
}

TEST(AUEnginePlayer, MissingOrUnreadableLoopsNeverReportAStart) {
    PlayerHost h;
    // 5.m4a exists but holds text, so it is found but cannot be opened. 7.m4a is never written, so
    // it is missing.
    h.bundle.writeResource("5.m4a", "just words\n");
    const std::string path5 = h.loopPath(5);
    struct Case {
        int number;
        std::vector<std::string> lines;
    };
    // An expected line beginning with ~ is a regular expression, without the ~, that must match
    // the whole logged line.
    const Case cases[] = {
        {7,
         {"AUEnginePlayer::ERROR: The audio file '7.m4a' was not found inside the resource folder for the app.",
          "AUEnginePlayer::ERROR: `file` parameter must not be nil."}},
        {5,
         {"AUEnginePlayer: Audio file at '" + path5 + "' was selected for loading into the player.",
          "~AUEnginePlayer::ERROR: Could not create AVAudioFile instance for URL '" + URL::fileURL(path5).absoluteString() +
              "'\\. error: The audio file .*5\\.m4a.* could not be opened: it is not MPEG-4 audio .*\\.",
          path5, "AUEnginePlayer::ERROR: `file` parameter must not be nil."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        h.next = c.number;
        EXPECT_FALSE(h.player->toggle());
        const auto lines = h.take();
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (c.lines[i].starts_with("~")) EXPECT_TRUE(std::regex_match(lines[i], std::regex(c.lines[i].substr(1)))) << lines[i];
            else EXPECT_EQ(lines[i], c.lines[i]);
        }
        // After a failed draw the engine stays stopped, and startFailure() names the cause: the
        // missing resource for 7, the unreadable format for 5.
        EXPECT_FALSE(h.player->engine().isRunning());
        const auto why = h.player->startFailure();
        ASSERT_TRUE(why);
        EXPECT_TRUE(why->starts_with("no loop could be loaded: ")) << *why;
        EXPECT_NE(why->find(c.number == 7 ? "the loop '7.m4a' is missing from the program's resources" : "it is not MPEG-4 audio"),
                  std::string::npos)
            << *why;
    }
    // Neither failed start reaches the delegate, not even as a file selection.
    EXPECT_TRUE(h.recorder->events.empty());
    // A good loop afterwards starts; a bad draw while a file is loaded goes on with it.
    h.next = 1;
    // A good start and stop with loop 1 leaves 1.m4a loaded. A later draw of the missing 7 then
    // plays that same file, and fileURL() is empty.
    EXPECT_TRUE(h.player->toggle());
    EXPECT_FALSE(h.player->toggle());
    EXPECT_FALSE(h.player->startFailure()) << "a start that plays leaves no reason behind";
    h.next = 7;
    EXPECT_TRUE(h.player->toggle());
    EXPECT_EQ(h.player->file()->url().path(), h.loopPath(1));
    EXPECT_FALSE(h.player->fileURL());
}

TEST(AUEnginePlayer, SessionAndEngineFailures) {
    {
        SCOPED_TRACE("the session refuses: logged, the start goes on");
        PlayerHost h;
        // Only the next audio session call fails. The error is logged, and the engine still starts
        // and plays.
        testing_support::failNextAudioSessionCalls(1, Error{"test", 1, "Boom"});
        EXPECT_TRUE(h.player->toggle());
        const auto lines = h.take();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "AUEnginePlayer::ERROR: Could not set audio session active true. system error: Boom.");
        EXPECT_EQ(lines.back(), "AUEnginePlayer: Audio engine starting.");
        h.player->stop();
    }
    {
        SCOPED_TRACE("the engine refuses: no start reported, the session deactivated");
        PlayerHost h;
        // A unit whose allocation fails makes the engine's start fail. The player then deactivates
        // the session and reports no start.
        h.player->connect(passThroughNode({}, true));
        h.take();
        EXPECT_FALSE(h.player->toggle());
        const auto lines = h.take();
        ASSERT_GE(lines.size(), 3u);
        EXPECT_TRUE(lines[lines.size() - 2].starts_with("AUEnginePlayer::ERROR: Could not start audio engine. error: "));
        EXPECT_EQ(lines.back(), "AUEnginePlayer: Audio session was set active.");
        EXPECT_FALSE(AVAudioSession::sharedInstance().isActive());
        EXPECT_EQ(h.recorder->events.size(), 1u) << "only the file selection";
        ASSERT_TRUE(h.player->startFailure());
        // The logged error ends with the startFailure() text plus a period, so the reason the user
        // sees is the engine's own.
        EXPECT_EQ(lines[lines.size() - 2], "AUEnginePlayer::ERROR: Could not start audio engine. error: " +
                                               *h.player->startFailure() + ".")
            << "the reason for the user is the engine's own";
    }
}

// Calls the MIDI output block the player installed on the unit. The log holds at most three data
// bytes and warns whenever the given length is not 3, so 2 bytes are shown in full, six SysEx
// bytes are cut to three, and a length of -4 shows none.
TEST(AUEnginePlayer, MidiOutputLinesCopyTheBytesOnTheCallingThread) {
    PlayerHost h;
    auto node = passThroughNode({"QOV Dudurod MIDI Out"});
    h.player->connect(node);
    h.take();
    auto block = node->auAudioUnit()->MIDIOutputEventBlock();
    ASSERT_TRUE(block);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::int64_t length;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{0x90, 0x3C, 0x64}, 3, {"AUEnginePlayer: MIDI event from audio unit at: 512, data: 144, 60, 100"}},
        {{0xC0, 0x05}, 2,
         {"AUEnginePlayer::WARNING: The MIDI data length is not as expected.",
          "AUEnginePlayer: MIDI event from audio unit at: 512, data: 192, 5"}},
        {{0xF0, 1, 2, 3, 4, 0xF7}, 6,
         {"AUEnginePlayer::WARNING: The MIDI data length is not as expected.",
          "AUEnginePlayer: MIDI event from audio unit at: 512, data: 240, 1, 2"}},
        {{}, -4,
         {"AUEnginePlayer::WARNING: The MIDI data length is not as expected.",
          "AUEnginePlayer: MIDI event from audio unit at: 512, data: "}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> bytes = c.bytes;
        // The arguments are a sample time of 512, cable 0, the claimed length and the bytes, or
        // nullptr when there are none. The block returns 0 in every case.
        EXPECT_EQ((*block)(512, 0, c.length, bytes.empty() ? nullptr : bytes.data()), 0);
        // The bytes are overwritten before take() settles the queues, so the expected line can
        // only appear if the bytes were copied during the call.
        std::fill(bytes.begin(), bytes.end(), 0xEE);  // gone once the call returned
        EXPECT_EQ(h.take(), c.lines);
    }
}

}  // namespace

namespace {

// How long the player has played and whether, and from when, the effect was in the signal
// path: wired before Play, never, or arriving while the loop plays (later takes add on).
TEST(AUEnginePlayer, PlayedAudioTellsHowLongAndFromWhenTheEffectPlayed) {
    constexpr std::size_t kHalf = 22050;  // half a second at the host's 44.1 kHz
    {
        SCOPED_TRACE("wired before Play");
        PlayerHost h;
        h.player->connect(passThroughNode());
        // Nothing has been counted before the first Play.
        EXPECT_EQ(h.player->playedAudio().seconds, 0.0);
        ASSERT_TRUE(h.player->toggle());
        h.render(2 * kHalf);
        ASSERT_FALSE(h.player->toggle());
        const auto played = h.player->playedAudio();
        // Two half-second renders add up to 1.0 s, and an effect wired before Play counts from 0.
        EXPECT_DOUBLE_EQ(played.seconds, 1.0);
        ASSERT_TRUE(played.effectFrom);
        EXPECT_EQ(*played.effectFrom, 0.0);
    }
    {
        SCOPED_TRACE("never");
        PlayerHost h;
        ASSERT_TRUE(h.player->toggle());
        h.render(kHalf);
        EXPECT_DOUBLE_EQ(h.player->playedAudio().seconds, 0.5) << "counted while playing";
        ASSERT_FALSE(h.player->toggle());
        EXPECT_FALSE(h.player->playedAudio().effectFrom);
        h.player->connect(passThroughNode());
        // Connecting after the loop stopped sets no effect start, since nothing has played through
        // the effect.
        EXPECT_FALSE(h.player->playedAudio().effectFrom) << "wired after the loop stopped: nothing was played through it";
    }
    {
        SCOPED_TRACE("arriving while playing");
        PlayerHost h;
        ASSERT_TRUE(h.player->toggle());
        h.render(kHalf);
        // The effect arrives after 0.5 s of dry play. Over three half-second takes the total is
        // 1.5 s, and effectFrom stays at 0.5, its first arrival, through the later take.
        h.player->connect(passThroughNode());
        h.render(kHalf);
        ASSERT_FALSE(h.player->toggle());
        ASSERT_TRUE(h.player->toggle());
        h.render(kHalf);
        ASSERT_FALSE(h.player->toggle());
        const auto played = h.player->playedAudio();
        EXPECT_DOUBLE_EQ(played.seconds, 1.5);
        ASSERT_TRUE(played.effectFrom);
        EXPECT_DOUBLE_EQ(*played.effectFrom, 0.5);
    }
}

// The effect arrives while the loop plays into a recording: the loop goes on without a gap of
// silence (the effect is allocated while the dry loop plays on, the player is not paused for
// the rewiring), and the switch from dry to wet is a short fade, not a step. The effect here
// adds 0.5 to every sample, so a switch without the fade would jump by 0.5 at once.
TEST(AUEnginePlayer, AnEffectArrivingWhilePlayingComesInWithoutAGapOrAStep) {
    testing_support::TempDeliverable bundle;
    bundle.writeResource("1.m4a", readBytes(audioFixture("stereo/1.m4a")));
    testing_support::CapturedOutput output;
    const std::string wav = bundle.root() / "take.wav";
    auto player = std::make_shared<AUEnginePlayer>();
    player->setNumberSource([] { return 1; });
    // A wav backend renders in real time into take.wav, so the timings below are wall-clock
    // sleeps.
    ASSERT_TRUE(player->engine().setOutputBackend("wav:" + wav));
    ASSERT_TRUE(player->toggle());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    player->connect(passThroughNode({}, false, [](testing_support::PassThroughUnit& unit) {
        unit.offset = 0.5f;
        // The 60 ms allocation spans a few render cycles during which the dry loop must keep
        // playing.
        unit.allocationTime = std::chrono::milliseconds(60);  // a few render cycles
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_FALSE(player->toggle());
    const auto played = player->playedAudio();
    ASSERT_TRUE(played.effectFrom);
    // Dropping the last reference to the player finishes the wav file before it is read back.
    player.reset();  // the recording is complete

    const auto audio = testing_support::soxRead(wav, bundle.root() / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    ASSERT_EQ(audio.channels, 2u);
    // effectFrom in seconds becomes a frame index. At 0.42 s and 44100 Hz, for example, switchAt
    // is 18522.
    const auto switchAt = std::size_t(*played.effectFrom * audio.rate);
    // At least 0.3 s of audio must sit on each side of the switch so that the measuring windows
    // below fit.
    ASSERT_GT(switchAt, std::size_t(0.3 * audio.rate));
    ASSERT_LT(switchAt + std::size_t(0.3 * audio.rate), audio.frames());
    std::size_t silent = 0, longestSilence = 0;
    float ownStep = 0.0f, largestStep = 0.0f;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        // silent counts consecutive frames in which both channels are exactly zero, and is reset
        // by any frame that is not.
        silent = audio.at(i, 0) == 0.0f && audio.at(i, 1) == 0.0f ? silent + 1 : 0;
        longestSilence = std::max(longestSilence, silent);
        if (i == 0) continue;
        for (std::uint32_t c = 0; c < 2; ++c) {
            const float step = std::abs(audio.at(i, c) - audio.at(i - 1, c));
            largestStep = std::max(largestStep, step);
            // ownStep is the largest sample step in the dry part ending 50 ms before the switch,
            // taken as the loop's own roughness.
            if (i + std::size_t(0.05 * audio.rate) < switchAt) ownStep = std::max(ownStep, step);
        }
    }
    EXPECT_LE(longestSilence, 2u) << "frames of silence in a row";
    // With a fade, no step anywhere, the switch included, may exceed the loop's own largest step
    // by 0.1 or more, which a 0.5 jump would.
    EXPECT_LT(largestStep, ownStep + 0.1f) << "the loop's own largest step is " << ownStep;
    // The effect did come in: the second half sits 0.5 above the first.
    double before = 0.0, after = 0.0;
    const std::size_t span = std::size_t(0.25 * audio.rate);
    for (std::size_t i = 0; i < span; ++i) {
        // The before window ends 1001 frames ahead of the switch and the after window is the last
        // span frames, so their mean difference shows the 0.5 offset within 0.02.
        before += audio.at(switchAt - span - 1000 + i, 0);
        after += audio.at(audio.frames() - span + i, 0);
    }
    EXPECT_NEAR((after - before) / double(span), 0.5, 0.02);
}

}  // namespace
