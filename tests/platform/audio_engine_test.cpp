/*
 * Exercises the audio engine's graph of player nodes, a pass-through effect unit and the main
 * mixer. In manual rendering, the output is compared sample by sample with the decoded fixture
 * files. Graph sets up manual rendering with one attached player, and renderOffline pulls the
 * output block by block. Each test connects the graph, starts the engine, schedules files, calls
 * play and then renders. The rest covers refused connections, player pause and stop, the real-time
 * null and WAV sinks, capping WAV sizes at 32 bits, and a start whose thread cannot be created.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <thread>

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPlayerNode.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/avfoundation/WavFloatHeader.h"
#include "support/AudioFixtures.h"
#include "support/PassThroughUnit.h"
#include "support/TempFolder.h"
#include "support/UnprivilegedChild.h"
#include "platform/dispatch/LineSinkTesting.h"

using testing_support::audioFixture;

namespace {

// Returns nullptr after recording the decoder's reason when the fixture cannot be opened, so
// callers check the result with ASSERT_TRUE before using it.
std::shared_ptr<AVAudioFile> open(const std::string& fixture) {
    auto file = AVAudioFile::openForReading(URL::fileURL(audioFixture(fixture)));
    EXPECT_TRUE(file) << (file ? "" : file.error().localizedDescription);
    return file ? *file : nullptr;
}

// Registration is done on every call, so no test has to register the component first. The unit
// comes from the shared registry and gets its gain before it is wrapped as an effect node.
std::shared_ptr<AVAudioUnitEffect> passThrough(float gain = 1.0f) {
    testing_support::registerPassThroughComponent();
    auto unit = AudioComponentRegistry::shared().instantiate(testing_support::kPassThroughDescription);
    EXPECT_TRUE(unit);
    // The cast reaches the concrete unit; the tests below read its allocation and render-block
    // counters the same way.
    static_cast<testing_support::PassThroughUnit&>(**unit).gain = gain;
    return std::make_shared<AVAudioUnitEffect>(*unit);
}

// Renders `frames` frames in blocks of `block` and returns them per channel.
std::vector<std::vector<float>> renderOffline(AVAudioEngine& engine, std::size_t frames, AUAudioFrameCount block = 512) {
    // The buffer takes the output node's format, so the channel count follows the engine's manual
    // rendering format (two channels in Graph).
    auto format = engine.outputNode()->outputFormatForBus(0);
    auto buffer = AVAudioPCMBuffer::create(format, block);
    std::vector<std::vector<float>> out(format->channelCount());
    for (std::size_t done = 0; done < frames;) {
        // The last block is short: 1000 frames in blocks of 512 render 512 frames, then 488.
        const auto n = AUAudioFrameCount(std::min<std::size_t>(block, frames - done));
        Error error;
        // A status other than success fails the check, but the loop still copies the buffer and
        // carries on.
        EXPECT_EQ(engine.renderOffline(n, *buffer, &error), AVAudioEngineManualRenderingStatus::success)
            << error.localizedDescription;
        for (std::size_t c = 0; c < out.size(); ++c) {
            // Only the first n frames are copied, because a short last block leaves the rest of
            // the buffer stale.
            out[c].insert(out[c].end(), buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n);
        }
        done += n;
    }
    return out;
}

struct Graph {
    AVAudioEngine engine;
    std::shared_ptr<AVAudioPlayerNode> player = std::make_shared<AVAudioPlayerNode>();

    // maxFrames limits the frames a single render call may ask for; its default of 512 matches
    // renderOffline's default block size.
    explicit Graph(double rate, AUAudioFrameCount maxFrames = 512) {
        EXPECT_TRUE(engine.enableManualRenderingMode(AVAudioFormat::standardFormat(rate, 2), maxFrames));
        engine.attach(player);
    }
};

TEST(AudioEngine, LoopThroughAPassThroughUnitEqualsTheDecodedFileWithoutGapsAtTheSeams) {
    auto file = open("stereo/1.m4a");
    ASSERT_TRUE(file);
    Graph g(44100);
    auto unit = passThrough();
    g.engine.attach(unit);
    const auto stereo = AVAudioFormat::standardFormat(44100, 2);
    ASSERT_TRUE(g.engine.connect(g.player, unit, stereo));
    ASSERT_TRUE(g.engine.connect(unit, g.engine.mainMixerNode(), stereo));
    ASSERT_TRUE(g.engine.start());
    int completions = 0;
    // The same file is scheduled three times back to back, and each completion handler bumps the
    // count checked after rendering.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(g.player->scheduleFile(file, std::nullopt, [&] { ++completions; }));
    g.player->play();

    const std::size_t length = std::size_t(file->length());
    // With blocks of 500, the seams at length and 2 × length fall inside a block unless the file's
    // length is a multiple of 500.
    const auto out = renderOffline(g.engine, 3 * length, 500);  // blocks that never line up with the seams
    EXPECT_EQ(completions, 3);
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& ref = file->samples()->channels[c];
        float worst = 0.0f;
        // i % length maps each output frame to its position in the file. A single dropped or
        // repeated frame at a seam would shift everything after it and show up as a large error.
        for (std::size_t i = 0; i < out[c].size(); ++i) worst = std::max(worst, std::abs(out[c][i] - ref[i % length]));
        EXPECT_LT(worst, 1e-6f) << "channel " << c;
    }
    EXPECT_EQ(g.engine.renderErrorCount(), 0u);
    // The unit's render block was read once for its one allocation.
    auto& pass = static_cast<testing_support::PassThroughUnit&>(*unit->auAudioUnit());
    EXPECT_EQ(pass.allocations.load(), 1);
    EXPECT_EQ(pass.renderBlockReads.load(), 1);
}

TEST(AudioEngine, MixerSpreadsMonoSumsInputsAtUnityAndConvertsTheRate) {
    auto mono = open("mono/1.m4a");
    auto stereo = open("stereo/2.m4a");
    auto fast = open("rate48k/1.m4a");
    ASSERT_TRUE(mono && stereo && fast);
    {
        SCOPED_TRACE("mono and stereo summed");
        Graph g(44100);
        auto second = std::make_shared<AVAudioPlayerNode>();
        g.engine.attach(second);
        ASSERT_TRUE(g.engine.connect(g.player, g.engine.mainMixerNode(), mono->processingFormat()));
        ASSERT_TRUE(g.engine.connect(second, g.engine.mainMixerNode(), stereo->processingFormat()));
        ASSERT_TRUE(g.engine.start());
        g.player->scheduleFile(mono, std::nullopt, {});
        second->scheduleFile(stereo, std::nullopt, {});
        g.player->play();
        second->play();
        const std::size_t n = std::size_t(std::min(mono->length(), stereo->length()));
        const auto out = renderOffline(g.engine, n);
        for (std::size_t c = 0; c < 2; ++c) {
            float worst = 0.0f;
            for (std::size_t i = 0; i < n; ++i) {
                // The mono channel is added at unity to both output channels: left must be mono +
                // stereo left, and right must be mono + stereo right.
                const float want = mono->samples()->channels[0][i] + stereo->samples()->channels[c][i];
                worst = std::max(worst, std::abs(out[c][i] - want));
            }
            EXPECT_LT(worst, 1e-6f);
        }
    }
    {
        SCOPED_TRACE("48 kHz into 44.1 kHz");
        Graph g(44100);
        ASSERT_TRUE(g.engine.connect(g.player, g.engine.mainMixerNode(), fast->processingFormat()));
        ASSERT_TRUE(g.engine.start());
        int done = 0;
        g.player->scheduleFile(fast, std::nullopt, [&] { ++done; });
        g.player->play();
        const double seconds = double(fast->length()) / 48000.0;
        // For example, a file of 96000 frames at 48 kHz lasts 2 s, which gives 88200 frames at
        // 44.1 kHz.
        const auto expectedFrames = std::size_t(seconds * 44100.0);
        // Rendering stops 600 frames short of the converted length, where the completion must not
        // have run yet. The next 1200 frames cross the end, so it must have run by then.
        auto out = renderOffline(g.engine, expectedFrames - 600);
        EXPECT_EQ(done, 0);
        auto rest = renderOffline(g.engine, 1200);
        EXPECT_EQ(done, 1);
        // Same energy as the source, within half a decibel.
        auto energy = [](const std::vector<float>& v, std::size_t n) {
            double s = 0;
            for (std::size_t i = 0; i < n; ++i) s += double(v[i]) * v[i];
            return s / double(n);
        };
        const double in = energy(fast->samples()->channels[0], std::size_t(fast->length()));
        const double got = energy(out[0], out[0].size());
        // The mean squares of the left channel, source against output, are compared in decibels as
        // 10·log10 of their ratio.
        EXPECT_NEAR(10.0 * std::log10(got / in), 0.0, 0.5);
        // Silence once the file is done.
        EXPECT_EQ(rest[0].back(), 0.0f);
    }
}

// A mixer with one input at its own rate passes that input on without copying it, except
// where the mix must differ from it: a volume other than unity, or a mono input spread.
TEST(AudioEngine, MixerWithOneInputAtItsRatePassesItOnAndStillAppliesVolumeAndSpread) {
    struct Case {
        const char* fixture;
        float volume;
    };
    for (const Case c : {Case{"stereo/1.m4a", 1.0f}, Case{"stereo/1.m4a", 0.5f}, Case{"mono/1.m4a", 1.0f}}) {
        SCOPED_TRACE(testing::Message() << c.fixture << " at volume " << c.volume);
        auto file = open(c.fixture);
        ASSERT_TRUE(file);
        Graph g(44100);
        ASSERT_TRUE(g.engine.connect(g.player, g.engine.mainMixerNode(), file->processingFormat()));
        g.engine.mainMixerNode()->setOutputVolume(c.volume);
        ASSERT_TRUE(g.engine.start());
        g.player->scheduleFile(file, std::nullopt, {});
        g.player->play();
        const std::size_t n = std::size_t(file->length());
        const auto out = renderOffline(g.engine, n, 300);
        const auto& in = file->samples()->channels;
        for (std::size_t ch = 0; ch < 2; ++ch) {
            // A mono file's single channel is the reference for both output channels.
            const auto& ref = in[in.size() == 1 ? 0 : ch];
            float worst = 0.0f;
            // The expected sample is the volume times the input, so at 0.5 every sample is halved.
            for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(out[ch][i] - c.volume * ref[i]));
            EXPECT_LT(worst, 1e-6f) << "channel " << ch;
        }
    }
}

TEST(AudioEngine, RewiringThatReallocatesNothingKeepsPlayingWithoutAGap) {
    auto file = open("stereo/2.m4a");
    ASSERT_TRUE(file);
    Graph g(44100);
    auto unit = passThrough();
    g.engine.attach(unit);
    const auto stereo = AVAudioFormat::standardFormat(44100, 2);
    ASSERT_TRUE(g.engine.connect(g.player, unit, stereo));
    ASSERT_TRUE(g.engine.connect(unit, g.engine.mainMixerNode(), stereo));
    ASSERT_TRUE(g.engine.start());
    g.player->scheduleFile(file, std::nullopt, {});
    g.player->play();
    // The first 1000 frames play before the rewiring, so the next block must start at frame 1000
    // of the file.
    renderOffline(g.engine, 1000);
    // A second source joins the mixer while the first plays: the first goes on seamlessly.
    auto other = std::make_shared<AVAudioPlayerNode>();
    g.engine.attach(other);
    ASSERT_TRUE(g.engine.connect(other, g.engine.mainMixerNode(), stereo));
    const auto next = renderOffline(g.engine, 512);
    // The equality is exact, with no tolerance. The new player has nothing scheduled, so any
    // silence or repeat at the switch would make a frame differ from the file.
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(next[0][i], file->samples()->channels[0][1000 + i]) << i;
    auto& pass = static_cast<testing_support::PassThroughUnit&>(*unit->auAudioUnit());
    // The count is still one after the rewiring, which shows that connecting the second source did
    // not reallocate the unit.
    EXPECT_EQ(pass.allocations.load(), 1);
}

TEST(AudioEngine, RefusesBadConnectionsAndAUnitThatRefusesItsFormat) {
    Graph g(44100);
    auto stray = std::make_shared<AVAudioPlayerNode>();
    auto unit = passThrough();
    g.engine.attach(unit);
    Error error;
    // stray was never attached to the engine.
    EXPECT_FALSE(g.engine.connect(stray, g.engine.mainMixerNode(), nullptr, &error));
    // The unit is refused an Int16 interleaved format.
    EXPECT_FALSE(g.engine.connect(g.player, unit, AVAudioFormat::create(AVAudioCommonFormat::PCMFormatInt16, 44100, 2, true), &error));
    // A node may not connect to itself.
    EXPECT_FALSE(g.engine.connect(g.player, g.player, nullptr, &error));
    ASSERT_TRUE(g.engine.connect(g.player, unit, AVAudioFormat::standardFormat(44100, 2)));
    ASSERT_TRUE(g.engine.connect(unit, g.engine.mainMixerNode(), nullptr));
    // player → unit → mixer already exists, so mixer → player would close a loop.
    EXPECT_FALSE(g.engine.connect(g.engine.mainMixerNode(), g.player, nullptr, &error)) << "a loop";
    EXPECT_FALSE(error.localizedDescription.empty());

    // The stereo-only unit refuses a mono connection when the engine allocates it.
    ASSERT_TRUE(g.engine.connect(g.player, unit, AVAudioFormat::standardFormat(44100, 1)));
    auto started = g.engine.start();
    ASSERT_FALSE(started);
    // The code comes from the unit's own refusal, raised when the engine allocates it at start.
    EXPECT_EQ(started.error().code, kAudioUnitErr_FormatNotSupported);
    EXPECT_FALSE(g.engine.isRunning());
}

TEST(AudioEngine, StopRunsFlushedCompletionsBeforeItReturnsAndPauseKeepsThePosition) {
    auto file = open("stereo/3.m4a");
    ASSERT_TRUE(file);
    Graph g(44100);
    ASSERT_TRUE(g.engine.connect(g.player, g.engine.mainMixerNode(), file->processingFormat()));
    ASSERT_TRUE(g.engine.start());
    std::vector<int> order;
    g.player->scheduleFile(file, std::nullopt, [&] { order.push_back(1); });
    g.player->scheduleFile(file, std::nullopt, [&] { order.push_back(2); });
    g.player->play();
    const auto a = renderOffline(g.engine, 1000);
    g.player->pause();
    // While paused, the player must yield silence.
    const auto silent = renderOffline(g.engine, 512);
    EXPECT_EQ(silent[0], std::vector<float>(512, 0.0f));
    g.player->play();
    const auto b = renderOffline(g.engine, 1000);
    // The first render stopped at frame 1000, and the pause consumed none of the file, so playback
    // resumes at frame 1000.
    EXPECT_EQ(b[0][0], file->samples()->channels[0][1000]) << "resumes where it paused";
    // Neither scheduled file has played through, so no completion has run yet.
    EXPECT_TRUE(order.empty());
    g.player->stop();
    // stop runs the flushed completions in the order they were scheduled, before it returns.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(g.player->isPlaying());
    g.player->play();
    // After stop, play has nothing queued to play.
    EXPECT_EQ(renderOffline(g.engine, 512)[0], std::vector<float>(512, 0.0f)) << "the queue was cleared";
}

TEST(AudioEngine, NullSinkPlaysInRealTimeAndCompletesOffTheRenderThread) {
    auto file = open("stereo/1.m4a");
    ASSERT_TRUE(file);
    AVAudioEngine engine;
    ASSERT_TRUE(engine.setOutputBackend("null"));
    EXPECT_FALSE(engine.setOutputBackend("carrier pigeon"));
    auto player = std::make_shared<AVAudioPlayerNode>();
    engine.attach(player);
    ASSERT_TRUE(engine.connect(player, engine.mainMixerNode(), file->processingFormat()));
    player->play();
    // Calling play before the engine starts leaves the player not playing; it is called again
    // after start.
    EXPECT_FALSE(player->isPlaying()) << "play needs a running engine";
    ASSERT_TRUE(engine.start());
    EXPECT_EQ(engine.activeBackend(), "null");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread::id where;
    // The handler records its thread under the mutex. The wait below uses a predicate, so a
    // notification that comes before the wait is not lost.
    player->scheduleFile(file, std::nullopt, [&] {
        std::lock_guard lock(m);
        done = true;
        where = std::this_thread::get_id();
        cv.notify_all();
    });
    player->play();
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
    // The completion ran on a thread other than the test's.
    EXPECT_NE(where, std::this_thread::get_id());
    engine.stop();
    EXPECT_FALSE(engine.isRunning());
    // The bound scales the file's frame count by 48000/44100 to the engine's sample clock, less
    // one 512-frame block.
    EXPECT_GE(engine.manualRenderingSampleTime(), file->length() * 48000 / 44100 - 512);
}

// Recordings past what 32-bit sizes hold are declared at the longest whole-frame length that
// fits; the RIFF size never wraps around.
TEST(AudioEngine, WavSizesStayWithinThirtyTwoBitsAtWholeFrames) {
    struct Case {
        std::uint64_t frames;
        std::uint32_t channels;
        std::uint32_t data;
    };
    // This is the largest whole-frame data size that still leaves 50 bytes of header in the 32-bit
    // RIFF size. 0xFFFFFFFF − 50 = 4294967245, rounded down to a multiple of 8, gives 4294967240
    // for stereo; rounded down to a multiple of 4, it gives 4294967244 for mono.
    constexpr std::uint32_t kMaxStereo = (0xFFFFFFFFu - 50u) / 8u * 8u;
    constexpr std::uint32_t kMaxMono = (0xFFFFFFFFu - 50u) / 4u * 4u;
    // The cases are: no frames, a small stereo and a small mono count, exactly the stereo limit,
    // one frame over it, and 2^40 frames in stereo and in mono. Every count over the limit is
    // capped at the limit.
    for (const Case c : {Case{0, 2, 0}, Case{1000, 2, 8000}, Case{1000, 1, 4000}, Case{kMaxStereo / 8, 2, kMaxStereo},
                         Case{kMaxStereo / 8 + 1, 2, kMaxStereo}, Case{std::uint64_t(1) << 40, 2, kMaxStereo},
                         Case{std::uint64_t(1) << 40, 1, kMaxMono}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, " << c.channels << " channels");
        const WavFloatSizes sizes = wavFloatSizes(c.frames, c.channels);
        EXPECT_EQ(sizes.data, c.data);
        EXPECT_EQ(sizes.frames, c.data / (c.channels * 4));
        EXPECT_EQ(std::uint64_t(sizes.riff), std::uint64_t(sizes.data) + 50) << "the RIFF size counts the header";
    }
}

TEST(AudioEngine, WavSinkWritesWhatPlaysAndAMissingDeviceFallsBackToTheNullSink) {
    auto file = open("stereo/1.m4a");
    ASSERT_TRUE(file);
    testing_support::TempFolder tmp;
    const std::string wav = tmp / "out.wav";
    {
        AVAudioEngine engine;
        ASSERT_TRUE(engine.setOutputBackend("wav:" + wav));
        auto player = std::make_shared<AVAudioPlayerNode>();
        engine.attach(player);
        ASSERT_TRUE(engine.connect(player, engine.mainMixerNode(), file->processingFormat()));
        ASSERT_TRUE(engine.start());
        std::atomic<bool> done{false};
        player->scheduleFile(file, std::nullopt, [&] { done = true; });
        player->play();
        // Waits for the completion for at most 2000 × 5 ms, which is 10 s.
        for (int i = 0; i < 2000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(done);
        engine.stop();
    }
    const std::string bytes = testing_support::readBytes(wav);
    // 12 bytes of RIFF header, plus 8 + 18 for the fmt chunk, plus 12 for fact, plus 8 for the
    // data header, make 58. The offsets 38, 50 and 54 checked below follow from this.
    constexpr std::size_t kHeader = 58;  // RIFF, 18-byte fmt, fact, data headers
    ASSERT_GT(bytes.size(), kHeader);
    auto u32 = [&](std::size_t at) { std::uint32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
    auto u16 = [&](std::size_t at) { std::uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8) << "the RIFF size covers the whole file";
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 18u) << "a float format chunk carries its (empty) extension size";
    EXPECT_EQ(u16(20), 3) << "IEEE float";
    EXPECT_EQ(u16(22), 2);
    EXPECT_EQ(u32(24), 48000u);
    EXPECT_EQ(u16(36), 0) << "no extension bytes";
    EXPECT_EQ(bytes.substr(38, 4), "fact");
    // Each frame is 2 channels × 4 bytes, so the frame count is the data size divided by 8.
    EXPECT_EQ(u32(46), (bytes.size() - kHeader) / 8) << "the fact chunk counts the frames";
    EXPECT_EQ(bytes.substr(50, 4), "data");
    EXPECT_EQ(u32(54), bytes.size() - kHeader) << "the header counts every frame written";
    double energy = 0.0;
    for (std::size_t at = kHeader; at + 4 <= bytes.size(); at += 4) {
        float v;
        std::memcpy(&v, bytes.data() + at, 4);
        energy += double(v) * v;
    }
    // Energy above 1 shows that the played audio, not silence, reached the file.
    EXPECT_GT(energy, 1.0);

    // SDL finds no such driver: the engine says so and plays into the null sink.
    const char* old = std::getenv("SDL_AUDIODRIVER");
    // The old value is copied, because setenv may invalidate the pointer that getenv returned.
    const std::string keep = old ? old : "";
    ::setenv("SDL_AUDIODRIVER", "qov-no-such-driver", 1);
    testing_support::CapturedOutput output;
    AVAudioEngine engine;
    ASSERT_TRUE(engine.setOutputBackend("sdl"));
    ASSERT_TRUE(engine.start());
    // The missing driver makes the start fall back to the null sink instead of failing.
    EXPECT_EQ(engine.activeBackend(), "null");
    engine.stop();
    // The variable is restored before the output is checked, so a failing check below leaves the
    // environment as it found it.
    old ? ::setenv("SDL_AUDIODRIVER", keep.c_str(), 1) : ::unsetenv("SDL_AUDIODRIVER");
    const auto lines = output.errorLines();
    // Exactly one line: the missing device is reported once.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(std::string(program_invocation_short_name) + ": there is no sound device ("))
        << lines[0];
}

}  // namespace

namespace {

// An engine that cannot start its threads (the process limit reached) fails to start with the
// reason instead of ending the program, and does not count as running.
TEST(AudioEngine, AStartWhoseThreadCannotBeStartedFailsWithTheReason) {
    testing_support::TempFolder tmp;
    ::chmod(tmp.path().c_str(), 0777);
    for (const std::string backend : {std::string("null"), "wav:" + (tmp / "out.wav")}) {
        SCOPED_TRACE(backend);
        // The lambda reports back as a string. Each early return names the step that failed, so
        // the final comparison shows where things went wrong.
        const auto result = testing_support::runAsOrdinaryUser([&] {
            // The ordinary user runs at least this process: no thread can be started.
            const rlimit none{1, 1};
            if (::setrlimit(RLIMIT_NPROC, &none) != 0) return std::string("no limit");
            AVAudioEngine engine;
            if (!engine.setOutputBackend(backend)) return std::string("no backend");
            auto started = engine.start();
            if (started) return std::string("started");
            // " (running)" is appended when the engine reports itself running, so the exact match
            // checks both the reason and that the engine does not count as running.
            return started.error().localizedDescription + (engine.isRunning() ? " (running)" : "");
        });
        ASSERT_TRUE(result);
        EXPECT_EQ(*result, "The audio engine could not start its thread (Resource temporarily unavailable).");
    }
}

}  // namespace
