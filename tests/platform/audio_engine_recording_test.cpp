// The engine's WAV recordings ("wav:<path>" output): takes of one session back to back in one
// file, a header that keeps up while recording, and writes that fail (a full device, a file
// that may grow no further) stopping the recording with a valid file and a clear reason. The
// files are checked with sox, a reader we did not write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioRenderPlan.h"
#include "platform/avfoundation/WavFloatHeader.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "support/AudioFixtures.h"
#include "support/FifoGuard.h"
#include "support/SoxReader.h"
#include "support/TempFolder.h"

namespace {

using testing_support::soxRead;
using testing_support::TempFolder;

constexpr double kRate = 48000.0;  // the sink's format: 48 kHz stereo float
constexpr std::size_t kFrameBytes = 8;

// A source that plays one value on every channel, so each take is recognisable in the file.
class ConstantSource : public AVAudioNode {
public:
    std::atomic<float> value{0.0f};
    std::atomic<std::uint64_t> rendered{0};  // frames rendered so far
    NSInteger numberOfOutputs() const override { return 1; }

protected:
    AUAudioUnitStatus renderStep(AVAudioRenderStep& step, const AudioTimeStamp&, AUAudioFrameCount frames,
                                 std::int64_t) override {
        const float v = value.load(std::memory_order_relaxed);
        for (float* ch : step.channels) std::fill_n(ch, frames, v);
        rendered.fetch_add(frames, std::memory_order_relaxed);
        return 0;
    }
};

struct Recorder {
    AVAudioEngine engine;
    std::shared_ptr<ConstantSource> source = std::make_shared<ConstantSource>();

    // The source plays at `sourceRate`; the mixer converts it to the sink's rate.
    explicit Recorder(const std::string& path, double sourceRate = kRate) {
        EXPECT_TRUE(engine.setOutputBackend("wav:" + path));
        engine.attach(source);
        EXPECT_TRUE(engine.connect(source, engine.mainMixerNode(), AVAudioFormat::standardFormat(sourceRate, 2)));
    }
};

// The frame count the file's own header declares (data chunk size / frame size).
std::uint64_t headerFrames(const std::string& bytes) {
    if (bytes.size() < kWavFloatHeaderBytes) return 0;
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + kWavFloatHeaderBytes - 4, 4);
    return data / kFrameBytes;
}

// Runs of equal samples on the left channel: (value, frames), in order.
std::vector<std::pair<float, std::size_t>> runs(const testing_support::SoxAudio& audio) {
    std::vector<std::pair<float, std::size_t>> out;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        const float v = audio.at(i, 0);
        if (out.empty() || out.back().first != v) out.emplace_back(v, 0);
        ++out.back().second;
    }
    return out;
}

class AudioEngineRecordingTakes : public ::testing::TestWithParam<double> {};

// Whether the source plays at the sink's rate or is converted by the mixer, every take holds
// its own value only: nothing before, between or after the takes, not even one frame of
// silence where a take begins.
TEST_P(AudioEngineRecordingTakes, FollowOneAnotherInOneFileThatTheFirstStartEmpties) {
    TempFolder tmp;
    const std::string wav = tmp / "takes.wav";
    testing_support::writeBytes(wav, std::string(100000, 'x'));  // an older file in the way
    {
        Recorder r(wav, GetParam());
        for (float v : {0.25f, 0.5f, 0.75f}) {
            r.source->value = v;
            ASSERT_TRUE(r.engine.start());
            EXPECT_EQ(r.engine.activeBackend(), "wav");
            // Each take lasts 0.3 s of the source's audio, however busy the machine is.
            const std::uint64_t until = r.source->rendered.load() + std::uint64_t(0.3 * GetParam());
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (r.source->rendered.load() < until && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            r.engine.stop();
        }
        EXPECT_FALSE(r.engine.outputFailure());
    }
    const std::string bytes = testing_support::readBytes(wav);
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + headerFrames(bytes) * kFrameBytes)
        << "the header counts exactly what the file holds";
    const auto audio = soxRead(wav, tmp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.rate, kRate);
    ASSERT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.frames(), headerFrames(bytes));
    const auto found = runs(audio);
    ASSERT_EQ(found.size(), 3u) << "three takes, nothing before, between or after them";
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(found[i].first, 0.25f * float(i + 1));
        EXPECT_GE(found[i].second, std::size_t(0.2 * kRate)) << "take " << i + 1;
    }
    for (std::size_t i = 0; i < audio.frames(); ++i) ASSERT_EQ(audio.at(i, 1), audio.at(i, 0)) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(SourceRates, AudioEngineRecordingTakes, ::testing::Values(kRate, 44100.0),
                         [](const auto& info) { return info.param == kRate ? std::string("SinkRate") : std::string("Converted"); });

// While a take runs, from its first frame on, the header counts all but the last tenth of a
// second or so of the audio in the file (never more than 0.3 s short of it) and never more
// than the file holds: what a program killed or crashed at any moment leaves (the system keeps
// what was written) plays all but its last moments. The file is looked at from outside every
// few milliseconds, its size first, then its header (which can only have grown meanwhile).
TEST(AudioEngineRecording, FromTheFirstFrameOnTheHeaderStaysCloseBehindTheAudioInTheFile) {
    TempFolder tmp;
    const std::string wav = tmp / "live.wav";
    Recorder r(wav);
    r.source->value = 0.5f;
    ASSERT_TRUE(r.engine.start());
    const int fd = ::open(wav.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr double kMostBehind = 0.3;  // seconds
    std::uint64_t mostBehind = 0, looks = 0, audioSeen = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < until) {
        struct stat before {};
        ASSERT_EQ(::fstat(fd, &before), 0);
        char header[kWavFloatHeaderBytes];
        ASSERT_EQ(::pread(fd, header, sizeof header, 0), ssize_t(sizeof header));
        struct stat after {};
        ASSERT_EQ(::fstat(fd, &after), 0);
        const std::uint64_t counted = headerFrames(std::string(header, sizeof header));
        const std::uint64_t inFileBefore = (std::uint64_t(before.st_size) - kWavFloatHeaderBytes) / kFrameBytes;
        const std::uint64_t inFileAfter = (std::uint64_t(after.st_size) - kWavFloatHeaderBytes) / kFrameBytes;
        EXPECT_LE(counted, inFileAfter) << "the header never runs ahead of the audio";
        if (inFileBefore > counted) mostBehind = std::max(mostBehind, inFileBefore - counted);
        audioSeen = std::max(audioSeen, inFileBefore);
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ::close(fd);
    const std::string snapshot = testing_support::readBytes(wav);
    r.engine.stop();
    EXPECT_GE(double(audioSeen) / kRate, 1.0) << "the take ran";
    EXPECT_LE(double(mostBehind) / kRate, kMostBehind) << "most behind, in " << looks << " looks";

    const std::uint64_t counted = headerFrames(snapshot);
    const std::string copy = tmp / "snapshot.wav";
    testing_support::writeBytes(copy, snapshot);  // the file as a kill now would leave it
    const auto audio = soxRead(copy, tmp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.frames(), counted);
}

// Two recordings into one file at once would mix their audio in it: while one has the file,
// a start of another into it is refused, before it empties or writes the file, with a reason
// that says what to do. Once the first recording has let go of the file (its engine is gone),
// a new one may take it.
TEST(AudioEngineRecording, ASecondRecordingIntoAFileThatIsBeingRecordedIsRefused) {
    TempFolder tmp;
    const std::string wav = tmp / "shared.wav";
    auto first = std::make_unique<Recorder>(wav);
    first->source->value = 0.25f;
    ASSERT_TRUE(first->engine.start());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        Recorder second(wav);
        second.source->value = 0.75f;
        const auto started = second.engine.start();
        ASSERT_FALSE(started);
        EXPECT_FALSE(second.engine.isRunning());
        EXPECT_EQ(started.error().localizedDescription,
                  "The recording file '" + wav +
                      "' is being written by another program right now (or by another recording of this one); it was "
                      "left as it is. Wait until that one has ended, or give another file name.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first->engine.stop();
    EXPECT_FALSE(first->engine.outputFailure());
    const auto audio = soxRead(wav, tmp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    const auto found = runs(audio);
    ASSERT_EQ(found.size(), 1u) << "only the first recording's take";
    EXPECT_EQ(found[0].first, 0.25f);
    EXPECT_GE(double(found[0].second) / kRate, 0.25);

    first.reset();
    Recorder later(wav);
    later.source->value = 0.75f;
    EXPECT_TRUE(later.engine.start()) << "the file is free again";
    later.engine.stop();
}

// Lets files grow to `bytes` at most while alive: writes past it fail as on a full disk
// (the signal the kernel sends along is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

struct UnwritableOutput {
    const char* name;
    std::string (*path)(const TempFolder&);
    const char* reason;
    rlim_t sizeLimit = 0;  // bytes a file may grow to during the start (0: no limit)
};

void PrintTo(const UnwritableOutput& output, std::ostream* os) { *os << output.name; }

class AudioEngineUnwritableRecording : public ::testing::TestWithParam<UnwritableOutput> {};

// A target that is not a regular file, or a file that cannot take even the header, refuses
// the start, naming the file and the reason; a header that does not fit leaves nothing of
// itself behind.
TEST_P(AudioEngineUnwritableRecording, RefusesTheStartNamingTheFileAndTheReason) {
    TempFolder tmp;
    const std::string path = GetParam().path(tmp);
    Recorder r(path);
    std::expected<void, Error> started;
    {
        std::optional<FileSizeLimit> limit;
        if (GetParam().sizeLimit) limit.emplace(GetParam().sizeLimit);
        started = r.engine.start();
    }
    ASSERT_FALSE(started);
    EXPECT_FALSE(r.engine.isRunning());
    EXPECT_EQ(r.engine.activeBackend(), "");
    const std::string& text = started.error().localizedDescription;
    EXPECT_NE(text.find("'" + path + "'"), std::string::npos) << text;
    EXPECT_NE(text.find(GetParam().reason), std::string::npos) << text;
    if (GetParam().sizeLimit) {
        EXPECT_EQ(testing_support::readBytes(path), "") << "no half header";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, AudioEngineUnwritableRecording,
    ::testing::Values(UnwritableOutput{"Device", [](const TempFolder&) { return std::string("/dev/full"); },
                                       "is a device, not a regular file; give the name of a new file or of an existing "
                                       "regular file."},
                      UnwritableOutput{"Folder", [](const TempFolder& t) { return t.path(); }, "is a folder, not a regular file"},
                      UnwritableOutput{"MissingFolder", [](const TempFolder& t) { return t / "no/such/folder/o.wav"; },
                                       "cannot be opened for writing: No such file or directory."},
                      UnwritableOutput{"HeaderTooLarge", [](const TempFolder& t) { return t / "o.wav"; },
                                       "cannot be written: File too large.", 20}),
    [](const auto& info) { return std::string(info.param.name); });

// A named pipe is refused without waiting for a reader (opening one for writing would wait
// until a reader comes), and a reader that is there gets nothing.
TEST(AudioEngineRecording, ANamedPipeIsRefusedWithoutWaitingWithOrWithoutAReader) {
    for (bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "with a reader" : "without a reader");
        TempFolder tmp;
        const std::string fifo = tmp / "pipe.wav";
        testing_support::makeFifo(fifo);
        const int reader = withReader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        Recorder r(fifo);
        std::expected<void, Error> started;
        EXPECT_TRUE(testing_support::returnsWithoutWaitingOn(fifo, [&] { started = r.engine.start(); }));
        ASSERT_FALSE(started);
        EXPECT_FALSE(r.engine.isRunning());
        EXPECT_NE(started.error().localizedDescription.find("'" + fifo + "' is a named pipe, not a regular file"),
                  std::string::npos)
            << started.error().localizedDescription;
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
            ::close(reader);
        }
    }
}

// In a shared sticky folder another user may plant a link named like the take, aimed at a
// file only its owner may write, or leave a file of their own under that name. Neither is
// written: a final link is refused whoever owns it (dangling or not), and so is a file that
// belongs to another user; the start names the file and why, and what the link points at
// keeps its bytes and its mode. The other user is uid 65534, which needs the superuser.
struct PlantedTarget {
    const char* name;
    bool link;             // a symbolic link stands at the name (else a regular file)
    bool dangling;         // the link points at nothing yet
    uid_t owner;           // owner of what stands at the name (0: this process's user)
    const char* reason;
};

void PrintTo(const PlantedTarget& target, std::ostream* os) { *os << target.name; }

class AudioEngineRecordingPlantedTarget : public ::testing::TestWithParam<PlantedTarget> {};

TEST_P(AudioEngineRecordingPlantedTarget, IsRefusedAndWhatItPointsAtIsLeftAlone) {
    const PlantedTarget& p = GetParam();
    const uid_t owner = p.owner != 0 ? p.owner : ::geteuid();
    if (owner != ::geteuid() && ::geteuid() != 0) GTEST_SKIP() << "making another user's file needs the superuser";
    TempFolder tmp;
    const std::string shared = tmp / "shared";
    const std::string secret = tmp / "secret";
    tmp.makeFolder("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string secretBytes = "only the owner may write this";
    if (!p.dangling) {
        testing_support::writeBytes(secret, secretBytes);
        ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    }
    const std::string take = shared + "/take.wav";
    if (p.link) {
        ASSERT_EQ(::symlink(secret.c_str(), take.c_str()), 0);
    } else {
        testing_support::writeBytes(take, "another user's take");
    }
    ASSERT_EQ(::lchown(take.c_str(), owner, owner), 0) << std::strerror(errno);

    Recorder r(take);
    const auto started = r.engine.start();
    ASSERT_FALSE(started);
    EXPECT_FALSE(r.engine.isRunning());
    EXPECT_EQ(started.error().localizedDescription, fmt::format(fmt::runtime(p.reason), take));
    if (p.dangling) {
        EXPECT_NE(::access(secret.c_str(), F_OK), 0) << "nothing was made where the link points";
    } else {
        EXPECT_EQ(testing_support::readBytes(secret), secretBytes);
        struct stat st {};
        ASSERT_EQ(::stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    if (!p.link) EXPECT_EQ(testing_support::readBytes(take), "another user's take");
}

constexpr const char* kLinkRefused =
    "The recording file '{}' is a symbolic link, not a regular file; give the name of a new file or of an existing "
    "regular file.";

INSTANTIATE_TEST_SUITE_P(
    Targets, AudioEngineRecordingPlantedTarget,
    ::testing::Values(PlantedTarget{"AnotherUsersLink", true, false, 65534, kLinkRefused},
                      PlantedTarget{"AnotherUsersDanglingLink", true, true, 65534, kLinkRefused},
                      PlantedTarget{"OwnLink", true, false, 0, kLinkRefused},
                      PlantedTarget{"AnotherUsersFile", false, false, 65534,
                                    "The recording file '{}' belongs to another user (uid 65534); give the name of a "
                                    "new file or of an existing regular file of your own."}),
    [](const auto& info) { return std::string(info.param.name); });

// The file fills up in the middle of a frame: the recording stops, the engine plays on, the
// file ends at the last whole frame with a header that says so, the reason is told once, and
// a later start into the same file is refused.
TEST(AudioEngineRecording, AWriteThatFailsMidwayStopsTheRecordingAndKeepsAValidFile) {
    TempFolder tmp;
    const std::string wav = tmp / "full.wav";
    constexpr std::uint64_t kFits = 20000;  // frames that fit, then 3 bytes of the next one
    testing_support::CapturedOutput output;
    Recorder r(wav);
    r.source->value = 0.5f;
    {
        FileSizeLimit limit(kWavFloatHeaderBytes + kFits * kFrameBytes + 3);
        ASSERT_TRUE(r.engine.start());
        for (int i = 0; i < 500 && !r.engine.outputFailure(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(r.engine.isRunning()) << "the engine plays on";
        r.engine.stop();
    }
    const auto failure = r.engine.outputFailure();
    ASSERT_TRUE(failure);
    const std::string& text = failure->localizedDescription;
    EXPECT_NE(text.find("Writing the recording '" + wav + "' failed: File too large."), std::string::npos) << text;
    EXPECT_NE(text.find("The recording stopped"), std::string::npos) << text;
    EXPECT_EQ(output.errorText(), std::string(program_invocation_short_name) + ": " + text + "\n")
        << "told once, on standard error, in the program's name";
    EXPECT_EQ(r.engine.renderErrorCount(), 0u);

    const std::string bytes = testing_support::readBytes(wav);
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + kFits * kFrameBytes) << "the broken frame is cut off";
    EXPECT_EQ(headerFrames(bytes), kFits);
    const auto audio = soxRead(wav, tmp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.frames(), kFits);
    EXPECT_EQ(runs(audio), (std::vector<std::pair<float, std::size_t>>{{0.5f, kFits}}));

    auto again = r.engine.start();
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().localizedDescription.find("stopped earlier"), std::string::npos)
        << again.error().localizedDescription;
    EXPECT_EQ(testing_support::readBytes(wav), bytes) << "what was kept stays as it was";
}

}  // namespace
