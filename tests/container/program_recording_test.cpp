// Recording with the program (--audio wav:FILE) as a user does it: several takes in one
// session, targets that are refused, a full disk, a file-size limit, a log read by a pipe that
// closes early, the program ended by a hang-up, killed outright or crashed by its plug-in, and
// two programs recording into one file. The files are read with sox, a reader we did not write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/avfoundation/WavFloatHeader.h"
#include "support/AudioFixtures.h"
#include "support/FifoGuard.h"
#include "support/HostileBundle.h"
#include "support/PngPicture.h"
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

// Exact silence (both channels exactly 0) in a recording: the longest run of such frames, and
// how many stand alone between sounding frames (a click where a take begins).
struct Silence {
    std::size_t longestRun = 0;
    std::size_t lone = 0;
};

Silence silenceIn(const testing_support::SoxAudio& audio) {
    Silence found;
    std::size_t run = 0;
    for (std::size_t i = 0; i < audio.frames(); ++i) {
        if (audio.at(i, 0) == 0.0f && audio.at(i, 1) == 0.0f) {
            found.longestRun = std::max(found.longestRun, ++run);
            continue;
        }
        if (run == 1 && i >= 2) ++found.lone;
        run = 0;
    }
    return found;
}

// A file as the recorder must leave it in every case: the header counts exactly the whole
// frames the file holds, and sox reads it without a complaint. Returns what sox read.
testing_support::SoxAudio expectWholeValidFile(const std::string& wav, const std::string& scratch) {
    const std::string bytes = testing_support::readBytes(wav);
    EXPECT_GT(bytes.size(), kWavFloatHeaderBytes);
    EXPECT_EQ(bytes.size(), kWavFloatHeaderBytes + headerFrames(bytes) * kFrameBytes) << "whole frames, all counted";
    auto audio = soxRead(wav, scratch);
    EXPECT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.frames(), headerFrames(bytes));
    return audio;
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
    // Where the takes go is said once: every take of the session joins the same file.
    EXPECT_EQ(count(run.errors(), "qov-dudurod: Recording what plays into " + wav + "."), 1u) << run.errors();
    EXPECT_EQ(count(run.output(), "was selected for loading into the player"), 3u) << run.output();
    const auto audio = soxRead(wav, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    // Each take holds about a second: one take alone would be far shorter.
    EXPECT_GE(audio.seconds(), 2.9);
    EXPECT_LE(audio.seconds(), 4.5);
    // The takes join: no take begins with silence, not even a single frame of it.
    const Silence quiet = silenceIn(audio);
    EXPECT_EQ(quiet.lone, 0u) << "lone silent frames";
    EXPECT_LE(quiet.longestRun, 2u);
}

struct RefusedOutput {
    const char* name;
    std::string (*path)(const TempFolder&);
    bool reader;       // a reader holds the named pipe open
    const char* kind;  // what the program says the path is
};

void PrintTo(const RefusedOutput& output, std::ostream* os) { *os << output.name; }

class ProgramRecordingRefused : public ::testing::TestWithParam<RefusedOutput> {};

// A target that is not a regular file is refused at Play, at once (a named pipe is never
// opened, so nothing waits for a reader and nothing reaches one): the reason goes to standard
// error once, the session ends with status 1.
TEST_P(ProgramRecordingRefused, AtPlayWithTheReasonOnStandardErrorAndStatusOne) {
    TempFolder temp;
    const std::string path = GetParam().path(temp);
    const int reader = GetParam().reader ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ProgramRun run(kProgram, {"--headless", "--audio", "wav:" + path, "--script", "press play; run 1; quit"},
                   {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
    EXPECT_EQ(run.wait(30), 1) << run.output() << run.errors();
    EXPECT_EQ(run.errors(), "qov-dudurod: The loop could not start: The recording file '" + path + "' is " +
                                GetParam().kind +
                                ", not a regular file; give the name of a new file or of an existing regular file.\n"
                                "qov-dudurod: 'press play' did not start the loop.\n");
    if (reader >= 0) {
        char byte = 0;
        EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing reached the reader";
        ::close(reader);
    }
}

std::string fifoIn(const TempFolder& temp) {
    const std::string path = temp / "pipe.wav";
    testing_support::makeFifo(path);
    return path;
}

// A link named like the take, aimed at a file the user did not name: never followed.
std::string linkIn(const TempFolder& temp) {
    temp.write("secret", "not a recording");
    const std::string path = temp / "take.wav";
    std::filesystem::create_symlink(temp / "secret", path);
    return path;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ProgramRecordingRefused,
    ::testing::Values(RefusedOutput{"Device", [](const TempFolder&) { return std::string("/dev/full"); }, false, "a device"},
                      RefusedOutput{"NamedPipe", fifoIn, false, "a named pipe"},
                      RefusedOutput{"NamedPipeWithAReader", fifoIn, true, "a named pipe"},
                      RefusedOutput{"Folder", [](const TempFolder& t) { return t.path(); }, false, "a folder"},
                      RefusedOutput{"SymbolicLink", linkIn, false, "a symbolic link"}),
    [](const auto& info) { return std::string(info.param.name); });

// A recording path whose folder part passes through another user's link in a folder that
// every user may write (/tmp and its like) is refused at Play like any other refused target:
// the link is not followed, so the file of the program's user it points at stays as it was.
TEST(ProgramRecording, AnotherUsersLinkInASharedFolderIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs the superuser to lay out";
    TempFolder temp;
    temp.makeFolder("private");
    ASSERT_EQ(::chmod((temp / "private").c_str(), 0700), 0);
    temp.write("private/take.wav", "only root writes here");
    temp.makeFolder("shared");
    ASSERT_EQ(::chmod((temp / "shared").c_str(), 01777), 0);
    std::filesystem::create_symlink(temp / "private", temp / "shared/sub");
    ASSERT_EQ(::lchown((temp / "shared/sub").c_str(), 65534, 65534), 0);
    const std::string path = temp / "shared/sub/take.wav";
    ProgramRun run(kProgram, {"--headless", "--audio", "wav:" + path, "--script", "press play; run 1; quit"},
                   {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
    EXPECT_EQ(run.wait(30), 1) << run.output() << run.errors();
    EXPECT_EQ(run.errors(), "qov-dudurod: The loop could not start: The recording file '" + path +
                                "' lies behind the symbolic link '" + (temp / "shared/sub") +
                                "', which belongs to another user (uid 65534) in the shared folder '" +
                                (temp / "shared") +
                                "', so it is not followed; give a path that does not pass through another user's "
                                "link.\nqov-dudurod: 'press play' did not start the loop.\n");
    EXPECT_EQ(temp.read("private/take.wav"), "only root writes here");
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
    EXPECT_NE(errors.find("qov-dudurod: Writing the recording '" + disk + "/o.wav' failed: No space left on device."),
              std::string::npos)
        << errors;
    EXPECT_EQ(count(errors, "No space left on device"), 1u) << "the reason is told once\n" << errors;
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

// A file-size limit (ulimit -f) that the recording reaches: the program is not killed by it;
// it says why once, keeps what fit as whole frames with a header counting them, and ends
// with status 1.
TEST(ProgramRecording, AFileSizeLimitStopsTheRecordingKeepsWholeFramesAndEndsWithStatusOne) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    constexpr std::uint64_t kLimit = 200 * 1024;  // ulimit -f counts KiB: about half a second
    ProgramRun run("/bin/bash",
                   {"-c",
                    "ulimit -f 200 && exec \"$0\" --headless --audio \"wav:$1\" --script 'wait-unit 20; press unit; "
                    "press play; run 2; press stop; quit'",
                    kProgram, wav},
                   {}, temp / "run");
    ASSERT_EQ(run.wait(), 1) << run.output() << run.errors();
    const std::string errors = run.errors();
    EXPECT_NE(errors.find("qov-dudurod: Writing the recording '" + wav + "' failed: File too large."),
              std::string::npos)
        << errors;
    EXPECT_EQ(count(errors, "File too large"), 1u) << errors;
    EXPECT_NE(errors.find("qov-dudurod: the recording is incomplete"), std::string::npos) << errors;
    const auto audio = expectWholeValidFile(wav, temp / "sox");
    EXPECT_EQ(audio.frames(), (kLimit - kWavFloatHeaderBytes) / kFrameBytes) << "every whole frame that fit";
}

// A recording that stops in the middle of a take stops the loop at once: the button reads Play
// again (so the script can press it), the user is told right then, and the next Play says why
// it cannot record. The session ends with status 1.
TEST(ProgramRecording, AFailingRecordingStopsTheLoopAtOnceAndTheButtonReadsPlay) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun run("/bin/bash",
                   {"-c",
                    "ulimit -f 200 && exec \"$0\" --headless --audio \"wav:$1\" --script 'wait-unit 20; press unit; "
                    "press play; run 2; press play; quit'",
                    kProgram, wav},
                   {}, temp / "run");
    ASSERT_EQ(run.wait(), 1) << run.output() << run.errors();
    const std::string errors = run.errors();
    std::size_t at = 0;
    for (const std::string line :
         {"qov-dudurod: Writing the recording '" + wav + "' failed: File too large.",
          std::string("\nqov-dudurod: The recording stopped, so the loop was stopped too.\n"),
          "qov-dudurod: The loop could not start: The recording '" + wav + "' stopped earlier and takes no more audio.\n",
          std::string("qov-dudurod: 'press play' did not start the loop.\n"),
          std::string("qov-dudurod: the recording is incomplete")}) {
        const auto found = errors.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\n" << errors;
        at = found + line.size();
    }
    EXPECT_EQ(count(errors, "File too large"), 1u) << "the reason is told once on standard error\n" << errors;
    expectWholeValidFile(wav, temp / "sox");
}

// The same in the window: the alert over the window tells why the moment it happens, and the
// bar shows Play, not Stop. The frame is compared with the window's first picture: the button
// is the same Play under the alert's dimming.
TEST(ProgramRecording, AFailingRecordingIsToldInAnAlertAndTheWindowShowsPlay) {
    if (::access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "needs xvfb-run for a window";
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    // SDL, X11 and D-Bus keep allocations for the life of the process that the leak checker
    // reports; the program's own leaks are checked by its headless runs.
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = (inherited && *inherited ? std::string(inherited) + ":" : std::string()) +
                                    "detect_leaks=0";
    auto windowRun = [&](const std::string& limit, const std::string& script, const std::string& frame) {
        // The program's own status goes to a file: xvfb-run's may tell of its own clean-up.
        // A display number of this test's own, so that runs started in parallel do not race
        // for the same one (-a then looks upward from it for a free one).
        ProgramRun run("/usr/bin/xvfb-run",
                       {"-a", "-n", std::to_string(300 + ::getpid() % 600), "-s", "-screen 0 1024x768x24", "/bin/bash",
                        "-c",
                        limit + "\"$0\" --audio \"wav:$1\" --script \"$2\" --dump-frame \"$3\"; echo $? > \"$4\"",
                        kProgram, wav, script, frame, temp / "status"},
                       {{"ASAN_OPTIONS", asanOptions}}, temp / "run");
        run.wait(120);
        EXPECT_EQ(run.errors().find("no display found"), std::string::npos) << run.errors();
        const std::string status = TempFolder::readFile(temp / "status");
        return std::make_pair(status.empty() ? -1 : std::stoi(status), run.errors());
    };
    const auto [startStatus, startErrors] = windowRun("", "wait-unit 20; press unit; quit", temp / "start.png");
    ASSERT_EQ(startStatus, 0) << startErrors;
    const auto [status, errors] =
        windowRun("ulimit -f 200 && ", "wait-unit 20; press unit; press play; run 2; quit", temp / "failed.png");
    ASSERT_EQ(status, 1) << errors;

    const auto start = testing_support::readPNG(temp / "start.png");
    const auto failed = testing_support::readPNG(temp / "failed.png");
    ASSERT_TRUE(start.ok() && failed.ok());
    ASSERT_EQ(start.width, failed.width);
    // The alert's card lies bright in the middle, over the dimmed window.
    const auto card = failed.at(failed.width / 2, failed.height / 2);
    EXPECT_GT(card.r, 230);
    EXPECT_GT(card.g, 230);
    const auto corner = failed.at(3, failed.height - 3), plain = start.at(3, start.height - 3);
    EXPECT_LT(int(corner.r) + corner.g + corner.b, int(plain.r) + plain.g + plain.b) << "the window is dimmed";
    // The Play/Stop place in the bar (290...370 x 8...48 points): Play, dimmed by the alert.
    int differing = 0;
    for (int y = 8; y < 48; ++y)
        for (int x = 290; x < 370; ++x) {
            const auto a = start.at(x, y), b = failed.at(x, y);
            if (std::abs(a.r * 0.6 - b.r) > 6 || std::abs(a.g * 0.6 - b.g) > 6 || std::abs(a.b * 0.6 - b.b) > 6)
                ++differing;
        }
    EXPECT_LT(differing, 20) << "the bar shows Play (" << temp.path() << ")";
    if (const char* dir = std::getenv("QOV_PICTURES_DIR")) {
        std::filesystem::copy_file(temp / "failed.png", std::string(dir) + "/recording-failed-window.png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

// The log read by a pipe that closes early (`| head -n 1`): the program is not killed by it;
// it says once that the log lines are dropped, records the whole session and ends with
// status 1 (its log could not be written).
TEST(ProgramRecording, ALogPipeClosedEarlyDropsTheLogButNotTheRecording) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun run("/bin/bash",
                   {"-c",
                    "\"$0\" --headless --audio \"wav:$1\" --script 'wait-unit 20; press unit; press play; run 1.5; "
                    "press stop; quit' | head -n 1 >/dev/null; exit ${PIPESTATUS[0]}",
                    kProgram, wav},
                   {}, temp / "run");
    ASSERT_EQ(run.wait(), 1) << run.errors();
    const std::string errors = run.errors();
    EXPECT_EQ(count(errors, "qov-dudurod: the log could not be written to standard output (Broken pipe); its lines are "
                            "dropped from now on, the session goes on.\n"),
              1u)
        << errors;
    EXPECT_NE(errors.find("Recording what plays into"), std::string::npos) << errors;
    const auto audio = expectWholeValidFile(wav, temp / "sox");
    EXPECT_GE(audio.seconds(), 1.4) << "the take went on to its end";
}

struct EndBySignal {
    const char* name;
    int signal;
    int status;             // the program's exit status; -1: killed
    bool headerComplete;    // the header counts every frame in the file
    int afterMs;            // how long after the take began the signal comes
};

void PrintTo(const EndBySignal& end, std::ostream* os) { *os << end.name; }

class ProgramRecordingEndedBy : public ::testing::TestWithParam<EndBySignal> {};

// How far the header of a recording may trail the audio in its file when the program is
// killed or crashes: all but its last moments are kept.
constexpr double kMostBehindSeconds = 0.3;

// A hang-up ends the program as SIGTERM does (a complete file); a program killed outright, also
// within the first half second of its first take, leaves a file whose header counts all but the
// last moments of what reached it.
TEST_P(ProgramRecordingEndedBy, LeavesAPlayableFile) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun run(kProgram, {"--headless", "--play", "--audio", "wav:" + wav}, {}, temp / "run");
    ASSERT_TRUE(waitForError(run, "Recording what plays into")) << run.errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().afterMs));
    run.signal(GetParam().signal);
    EXPECT_EQ(run.wait(30), GetParam().status) << run.errors();

    const std::string bytes = testing_support::readBytes(wav);
    const std::uint64_t counted = headerFrames(bytes);
    const std::uint64_t inFile = (bytes.size() - kWavFloatHeaderBytes) / kFrameBytes;
    EXPECT_GE(double(inFile) / 48000.0, GetParam().afterMs / 1000.0 - 0.2) << "the recording ran";
    EXPECT_LE(counted, inFile);
    if (GetParam().headerComplete) EXPECT_EQ(counted, inFile);
    else EXPECT_LE(double(inFile - counted) / 48000.0, kMostBehindSeconds) << counted << " of " << inFile << " frames";
    const auto audio = soxRead(wav, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.errors.find("WARN"), std::string::npos) << audio.errors;
    EXPECT_EQ(audio.frames(), counted);
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramRecordingEndedBy,
                         ::testing::Values(EndBySignal{"HangUp", SIGHUP, 0, true, 2500},
                                           EndBySignal{"Kill", SIGKILL, -1, false, 2500},
                                           EndBySignal{"KillInTheFirstHalfSecond", SIGKILL, -1, false, 450}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plug-in that crashes the program while it renders (its 40th render, within the first half
// second of the take) leaves a file whose header counts all but the last moments of its audio.
TEST(ProgramRecording, APlugInThatCrashesTheProgramLeavesAPlayableFile) {
    TempFolder temp;
    auto env = testing_support::hostileBundle(temp);
    env["QOV_TEST_HOSTILE"] = "tail call on the audio thread";
    const std::string wav = temp / "o.wav";
    ProgramRun run(kProgram,
                   {"--headless", "--audio", "wav:" + wav, "--script", "wait-unit 20; press play; run 10; quit"}, env,
                   temp / "run");
    const int status = run.wait(60);
    EXPECT_NE(status, 0) << run.errors();
    ASSERT_NE(run.errors().find("Recording what plays into"), std::string::npos) << run.errors();

    const std::string bytes = testing_support::readBytes(wav);
    ASSERT_GE(bytes.size(), kWavFloatHeaderBytes);
    const std::uint64_t counted = headerFrames(bytes);
    const std::uint64_t inFile = (bytes.size() - kWavFloatHeaderBytes) / kFrameBytes;
    EXPECT_GE(double(inFile) / 48000.0, 0.35) << "the take ran to the crash";
    EXPECT_LE(counted, inFile);
    EXPECT_LE(double(inFile - counted) / 48000.0, kMostBehindSeconds) << counted << " of " << inFile << " frames";
    const auto audio = soxRead(wav, temp / "sox");
    ASSERT_TRUE(audio.ok) << audio.errors;
    EXPECT_EQ(audio.frames(), counted);
}

// Two programs recording into one file at once (two `scripts/run` at the same moment, with
// the demo file) would leave one file of both their audio: the second refuses at Play, says why
// and ends with status 1, as for any refused recording; the first records on undisturbed.
TEST(ProgramRecording, ASecondProgramRecordingIntoTheSameFileIsRefused) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun first(kProgram, {"--headless", "--play", "--audio", "wav:" + wav}, {}, temp / "first");
    ASSERT_TRUE(waitForError(first, "Recording what plays into")) << first.errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ProgramRun second(kProgram, {"--headless", "--audio", "wav:" + wav, "--script", "press play; run 1; quit"},
                      {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "second");
    EXPECT_EQ(second.wait(30), 1) << second.output() << second.errors();
    EXPECT_EQ(second.errors(), "qov-dudurod: The loop could not start: The recording file '" + wav +
                                   "' is being written by another program right now (or by another recording of this "
                                   "one); it was left as it is. Wait until that one has ended, or give another file "
                                   "name.\nqov-dudurod: 'press play' did not start the loop.\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait(30), 0) << first.errors();
    const auto audio = expectWholeValidFile(wav, temp / "sox");
    EXPECT_GE(audio.seconds(), 0.5) << "the first program's take, whole";
}

}  // namespace
