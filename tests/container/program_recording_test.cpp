// Recording with the program (--audio wav:FILE) as a user does it: several takes in one
// session, a full disk, and the program ended by a hang-up or killed outright. The files are
// read with sox, a reader we did not write.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/avfoundation/WavFloatHeader.h"
#include "support/AudioFixtures.h"
#include "support/ProgramRunner.h"
#include "support/SoxReader.h"
#include "support/TempFolder.h"

namespace {

using testing_support::ProgramRun;
using testing_support::soxRead;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;
constexpr std::size_t kFrameBytes = 8;  // stereo float

std::uint64_t headerFrames(const std::string& bytes) {
    if (bytes.size() < kWavFloatHeaderBytes) return 0;
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + kWavFloatHeaderBytes - 4, 4);
    return data / kFrameBytes;
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Waits until standard error holds `text`; false when the program ended or time ran out.
bool waitForError(ProgramRun& run, const std::string& text, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (run.errors().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProgramRecording, ThreePlaysInOneSessionLeaveThreeTakesInTheFile) {
    TempFolder temp;
    const std::string wav = temp / "takes.wav";
    ProgramRun run(kProgram,
                   {"--headless", "--audio", "wav:" + wav, "--script",
                    "wait-unit 20; press unit; press play; run 1; press stop; press play; run 1; press stop; "
                    "press play; run 1; press stop; quit"},
                   {{"QOV_SEED", "3"}}, temp / "run");
    ASSERT_EQ(run.wait(), 0) << run.errors();
    EXPECT_EQ(count(run.errors(), "Recording what plays into"), 3u) << run.errors();
    EXPECT_EQ(count(run.output(), "was selected for loading into the player"), 3u) << run.output();
    const auto audio = soxRead(wav, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    // Each take holds about a second: one take alone would be far shorter.
    EXPECT_GE(audio.seconds(), 2.9);
    EXPECT_LE(audio.seconds(), 4.5);
}

TEST(ProgramRecording, AFullDeviceEndsTheSessionWithStatusOneAndSaysWhy) {
    TempFolder temp;
    ProgramRun run(kProgram, {"--headless", "--audio", "wav:/dev/full", "--script", "wait-unit 20; press play; run 1; quit"},
                   {}, temp / "run");
    EXPECT_EQ(run.wait(), 1) << run.output() << run.errors();
    EXPECT_NE(run.errors().find("the loop could not start"), std::string::npos) << run.errors();
    EXPECT_NE(run.output().find("The recording file '/dev/full' cannot be written: No space left on device."),
              std::string::npos)
        << run.output();
    EXPECT_EQ(run.errors().find("Recording what plays into"), std::string::npos) << run.errors();
}

// A disk that fills up while recording: told at once, the program plays on until the script
// ends, then exits 1; the file keeps what fit, as a valid WAV. The disk is a 512 KiB tmpfs in
// a namespace of its own (skipped where the system allows none); the file is copied out
// before the namespace goes.
TEST(ProgramRecording, AFullDiskStopsTheRecordingKeepsWhatFitAndEndsWithStatusOne) {
    TempFolder temp;
    const std::string disk = temp / "disk";
    const std::string kept = temp / "kept.wav";
    std::filesystem::create_directories(disk);
    ProgramRun probe("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", "mount -t tmpfs -o size=512k tmpfs \"$0\"", disk}, {},
                     temp / "probe");
    if (probe.wait(30) != 0) GTEST_SKIP() << "no mount namespace for a small tmpfs here: " << probe.errors();

    ProgramRun run("/usr/bin/unshare",
                   {"-rm", "/bin/sh", "-c",
                    "mount -t tmpfs -o size=512k tmpfs \"$0\" || exit 99; \"$1\" --headless --audio \"wav:$0/o.wav\" "
                    "--script 'wait-unit 20; press unit; press play; run 3; press stop; quit'; status=$?; "
                    "cp \"$0/o.wav\" \"$2\"; exit $status",
                    disk, kProgram, kept},
                   {}, temp / "run");
    ASSERT_EQ(run.wait(), 1) << run.output() << run.errors();
    const std::string errors = run.errors();
    EXPECT_NE(errors.find("AVAudioEngine: ERROR: Writing the recording '" + disk + "/o.wav' failed: No space left on device."),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("qov-dudurod: the recording is incomplete"), std::string::npos) << errors;

    const std::string bytes = testing_support::readBytes(kept);
    ASSERT_GT(bytes.size(), kWavFloatHeaderBytes);
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + headerFrames(bytes) * kFrameBytes);
    const auto audio = soxRead(kept, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_GT(audio.seconds(), 1.0) << "most of the 512 KiB holds audio";
    EXPECT_LT(audio.seconds(), 1.4);
}

struct EndBySignal {
    const char* name;
    int signal;
    int status;             // the program's exit status; -1: killed
    bool headerComplete;    // the header counts every frame in the file
};

void PrintTo(const EndBySignal& end, std::ostream* os) { *os << end.name; }

class ProgramRecordingEndedBy : public ::testing::TestWithParam<EndBySignal> {};

// A hang-up ends the program as SIGTERM does (a complete file); a program killed outright
// leaves a file whose header counts all but the last second of what reached it.
TEST_P(ProgramRecordingEndedBy, LeavesAPlayableFile) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun run(kProgram, {"--headless", "--play", "--audio", "wav:" + wav}, {}, temp / "run");
    ASSERT_TRUE(waitForError(run, "Recording what plays into")) << run.errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    run.signal(GetParam().signal);
    EXPECT_EQ(run.wait(30), GetParam().status) << run.errors();

    const std::string bytes = testing_support::readBytes(wav);
    const std::uint64_t counted = headerFrames(bytes);
    const std::uint64_t inFile = (bytes.size() - kWavFloatHeaderBytes) / kFrameBytes;
    EXPECT_GE(double(inFile) / 48000.0, 2.0) << "the recording ran";
    EXPECT_LE(counted, inFile);
    if (GetParam().headerComplete) EXPECT_EQ(counted, inFile);
    else EXPECT_GE(double(counted), double(inFile) - 48000.0);
    const auto audio = soxRead(wav, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.frames(), counted);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRecordingEndedBy,
                         ::testing::Values(EndBySignal{"HangUp", SIGHUP, 0, true}, EndBySignal{"Kill", SIGKILL, -1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
