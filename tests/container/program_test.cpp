// The qov-dudurod program as a user runs it: scripted headless sessions recorded to WAV,
// missing or damaged plug-ins and bad command lines.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"
#include "support/DamagedModules.h"
#include "support/LeftoverProcesses.h"
#include "support/PngPicture.h"
#include "support/ProgramRunner.h"
#include "support/TempFolder.h"

namespace {

using testing_support::linesStartingWith;
using testing_support::ProgramRun;
using testing_support::TempFolder;

const std::string kProgram = QOV_PROGRAM;
const std::string kBundle = QOV_CONTAINER_BUNDLE_DIR;

constexpr double kPi = 3.14159265358979323846;

// The lines a successful start writes, in this order (other lines may come between).
const std::vector<std::string> kStartSequence = {
    "Info: Main view controller loaded.",
    "NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!",
    "AUExtensionManager: Loaded component has following properties.",
    "AUExtension (",
    "type: aumf",
    "subtype: qvfl",
    "manufacturer: ZRKT",
    "flags: 0x00000002",
    ")",
    "AUExtensionManager: Audio unit was found, making connections now ...",
    "AUEnginePlayer: A new audio unit will be connected.",
    "AUExtensionManager: Performed audio unit connection.",
    "ViewController: Loading the audio unit's interface...",
    "WARNING: Audio unit is nil (yet?).",
};

// Index of each expected line in `lines`, searched in order; -1 where one is missing.
std::ptrdiff_t missingFromSequence(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    auto at = lines.begin();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        at = std::find(at, lines.end(), expected[i]);
        if (at == lines.end()) return static_cast<std::ptrdiff_t>(i);
        ++at;
    }
    return -1;
}

struct Audio {
    double rate = 0;
    std::vector<float> mono;  // channels averaged
    double seconds() const { return rate > 0 ? double(mono.size()) / rate : 0; }
};

// Reads the recorder's WAV file (32-bit float or 16-bit PCM, interleaved), averaged to mono.
Audio readWav(const std::string& path) {
    const std::string bytes = testing_support::TempFolder::readFile(path);
    Audio audio;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return audio;
    std::uint16_t format = 0, channels = 0, bits = 0;
    std::uint32_t rate = 0;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const std::string id = bytes.substr(at, 4);
        const std::size_t body = at + 8;
        if (id == "fmt " && size >= 16) {
            std::memcpy(&format, bytes.data() + body, 2);
            std::memcpy(&channels, bytes.data() + body + 2, 2);
            std::memcpy(&rate, bytes.data() + body + 4, 4);
            std::memcpy(&bits, bytes.data() + body + 14, 2);
        } else if (id == "data" && channels > 0) {
            const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
            const std::size_t frameBytes = std::size_t(channels) * bits / 8;
            for (std::size_t f = body; frameBytes && f + frameBytes <= end; f += frameBytes) {
                double sum = 0;
                for (std::size_t c = 0; c < channels; ++c) {
                    if (format == 3 && bits == 32) {
                        float v;
                        std::memcpy(&v, bytes.data() + f + c * 4, 4);
                        sum += v;
                    } else if (format == 1 && bits == 16) {
                        std::int16_t v;
                        std::memcpy(&v, bytes.data() + f + c * 2, 2);
                        sum += v / 32768.0;
                    }
                }
                audio.mono.push_back(float(sum / channels));
            }
            audio.rate = rate;
            return audio;
        }
        at = body + size + (size & 1);
    }
    return audio;
}

Audio decodeLoop(const std::string& path) {
    Audio audio;
    auto file = AVAudioFile::openForReading(URL::fileURL(path));
    if (!file) return audio;
    auto& f = **file;
    audio.rate = f.processingFormat()->sampleRate();
    auto buffer = AVAudioPCMBuffer::create(f.processingFormat(), AUAudioFrameCount(f.length()));
    Error error;
    if (!buffer || !f.read(*buffer, AUAudioFrameCount(f.length()), error)) return Audio{};
    const auto channels = f.processingFormat()->channelCount();
    for (AUAudioFrameCount i = 0; i < buffer->frameLength(); ++i) {
        double sum = 0;
        for (std::uint32_t c = 0; c < channels; ++c) sum += buffer->floatChannelData()[c][i * buffer->stride()];
        audio.mono.push_back(float(sum / channels));
    }
    return audio;
}

double rms(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += double(v) * v;
    return x.empty() ? 0 : std::sqrt(s / double(x.size()));
}

void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * kPi / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wn(1);
            for (std::size_t k = 0; k < len / 2; ++k, wn *= w) {
                const auto u = a[i + k], v = a[i + k + len / 2] * wn;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

// The dry loop brought to `rate` by linear interpolation (as the engine's mixer does) and
// repeated to `frames` frames.
Audio resampledLoop(const Audio& loop, double rate, std::size_t frames) {
    Audio out;
    out.rate = rate;
    const double step = loop.rate / rate;
    for (std::size_t i = 0; i < frames; ++i) {
        const double pos = std::fmod(double(i) * step, double(loop.mono.size()));
        const std::size_t i0 = std::size_t(pos);
        const double t = pos - double(i0);
        out.mono.push_back(float(loop.mono[i0] * (1 - t) + loop.mono[(i0 + 1) % loop.mono.size()] * t));
    }
    return out;
}

// How closely `recording` follows the dry loop: the largest normalised correlation between
// the recording and the resampled loop started anywhere within its first second. A
// recording of the dry loop gives about 1; a flanger's delayed, fed-back copy pulls it down.
double similarityToDryLoop(const Audio& recording, const Audio& loop) {
    const std::size_t n = recording.mono.size();
    const std::size_t maxLag = std::size_t(recording.rate);
    const Audio dry = resampledLoop(loop, recording.rate, n + maxLag);
    std::size_t size = 1;
    while (size < n + maxLag) size <<= 1;
    std::vector<std::complex<double>> x(size), y(size);
    for (std::size_t i = 0; i < n; ++i) x[i] = recording.mono[i];
    for (std::size_t i = 0; i < n + maxLag; ++i) y[i] = dry.mono[i];
    fft(x);
    fft(y);
    // corr[lag] = sum x[i] y[i + lag]: the inverse transform of conj(X) Y.
    for (std::size_t k = 0; k < size; ++k) x[k] = std::conj(std::conj(x[k]) * y[k]);
    fft(x);
    std::vector<double> energy(n + maxLag + 1, 0.0);
    for (std::size_t i = 0; i < n + maxLag; ++i) energy[i + 1] = energy[i] + double(dry.mono[i]) * dry.mono[i];
    double recordingEnergy = 0;
    for (float v : recording.mono) recordingEnergy += double(v) * v;
    double best = 0;
    for (std::size_t lag = 0; lag < maxLag; ++lag) {
        const double corr = x[lag].real() / double(size);
        const double e = energy[lag + n] - energy[lag];
        if (e > 0 && recordingEnergy > 0) best = std::max(best, corr / std::sqrt(e * recordingEnergy));
    }
    return best;
}

// How closely `recording` follows the dry loop, window by window: the median, over quarter-second
// windows, of each window's best normalised correlation with the resampled loop at any position
// in it. A late audio cycle that shifts the rest of the recording does not pull it down; a
// flanger's delayed, fed-back copy does.
double windowedSimilarityToDryLoop(const Audio& recording, const Audio& loop) {
    const std::size_t loopFrames = std::size_t(double(loop.mono.size()) * recording.rate / loop.rate);
    const std::size_t window = std::size_t(recording.rate / 4);
    const Audio dry = resampledLoop(loop, recording.rate, loopFrames + window);
    std::size_t size = 1;
    while (size < loopFrames + window) size <<= 1;
    std::vector<std::complex<double>> y(size);
    for (std::size_t i = 0; i < dry.mono.size(); ++i) y[i] = dry.mono[i];
    fft(y);
    std::vector<double> energy(dry.mono.size() + 1, 0.0);
    for (std::size_t i = 0; i < dry.mono.size(); ++i) energy[i + 1] = energy[i] + double(dry.mono[i]) * dry.mono[i];
    std::vector<double> scores;
    for (std::size_t start = 0; start + window <= recording.mono.size(); start += window) {
        std::vector<std::complex<double>> x(size);
        double windowEnergy = 0;
        for (std::size_t i = 0; i < window; ++i) {
            x[i] = recording.mono[start + i];
            windowEnergy += double(recording.mono[start + i]) * recording.mono[start + i];
        }
        fft(x);
        for (std::size_t k = 0; k < size; ++k) x[k] = std::conj(std::conj(x[k]) * y[k]);
        fft(x);
        double best = 0;
        for (std::size_t lag = 0; lag < loopFrames; ++lag) {
            const double e = energy[lag + window] - energy[lag];
            if (e > 0 && windowEnergy > 0) best = std::max(best, x[lag].real() / double(size) / std::sqrt(e * windowEnergy));
        }
        scores.push_back(best);
    }
    if (scores.empty()) return 0;
    std::nth_element(scores.begin(), scores.begin() + std::ptrdiff_t(scores.size() / 2), scores.end());
    return scores[scores.size() / 2];
}

std::string selectedLoop(const std::string& output) {
    std::smatch m;
    static const std::regex re("AUEnginePlayer: Audio file at '([^']+)' was selected");
    return std::regex_search(output, m, re) ? m[1].str() : std::string();
}

TEST(Program, ScriptedHeadlessSessionRecordsThreeSecondsOfFlangedLoopAndOpensHelp) {
    TempFolder temp;
    const std::string wav = temp / "o.wav";
    ProgramRun run(kProgram,
                   {"--headless", "--audio", "wav:o.wav", "--script",
                    "wait-unit 20; press unit; press play; run 3; press stop; press help; quit"},
                   {{"QOV_SEED", "7"}, {"XDG_CONFIG_HOME", temp / "config"}}, temp / "run", temp.path());
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.wait(), 0) << run.errors();
    // The program keeps no settings file (as its manual says).
    EXPECT_FALSE(std::filesystem::exists(temp / "config")) << "the session wrote into the configuration folder";
    const auto lines = run.outputLines();
    EXPECT_EQ(missingFromSequence(lines, kStartSequence), -1) << run.output();
    EXPECT_EQ(missingFromSequence(lines, {"AUEnginePlayer: Audio engine starting.", "AUEnginePlayer: Audio engine stopping.",
                                          "ShowHelp"}),
              -1)
        << run.output();
    EXPECT_TRUE(linesStartingWith(lines, {"ERROR", "Error", "AUEnginePlayer::ERROR: Could"}).empty()) << run.output();
    EXPECT_NE(run.errors().find("Recording what plays into o.wav"), std::string::npos) << run.errors();
    // At its end the log tells what was played, for scripts/run's summary.
    EXPECT_TRUE(std::regex_search(run.output(), std::regex("\nInfo: Played [23]\\.[0-9]{2} seconds of audio; the effect was in "
                                                           "the signal path throughout\\.\n")))
        << run.output();

    const Audio out = readWav(wav);
    ASSERT_GT(out.rate, 0) << "no readable WAV at " << wav;
    EXPECT_GE(out.seconds(), 2.9);
    EXPECT_LE(out.seconds(), 4.5);
    EXPECT_GT(rms(out.mono), 0.01) << "the recording is silent";
    {
        // sox (an outside reader) finds the same length in the file.
        ProgramRun sox("/bin/sh", {"-c", "sox \"$0\" -n stat", wav}, {}, temp / "sox");
        ASSERT_EQ(sox.wait(), 0) << sox.errors();
        std::smatch m;
        const std::string stat = sox.errors();
        static const std::regex length("Length \\(seconds\\): +([0-9.]+)");
        ASSERT_TRUE(std::regex_search(stat, m, length)) << stat;
        EXPECT_NEAR(std::stod(m[1].str()), out.seconds(), 0.001);
    }

    const std::string loopPath = selectedLoop(run.output());
    ASSERT_FALSE(loopPath.empty());
    const Audio loop = decodeLoop(loopPath);
    ASSERT_FALSE(loop.mono.empty());
    // The measure itself: the dry loop, started anywhere in the first second, is found.
    Audio dryRecording = resampledLoop(loop, out.rate, out.mono.size() + std::size_t(out.rate));
    dryRecording.mono.erase(dryRecording.mono.begin(), dryRecording.mono.begin() + std::ptrdiff_t(out.rate / 3));
    dryRecording.mono.resize(out.mono.size());
    EXPECT_GT(similarityToDryLoop(dryRecording, loop), 0.99);
    EXPECT_LT(similarityToDryLoop(out, loop), 0.8) << "the recording sounds like the dry loop";
    EXPECT_GT(windowedSimilarityToDryLoop(dryRecording, loop), 0.99);
    EXPECT_LT(windowedSimilarityToDryLoop(out, loop), 0.8) << "the recording sounds like the dry loop";
}

const std::string kAppex = "bundle/PlugIns/QOV Dudurod Extension.appex";

// Plug-in folders of the program's bundle without a usable flanger.
void emptyPlugInFolder(const TempFolder&) {}

// The flanger's bundle with its module cut short, as an interrupted copy leaves it.
void truncatedModule(const TempFolder& t) {
    std::filesystem::create_directories(t / kAppex);
    const std::string built = kBundle + "/PlugIns/QOV Dudurod Extension.appex";
    std::filesystem::copy_file(built + "/Info.plist", t / (kAppex + "/Info.plist"));
    std::filesystem::copy_file(built + "/QOV Dudurod Extension.so", t / (kAppex + "/QOV Dudurod Extension.so"));
    std::filesystem::resize_file(t / (kAppex + "/QOV Dudurod Extension.so"), 4096);
}

// The lines of a run's standard error.
std::vector<std::string> errorLines(const ProgramRun& run) {
    std::vector<std::string> lines;
    std::istringstream in(run.errors());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The flanger's bundle at `bundle` (relative to the temp folder), its module as the build made
// it or with the 4 KiB block holding `damage` zeroed, as a damaged disk leaves it.
void flangerBundle(const TempFolder& t, const std::string& bundle,
                   std::optional<testing_support::ModulePart> damage = std::nullopt) {
    const std::string built = kBundle + "/PlugIns/QOV Dudurod Extension.appex";
    std::filesystem::create_directories(t / bundle);
    std::filesystem::copy_file(built + "/Info.plist", t / (bundle + "/Info.plist"));
    if (damage) {
        testing_support::writeDamagedModule(built + "/QOV Dudurod Extension.so", t / (bundle + "/QOV Dudurod Extension.so"),
                                            *damage);
    } else {
        std::filesystem::copy_file(built + "/QOV Dudurod Extension.so", t / (bundle + "/QOV Dudurod Extension.so"));
    }
}

// The program's own plug-in folder holding a damaged flanger.
std::function<void(const TempFolder&)> damagedModule(testing_support::ModulePart part) {
    return [part](const TempFolder& t) { flangerBundle(t, kAppex, part); };
}

// The program's own plug-in folder holding the flanger's declaration with a test module that
// crashes at `fault` ("create": when it makes its unit, "render": at its first render).
std::function<void(const TempFolder&)> faultingModule(const std::string& fault) {
    return [fault](const TempFolder& t) {
        flangerBundle(t, kAppex);
        std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_faults_" + fault + ".so",
                                   t / (kAppex + "/QOV Dudurod Extension.so"),
                                   std::filesystem::copy_options::overwrite_existing);
    };
}

// The program with its own bundle at temp/bundle (the real loops, plug-ins as `layout` lays
// them out), no plug-in folders of the user's or the system's and a cache folder of its own.
std::map<std::string, std::string> bundleWithout(const TempFolder& temp, const std::function<void(const TempFolder&)>& layout) {
    std::filesystem::create_directories(temp / "bundle/PlugIns");
    std::filesystem::create_directory_symlink(kBundle + "/Resources", temp / "bundle/Resources");
    layout(temp);
    return {{"QOV_BUNDLE_DIR", temp / "bundle"},
            {"XDG_DATA_HOME", temp / "data"},
            {"XDG_DATA_DIRS", temp / "system"},
            {"XDG_CACHE_HOME", temp / "cache"}};
}

struct MissingPlugIn {
    const char* name;
    // Lays out the plug-in folder of the program's bundle.
    std::function<void(const TempFolder&)> layout;
    std::vector<std::string> finderErrors;
    const char* message;
    // Part of the registry's line refusing the module, when one is expected. (A crash shows as
    // a crash in the product's build; the sanitizers' builds report it and end with status 1.)
    const char* refusal = nullptr;
};

class ProgramWithoutItsPlugIn : public ::testing::TestWithParam<MissingPlugIn> {};

TEST_P(ProgramWithoutItsPlugIn, AScriptWaitingForItSaysSoAndExitsWithStatusThree) {
    TempFolder temp;
    ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 20; press play; run 1; quit"},
                   bundleWithout(temp, GetParam().layout), temp / "run");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 3) << run.output() << run.errors();
    const auto errors = linesStartingWith(run.outputLines(), {"ERROR", "Error", "AudioComponentDescription("});
    EXPECT_EQ(errors, GetParam().finderErrors) << run.output();
    EXPECT_NE(run.errors().find(GetParam().message), std::string::npos) << run.errors();
    if (GetParam().refusal) {
        const auto refusals = linesStartingWith(errorLines(run), {"AudioComponentRegistry: refused '"});
        ASSERT_EQ(refusals.size(), 1u) << run.errors();
        EXPECT_NE(refusals[0].find(GetParam().refusal), std::string::npos) << refusals[0];
        EXPECT_NE(refusals[0].find(" in a separate process"), std::string::npos) << refusals[0];
    }
    EXPECT_EQ(run.output().find("AUEnginePlayer: Audio engine starting."), std::string::npos) << "nothing played";
}

// A session that does not wait for the flanger goes on without it: the unit button shows the
// empty placeholder and Play plays the loop dry.
TEST(ProgramWithoutItsPlugInPlaysDry, AScriptThatDoesNotWaitForItRecordsTheDryLoop) {
    struct Case {
        const char* name;
        void (*layout)(const TempFolder&);
        const char* message;
    };
    for (const Case& c : {Case{"no plug-in", emptyPlugInFolder, "was not found"},
                          Case{"module cut short", truncatedModule, "was found but could not be loaded"}}) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        ProgramRun run(kProgram,
                       {"--headless", "--audio", "wav:" + (temp / "dry.wav"), "--script",
                        "press unit; press play; run 2; press stop; quit"},
                       [&] {
                           // The loop of the scripted session above, whose dry sound the
                           // measure finds (noise-like loops resample too differently).
                           auto env = bundleWithout(temp, c.layout);
                           env["QOV_SEED"] = "7";
                           return env;
                       }(),
                       temp / "run");
        ASSERT_TRUE(run.started());
        ASSERT_EQ(run.wait(), 0) << run.output() << run.errors();
        EXPECT_NE(run.errors().find(c.message), std::string::npos) << run.errors();
        EXPECT_NE(run.errors().find("the loop plays without the effect"), std::string::npos) << run.errors();
        EXPECT_EQ(missingFromSequence(run.outputLines(), {"AUEnginePlayer: The player was connected to the mainMixerNode.",
                                                          "AUEnginePlayer: Audio engine starting.",
                                                          "AUEnginePlayer: Audio engine stopping."}),
                  -1)
            << run.output();
        EXPECT_TRUE(std::regex_search(run.output(), std::regex("\nInfo: Played [12]\\.[0-9]{2} seconds of audio; the effect was "
                                                               "never in the signal path\\.\n")))
            << run.output();
        const Audio out = readWav(temp / "dry.wav");
        ASSERT_GT(out.seconds(), 1.5) << run.errors();
        const Audio loop = decodeLoop(selectedLoop(run.output()));
        ASSERT_FALSE(loop.mono.empty());
        EXPECT_GT(windowedSimilarityToDryLoop(out, loop), 0.95) << "the recording is not the dry loop";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramWithoutItsPlugIn,
    ::testing::Values(
        MissingPlugIn{"EmptyFolder", [](const TempFolder&) {}, {"ERROR: There were no audio units found."},
                      "was not found"},
        MissingPlugIn{"UnreadableDeclaration",
                      [](const TempFolder& t) { t.write(kAppex + "/Info.plist", "<?xml version=\"1.0\"?><plist><dict><key>"); },
                      {"ERROR: There were no audio units found."},
                      "was not found"},
        MissingPlugIn{"TruncatedModule", truncatedModule,
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "could not be loaded"},
        MissingPlugIn{"DamagedModule",
                      [](const TempFolder& t) {
                          std::filesystem::create_directories(t / kAppex);
                          std::filesystem::copy_file(kBundle + "/PlugIns/QOV Dudurod Extension.appex/Info.plist",
                                                     t / (kAppex + "/Info.plist"));
                          t.write(kAppex + "/QOV Dudurod Extension.so", std::string(4096, '\x7f'));
                      },
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "could not be loaded"},
        // Modules of the right size with a block of zeros pass the header check, and loading
        // them kills the process that does; the trial in a separate process finds that out.
        MissingPlugIn{"ZeroedDynamicSymbols", damagedModule(testing_support::ModulePart::dynamicSymbols),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it "},
        MissingPlugIn{"ZeroedRelocations", damagedModule(testing_support::ModulePart::relocations),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it stopped its trial load in a separate process with status 127; "
                      "it said: \"Inconsistency detected by ld.so"},
        MissingPlugIn{"ZeroedProcedureRelocations", damagedModule(testing_support::ModulePart::procedureRelocations),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it "},
        // Modules that load cleanly and crash in the session: the trial plays one with them.
        MissingPlugIn{"CrashesWhenItMakesItsUnit", faultingModule("create"),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it crashed when it was tried in a separate process (SIGSEGV"},
        MissingPlugIn{"CrashesAtItsFirstRender", faultingModule("render"),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it crashed when it was tried in a separate process (SIGSEGV"},
        MissingPlugIn{"ZeroedDynamicSection", damagedModule(testing_support::ModulePart::dynamicSection),
                      {"AudioComponentDescription(componentType: 1635085670, componentSubType: 1903584876, "
                       "componentManufacturer: 1515342676, componentFlags: 2, componentFlagsMask: 0)",
                       "Error: Could not instantiate audio unit."},
                      "was found but could not be loaded",
                      "/QOV Dudurod Extension.so': it "}),
    [](const auto& info) { return std::string(info.param.name); });

// A damaged flanger in the program's own plug-in folder, read first, does not hide a good copy
// in the user's: the damaged one is refused with its line, the good one loaded. The next start
// knows both verdicts from the cache and tries neither again (the cache file stays as it was).
TEST(ProgramWithADamagedPlugIn, LoadsAGoodCopyFromTheUsersFolderAndRemembersBothVerdicts) {
    TempFolder temp;
    const auto env = bundleWithout(temp, [](const TempFolder& t) {
        flangerBundle(t, kAppex, testing_support::ModulePart::dynamicSection);
        flangerBundle(t, "data/audio-units/QOV Dudurod Extension.appex");
    });
    const std::string refusal = "AudioComponentRegistry: refused '" +
                                std::filesystem::canonical(temp / kAppex).string() + "/QOV Dudurod Extension.so': it ";
    const std::string cache = temp / "cache/bundle/plug-in-trials";
    struct stat first {};
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start == 1 ? "first start" : "second start");
        ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 20; quit"}, env,
                       temp / ("run" + std::to_string(start)));
        ASSERT_TRUE(run.started());
        ASSERT_EQ(run.wait(), 0) << run.output() << run.errors();
        EXPECT_EQ(missingFromSequence(run.outputLines(), kStartSequence), -1) << run.output();
        const auto refusals = linesStartingWith(errorLines(run), {"AudioComponentRegistry: refused '"});
        ASSERT_EQ(refusals.size(), 1u) << run.errors();
        EXPECT_TRUE(refusals[0].starts_with(refusal)) << refusals[0];
        EXPECT_NE(refusals[0].find(" in a separate process"), std::string::npos) << refusals[0];
        EXPECT_EQ(run.errors().find("could not be loaded"), std::string::npos) << run.errors();
        struct stat now {};
        ASSERT_EQ(::stat(cache.c_str(), &now), 0) << "the verdicts are kept in " << cache;
        if (start == 1) {
            first = now;
            const std::string remembered = TempFolder::readFile(cache);
            EXPECT_NE(remembered.find("\nusable\t"), std::string::npos) << remembered;
            EXPECT_NE(remembered.find("\nrefused\t"), std::string::npos) << remembered;
        } else {
            EXPECT_TRUE(now.st_ino == first.st_ino && now.st_mtim.tv_sec == first.st_mtim.tv_sec &&
                        now.st_mtim.tv_nsec == first.st_mtim.tv_nsec)
                << "no module was tried again (a new verdict would have rewritten the cache file)";
        }
    }
}

// A plug-in module copied into the program's own plug-in folder as the flanger's, with the
// flanger's declaration.
std::function<void(const TempFolder&)> testModuleAsFlanger(const std::string& module) {
    return [module](const TempFolder& t) {
        std::filesystem::create_directories(t / kAppex);
        std::filesystem::copy_file(kBundle + "/PlugIns/QOV Dudurod Extension.appex/Info.plist", t / (kAppex + "/Info.plist"));
        std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/" + module,
                                   t / (kAppex + "/QOV Dudurod Extension.so"));
    };
}

// A flanger whose unit creation never returns (damage the trial does not meet) keeps the
// program from ending no longer: once the creation is found stuck (asleep in the module's code
// for 4 s), the program says so and ends with the status of a flanger that could not be
// loaded, and Ctrl-C (or SIGTERM) ends it with the signal's status (it cannot end cleanly), both
// without joining the stuck worker. (They once took 12 to 18 seconds: the shutdown gave the
// worker its 10 seconds and more.) The module notes when its unit's creation has begun; the case
// without a signal starts with the trial's verdict kept by an earlier start, so that the
// creation begins well within the wait however busy the machine is.
TEST(ProgramWithAStuckPlugIn, EndsSoonAfterTheWaitOrCtrlCWhenTheUnitsCreationNeverReturns) {
    struct Case {
        const char* name;
        const char* script;
        int signal;  // sent once the unit's creation has begun (0: none)
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"the creation is found stuck", "wait-unit 20; press play; quit", 0, 3,
         "The flanger plug-in \"QOV Dudurod Extension\" stopped responding while it made its unit"},
        {"Ctrl-C", "wait-unit 60; quit", SIGINT, 130, nullptr},
        {"SIGTERM", "wait-unit 60; quit", SIGTERM, 143, nullptr},
    };
    // Waits until the module's unit creation has begun in the program.
    const auto creationBegins = [](const std::string& mark, ProgramRun& run) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(mark) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return std::filesystem::exists(mark) ? ::testing::AssertionSuccess()
                                             : ::testing::AssertionFailure() << "the unit's creation never began\n" << run.errors();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        auto env = bundleWithout(temp, testModuleAsFlanger("qov_test_module_stuck_unit.so"));
        const std::string mark = temp / "creating";
        env["QOV_TEST_STUCK_MARK"] = mark;
        if (!c.signal) {
            ProgramRun earlier(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 60; quit"}, env,
                               temp / "earlier");
            ASSERT_TRUE(earlier.started());
            ASSERT_TRUE(creationBegins(mark, earlier));
            earlier.signal(SIGKILL);
            earlier.wait(60);
            std::filesystem::remove(mark);
        }
        const auto started = std::chrono::steady_clock::now();
        ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", c.script}, env, temp / "run");
        ASSERT_TRUE(run.started());
        // Without a signal: from the moment the creation could be found stuck (it began within a
        // second or two of the start, and is judged 4 s later).
        auto from = started + std::chrono::seconds(6);
        if (c.signal) {
            ASSERT_TRUE(creationBegins(mark, run));
            from = std::chrono::steady_clock::now();
            run.signal(c.signal);
        }
        EXPECT_EQ(run.wait(60), c.status) << run.output() << run.errors();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        EXPECT_LT(seconds, 9.0) << "the program gave the stuck unit's creation the time the shutdown gives workers";
        EXPECT_TRUE(std::filesystem::exists(mark)) << "the unit's creation never began";
        if (c.says) {
            EXPECT_NE(run.errors().find(c.says), std::string::npos) << run.errors();
        }
        EXPECT_NE(run.errors().find("qov-dudurod: a plug-in or background job did not return; the program ends "
                                    "without waiting for it."),
                  std::string::npos)
            << run.errors();
        EXPECT_EQ(run.errors().find("refused"), std::string::npos) << "the trial found nothing wrong: " << run.errors();
    }
}

// Ctrl-C or SIGTERM while a hanging module is tried ends the trial at once, with what the
// module forked there, and the program says nothing about the module after the user quit.
TEST(ProgramWithAHangingPlugIn, QuitsAtOnceDuringItsTrialWithoutBlamingIt) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "Ctrl-C" : "SIGTERM");
        TempFolder temp;
        auto env = bundleWithout(temp, testModuleAsFlanger("qov_test_module_forks.so"));
        env["QOV_TEST_MODULE_PIDS"] = temp / "pids";
        env["QOV_TEST_MODULE_HANGS"] = "1";
        ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 60; quit"}, env, temp / "run");
        ASSERT_TRUE(run.started());
        // The module's loading has begun in the trial (which would wait 30 seconds for it, 180
        // in the sanitizers' builds).
        ASSERT_TRUE(testing_support::waitForProcessIds(temp / "pids", 30)) << run.errors();
        const auto quit = std::chrono::steady_clock::now();
        run.signal(signal);
        EXPECT_EQ(run.wait(60), 0) << run.output() << run.errors();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quit).count();
        EXPECT_LT(seconds, 4.0) << "the program waited for the trial's time limit";
        EXPECT_EQ(run.errors().find("refused"), std::string::npos) << run.errors();
        EXPECT_EQ(run.errors().find("flanger plug-in"), std::string::npos) << run.errors();
        EXPECT_EQ(run.output().find("rror"), std::string::npos) << run.output();
        const auto left = testing_support::stillRunning(testing_support::processIdsIn(temp / "pids"));
        EXPECT_TRUE(left.empty()) << "the process the module forked in its trial lives on";
        testing_support::killLeftovers(left);
    }
}

// A start of the program on `env` that waits for the flanger and plays with it for a moment;
// status 0 and a line saying the effect was in the signal path when it played with it.
std::unique_ptr<ProgramRun> startAndPlay(const std::map<std::string, std::string>& env, const std::string& output,
                                         const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = before;
    for (const char* a : {"--headless", "--audio", "null", "--script", "wait-unit 20; press play; run 0.5; quit"})
        args.push_back(a);
    auto run = std::make_unique<ProgramRun>(before.empty() ? kProgram : before.front(),
                                            before.empty() ? args : std::vector<std::string>(args.begin() + 1, args.end()),
                                            env, output);
    EXPECT_TRUE(run->started());
    run->wait(120);
    return run;
}

bool playedWithTheEffect(const ProgramRun& run) {
    return run.output().find("AUEnginePlayer: Audio engine starting.") != std::string::npos &&
           std::regex_search(run.output(), std::regex("\nInfo: Played [0-9.]+ seconds of audio; the effect was in the "
                                                      "signal path (throughout|from [0-9.]+ seconds on)\\.\n"));
}

// Under the system's process limit a thread or a trial that cannot be started ends the program
// (or refuses the module for this run) with a line, not with an abort. A trial that starts but
// cannot start the threads it draws with (GLib stops it inside pango) says nothing about the
// module either: nothing is remembered, and the next start without the limit plays with the
// flanger. The program runs as a user id of its own, so that only its own threads and
// processes count against the limit (root's are never limited), with a cache folder of that
// user's.
TEST(ProgramUnderAProcessLimit, SaysWhatCouldNotBeStartedAndBlamesNoPlugIn) {
    if (::geteuid() != 0 || ::access("/usr/bin/prlimit", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root, prlimit and setpriv";
    }
    // Every thread the program starts before the search: the main thread, the watch over its
    // calls into plug-ins, the player's two, the global queue's two to four.
    const int beforeTheSearch = 4 + static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    struct Case {
        const char* name;
        int processes;  // the limit on the program's threads and processes, its main thread counted
        int status;
        std::vector<std::string> lines;  // in the program's standard error
    };
    const Case cases[] = {
        {"no thread at all", 1, 1,
         {"qov-dudurod: a thread could not be started (Resource temporarily unavailable); the program ends."}},
        {"no room for the trial", beforeTheSearch, 3,
         {"' in this run: it cannot be tried in a separate process before it is loaded (the trial program '" + kBundle +
              "/qov-plugin-probe' could not be started: Resource temporarily unavailable: the number of processes this "
              "user may run (ulimit -u)); the next start tries it again.",
          "qov-dudurod: The flanger plug-in \"QOV Dudurod Extension\" was not loaded in this run: the reason above is a "
          "limit of this machine"}},
        {"room for the trial, not for the threads it draws with", beforeTheSearch + 1, 3,
         {"' in this run: it cannot be tried in a separate process before it is loaded (its trial ",
          "qov-dudurod: The flanger plug-in \"QOV Dudurod Extension\" was not loaded in this run: the reason above is a "
          "limit of this machine"}},
    };
    const uid_t user = 60000 + static_cast<uid_t>(::getpid() % 4000);
    const std::vector<std::string> asUser = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                             "--regid=" + std::to_string(user), "--clear-groups", kProgram};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        ::chmod(temp.path().c_str(), 0755);
        auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
        for (const char* own : {"cache", "data"}) {
            std::filesystem::create_directories(temp / own);
            ASSERT_EQ(::chown((temp / own).c_str(), user, user), 0);
        }
        // The leak checker needs a thread of its own at the end, which the limit may not allow.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        std::vector<std::string> limited = {"/usr/bin/prlimit", "--nproc=" + std::to_string(c.processes)};
        limited.insert(limited.end(), asUser.begin(), asUser.end());
        auto run = startAndPlay(env, temp / "limited", limited);
        EXPECT_EQ(run->wait(), c.status) << run->output() << run->errors();
        for (const std::string& line : c.lines) EXPECT_NE(run->errors().find(line), std::string::npos) << line << "\n" << run->errors();
        EXPECT_EQ(run->errors().find("terminate called"), std::string::npos) << run->errors();
        EXPECT_EQ(run->errors().find("may be damaged"), std::string::npos) << run->errors();
        // Without the limit, the same user's next start plays with the flanger.
        auto next = startAndPlay(env, temp / "next", asUser);
        EXPECT_EQ(next->wait(), 0) << next->output() << next->errors();
        EXPECT_TRUE(playedWithTheEffect(*next)) << next->output() << next->errors();
        EXPECT_EQ(next->errors().find("refused"), std::string::npos) << next->errors();
    }
}

// The crash records in the program's cache folder (defined below).
std::vector<std::string> crashRecords(const std::string& cacheFolder);

// With a window, a process limit that leaves room for the program but not for everything a
// window could start ends the run too: the window draws without threads of its own, so it never
// waits for one that could not start. Every limit from just above the trial's room upwards.
TEST(ProgramUnderAProcessLimit, WithAWindowEndsAtEveryLimit) {
#if !defined(QOV_XVFB_RUN)
    GTEST_SKIP() << "needs xvfb-run";
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Twelve sanitizer-built programs with windows side by side outlast the run's deadline on a
    // busy machine; the product's own build is the one this is about.
    GTEST_SKIP() << "runs in the product's build only";
#else
    if (::geteuid() != 0 || ::access("/usr/bin/prlimit", X_OK) != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) {
        GTEST_SKIP() << "needs root, prlimit and setpriv";
    }
    const int beforeTheSearch = 3 + static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
    TempFolder temp;
    ::chmod(temp.path().c_str(), 0755);
    auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    env["SDL_FRAMEBUFFER_ACCELERATION"] = "";  // the program's own choice, not the caller's
    // The runs go side by side, each as a user of its own (the limit counts a user's processes),
    // each with a display and a cache folder of its own.
    std::vector<std::pair<int, std::unique_ptr<ProgramRun>>> runs;
    for (int processes = beforeTheSearch + 1; processes <= beforeTheSearch + 12; ++processes) {
        const uid_t user = 60000 + static_cast<uid_t>((::getpid() % 300) * 13 + processes);
        const std::string own = "user-" + std::to_string(processes);
        auto runEnv = env;
        for (const char* folder : {"cache", "data"}) {
            const std::string path = temp / (own + "/" + folder);
            std::filesystem::create_directories(path);
            ASSERT_EQ(::chown(path.c_str(), user, user), 0);
            runEnv[std::string("XDG_") + (folder == std::string("cache") ? "CACHE" : "DATA") + "_HOME"] = path;
        }
        // The program's own status goes to a file: xvfb-run's tells of its own clean-up too
        // (twelve of them side by side sometimes fail to remove their temporary folders). A
        // display number of each run's own, so that they do not race for the same one.
        runs.emplace_back(processes, std::make_unique<ProgramRun>(
            QOV_XVFB_RUN,
            std::vector<std::string>{"-a", "-n", std::to_string(200 + (::getpid() % 300) * 13 + processes), "-s",
                                     "-screen 0 1024x768x24", "/bin/bash", "-c", "\"$@\"; echo $? > \"$0\"",
                                     temp / (own + "/status"), "/usr/bin/prlimit",
                                     "--nproc=" + std::to_string(processes), "/usr/bin/setpriv",
                                     "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
                                     "--clear-groups", kProgram, "--audio", "null", "--script",
                                     "wait-unit 20; press play; press unit; run 0.5; quit"},
            runEnv, temp / ("limited-" + std::to_string(processes))));
        ASSERT_TRUE(runs.back().second->started());
    }
    for (auto& [processes, run] : runs) {
        SCOPED_TRACE("limit " + std::to_string(processes));
        EXPECT_NE(run->wait(120), -1) << "the program did not end\n" << run->output() << run->errors();
        const std::string written = TempFolder::readFile(temp / ("user-" + std::to_string(processes) + "/status"));
        const int status = written.empty() ? -1 : std::stoi(written);
        EXPECT_TRUE(status == 0 || status == 1 || status == 3) << status << "\n" << run->errors();
        EXPECT_EQ(run->errors().find("may be damaged"), std::string::npos) << run->errors();
        // A GLib error in the program's own drawing (a thread pango could not start) is no
        // crash of the plug-in.
        EXPECT_TRUE(crashRecords(temp / ("user-" + std::to_string(processes) + "/cache/bundle")).empty());
    }
#endif
}

// A window opened where no D-Bus session bus can be reached starts none: the program is never
// forked to run dbus-launch (a fork of a program with running threads whose child can hang,
// and a bus daemon left behind). A dbus-launch of the test's own, first on the PATH, notes
// whether it was run.
TEST(ProgramWithAWindow, StartsNoSessionBusWhereThereIsNone) {
#if !defined(QOV_XVFB_RUN)
    GTEST_SKIP() << "needs xvfb-run";
#else
    if (::access("/usr/bin/dbus-launch", X_OK) == 0) GTEST_SKIP() << "a dbus-launch of the system's would be run first";
    TempFolder temp;
    auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
    const std::string bin = temp / "bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(temp / "runtime");
    {
        std::ofstream launcher(bin + "/dbus-launch");
        launcher << "#!/bin/sh\necho \"$@\" >> \"" << (temp / "launched") << "\"\nexit 1\n";
    }
    ::chmod((bin + "/dbus-launch").c_str(), 0755);
    const char* path = std::getenv("PATH");
    env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    env["DBUS_SESSION_BUS_ADDRESS"] = "";  // removed
    env["XDG_RUNTIME_DIR"] = temp / "runtime";
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    ProgramRun run(QOV_XVFB_RUN,
                   {"-a", "-s", "-screen 0 1024x768x24", kProgram, "--audio", "null", "--script",
                    "wait-unit 20; press play; press unit; run 0.5; quit"},
                   env, temp / "run");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(120), 0) << run.output() << run.errors();
    EXPECT_FALSE(std::filesystem::exists(temp / "launched")) << "dbus-launch was run";
#endif
}

// Under a memory limit (ulimit -v) that leaves room to start but not for everything a session
// needs, the programs run out of memory somewhere: in a library's own set-up before the program
// runs (pixman, GLib), in the plug-in's trial, in making the flanger's unit, in preparing it to
// render when the loop starts, in loading the loop, in starting a thread, in a static
// initialiser, in the font library (which crashes or blocks when an allocation fails), in the
// display library (which ends the process with exit() while threads run) or in an allocation
// nobody catches. Wherever it happens each program ends either well or with a last line of its
// own and a status it documents, never by a signal, an exception nobody catches, GLib's trap or
// a hang, and never says the plug-in's bundle may be damaged. The limits are counted from the
// lowest one at which the system's loader maps each program and its libraries (found first, as
// it moves with the libraries' sizes): the first mebibyte above it in small steps (the
// libraries' own set-up), then a handful of limits where, for the product's build, each of the
// other places was met (scripts/sweep-memory-limits sweeps the whole range by hand). Each run
// has cache and data folders of its own, so every one tries the plug-in afresh. (The
// sanitizers' builds reserve far more address space than any such limit allows.)
TEST(ProgramUnderAMemoryLimit, EveryProgramEndsWithItsOwnLineAndBlamesNoPlugIn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' builds cannot run under an address-space limit";
#else
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    struct Program {
        const char* name;
        bool window;  // on a virtual display
        std::vector<std::string> args;  // "OUT" is replaced by a file in the run's folder
        std::vector<long> limits;       // KiB above the loader's lowest limit for the program
        std::vector<int> statuses;      // the ends it documents
        std::string prefix;             // of its own lines
    };
    // The first mebibyte above the loader's limit, where the libraries' own set-up runs out.
    std::vector<long> setUp;
    for (long kib = 0; kib <= 1000; kib += 100) setUp.push_back(kib);
    const auto with = [](std::vector<long> first, std::initializer_list<long> more) {
        first.insert(first.end(), more);
        return first;
    };
    const std::string touches = "tap 256 256\nlongpress 256 300\nwait 0.3\n";
    std::vector<Program> programs = {
        {"qov-dudurod recording a take",
         false,
         {kProgram, "--headless", "--audio", "wav:OUT", "--script",
          "wait-unit 20; press unit; press play; run 1; press stop; quit"},
         {3000, 33500, 56000, 71000, 73500, 76000},
         {0, 1, 3},
         "qov-dudurod: "},
        {"qov-dudurod playing to no output",
         false,
         {kProgram, "--headless", "--audio", "null", "--script", "wait-unit 20; press play; run 0.2; quit"},
         with(setUp, {41000, 45000, 49000, 53000, 57000, 61000, 65000, 69000, 73000}),
         {0, 1, 3},
         "qov-dudurod: "},
        {"qov-plugin-window headless",
         false,
         {QOV_PLUGIN_WINDOW, "--headless", "--script", "SCRIPT", "--out", "OUT"},
         with(setUp, {30000, 40000}),
         {0, 1},
         "qov-plugin-window: "},
        {"qov-render-panel", false, {QOV_RENDER_PANEL, "--out", "OUT"}, with(setUp, {21000, 41000}), {0, 1},
         "qov-render-panel: "},
    };
#if defined(QOV_XVFB_RUN)
    programs.push_back({"qov-dudurod in its window",
                        true,
                        {kProgram, "--audio", "null", "--script",
                         "wait-unit 20; press unit; press play; run 1; press stop; quit"},
                        {51000, 71000, 201000, 203500, 206000},
                        {0, 1, 3},
                        "qov-dudurod: "});
#endif
#if defined(QOV_XVFB_RUN)
    const std::string xvfbRun = QOV_XVFB_RUN;
#else
    const std::string xvfbRun;
#endif
    TempFolder temp;
    const auto base = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
    {
        std::ofstream(temp / "touches") << touches;
    }
    struct Run {
        std::string what;
        const Program* program;
        std::unique_ptr<ProgramRun> run;
    };
    // The lowest limit (in steps of 100 KiB) at which the system's loader maps each program: run
    // with --help, it then answers (status 0, or 1 when memory runs out in its set-up) instead of
    // the loader's 127.
    std::map<std::string, long> loaderLimits;
    for (const auto& program : programs) {
        const std::string& binary = program.args.front();
        if (loaderLimits.contains(binary)) continue;
        const auto loads = [&](long kib) {
            ProgramRun probe("/usr/bin/prlimit", {"--as=" + std::to_string(kib * 1024), binary, "--help"}, base,
                             temp / "probe");
            return probe.started() && probe.wait(60) != 127;
        };
        long low = 1000, high = 600000;
        ASSERT_TRUE(loads(high)) << binary << " does not start even under a limit of 600,000 KiB";
        while (high - low > 100) {
            const long middle = (low + high) / 2;
            (loads(middle) ? high : low) = middle;
        }
        loaderLimits[binary] = high;
    }
    std::map<const Program*, int> ranOut;
    std::vector<std::pair<const Program*, long>> all;
    for (const auto& program : programs)
        for (long kib : program.limits) all.emplace_back(&program, loaderLimits[program.args.front()] + kib);
    constexpr std::size_t kBatch = 8;  // runs side by side
    for (std::size_t first = 0; first < all.size(); first += kBatch) {
        std::vector<Run> runs;
        for (std::size_t i = first; i < std::min(all.size(), first + kBatch); ++i) {
            const auto& [program, kib] = all[i];
            const std::string own = "run-" + std::to_string(i);
            auto env = base;
            env["XDG_CACHE_HOME"] = temp / (own + "/cache");
            env["XDG_DATA_HOME"] = temp / (own + "/data");
            env["XDG_CONFIG_HOME"] = temp / (own + "/config");
            std::vector<std::string> args;
            // In a window the program's own status is noted in a file: xvfb-run's is its own when
            // its clean-up fails.
            if (program->window)
                args = {"-a", "-s", "-screen 0 1024x768x24", "/bin/sh", "-c", "\"$@\"; echo $? > \"$0\"",
                        temp / (own + ".status"), "/usr/bin/prlimit"};
            args.push_back("--as=" + std::to_string(kib * 1024));
            for (const auto& a : program->args)
                args.push_back(a == "OUT" ? temp / (own + ".result") : a == "SCRIPT" ? temp / "touches" : a);
            const std::string command = program->window ? xvfbRun : "/usr/bin/prlimit";
            runs.push_back({std::string(program->name) + " under ulimit -v " + std::to_string(kib), program,
                            std::make_unique<ProgramRun>(command, args, env, temp / own)});
            ASSERT_TRUE(runs.back().run->started());
        }
        for (std::size_t r = 0; r < runs.size(); ++r) {
            auto& [what, program, run] = runs[r];
            SCOPED_TRACE(what);
            int status = run->wait(90);
            std::string errors = run->errors();
            if (program->window) {
                std::ifstream(temp / ("run-" + std::to_string(first + r) + ".status")) >> status;
                // xvfb-run's own words about its clean-up come after the program's.
                std::string own;
                std::istringstream in(errors);
                for (std::string line; std::getline(in, line);)
                    if (!line.starts_with("xvfb-run: ")) own += line + "\n";
                errors = own;
            }
            // The loader may still fail to map it there (where it maps each library differs a
            // little from run to run): it says so itself, and the program never ran.
            if (status == 127 && errors.find("error while loading shared libraries") != std::string::npos) continue;
            if (status != 0) ++ranOut[program];
            EXPECT_NE(std::find(program->statuses.begin(), program->statuses.end(), status), program->statuses.end())
                << "status " << status << " (-1: a signal or a hang)\n" << errors;
            EXPECT_EQ(errors.find("terminate called"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("GLib-ERROR"), std::string::npos) << errors;
            EXPECT_EQ(errors.find("may be damaged"), std::string::npos) << errors;
            if (status != 0) {
                std::string last;
                std::istringstream in(errors);
                for (std::string line; std::getline(in, line);)  // a message's indented lines go with it
                    if (!line.empty() && line.front() != ' ') last = line;
                EXPECT_TRUE(last.starts_with(program->prefix)) << "the last words are not the program's:\n" << errors;
            }
            EXPECT_TRUE(crashRecords(temp / ("run-" + std::to_string(first + r) + "/cache/bundle")).empty());
        }
    }
    // Each program's limits reach places where its memory runs out.
    for (const auto& program : programs) EXPECT_GT(ranOut[&program], 0) << program.name;
#endif
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void __asan_init();
#endif

// A fatal GLib error met in the program's own code ends it with the program's line and status 1,
// with a window or without one (where nothing has been drawn yet): never with GLib's own last
// words and its breakpoint trap (status 133). A library preloaded for the test raises it where
// the program opens its loop. Such an error blames no plug-in: the next start plays with it.
TEST(ProgramMeetingAGLibError, EndsWithItsOwnLineWithOrWithoutAWindow) {
#if defined(QOV_XVFB_RUN)
    const std::string xvfbRun = QOV_XVFB_RUN;
#else
    const std::string xvfbRun;
#endif
    for (const bool window : {false, true}) {
        SCOPED_TRACE(window ? "in a window" : "headless");
        if (window && xvfbRun.empty()) continue;
        TempFolder temp;
        auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
        auto failing = env;
        failing["LD_PRELOAD"] = QOV_TEST_PRELOAD_GLIB_ERROR;
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer's runtime must come first, before the preloaded library's own.
        Dl_info runtime{};
        if (::dladdr(reinterpret_cast<void*>(&__asan_init), &runtime) != 0 && runtime.dli_fname)
            failing["LD_PRELOAD"] = std::string(runtime.dli_fname) + " " + QOV_TEST_PRELOAD_GLIB_ERROR;
#endif
        const char* asan = std::getenv("ASAN_OPTIONS");
        failing["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") +
                                  "verify_asan_link_order=0:detect_leaks=0";
        std::vector<std::string> args = window ? std::vector<std::string>{"-a", "-s", "-screen 0 1024x768x24", kProgram}
                                               : std::vector<std::string>{"--headless"};
        for (const char* a : {"--audio", "null", "--script", "wait-unit 20; press play; run 0.5; quit"}) args.push_back(a);
        ProgramRun run(window ? xvfbRun : kProgram, args, failing, temp / "failing");
        ASSERT_TRUE(run.started());
        EXPECT_EQ(run.wait(120), 1) << run.errors();
        EXPECT_NE(run.errors().find("qov-dudurod: the GLib library stopped with an error it cannot recover from (a fatal "
                                    "error met while the loop was opened); the program ends.\n"),
                  std::string::npos)
            << run.errors();
        EXPECT_EQ(run.errors().find("GLib-ERROR"), std::string::npos) << run.errors();
        auto next = startAndPlay(env, temp / "next");
        EXPECT_EQ(next->wait(), 0) << next->output() << next->errors();
        EXPECT_TRUE(playedWithTheEffect(*next)) << next->output() << next->errors();
        EXPECT_EQ(next->errors().find("refused"), std::string::npos) << next->errors();
    }
}

// A program killed from outside (kill -9, the out-of-memory killer, a power cut) says nothing
// about the plug-in it had loaded, whenever it happens: the next start plays with it.
TEST(ProgramKilledFromOutside, BlamesNoPlugInAndPlaysWithItAtTheNextStart) {
    struct Case {
        const char* name;
        const char* script;
        const char* killedAfter;  // the log line after which it is killed
    };
    const Case cases[] = {
        {"its unit made, before Play", "wait-unit 20; press unit; run 60; quit",
         "AUExtensionManager: Performed audio unit connection."},
        {"while it plays", "wait-unit 20; press play; run 60; quit", "AUEnginePlayer: Audio engine starting."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        const auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
        ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", c.script}, env, temp / "killed");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitForOutput(c.killedAfter)) << run.output() << run.errors();
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), -1);
        auto next = startAndPlay(env, temp / "next");
        EXPECT_EQ(next->wait(), 0) << next->output() << next->errors();
        EXPECT_TRUE(playedWithTheEffect(*next)) << next->output();
        EXPECT_EQ(next->errors(), "") << "the killed program's plug-in was blamed";
    }
}

// The crash records in the program's cache folder.
std::vector<std::string> crashRecords(const std::string& cacheFolder) {
    std::vector<std::string> records;
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(cacheFolder, ec)) {
        if (item.path().filename().string().starts_with("plug-in-crash.")) records.push_back(item.path());
    }
    return records;
}

// A module that passes its trial but crashes the program later, in its own code, at any time
// (when it makes its unit, in a thread of its own seconds later, in its view drawn for the
// second or sixtieth time, when the program lets go of it at the end), crashes it once: the
// next start refuses it with a line that names its crash record, and the program says what to
// do; once the module file changes, it is tried and loaded again and the record is gone. (That
// the record keeps refusing at later starts is the registry's test.) (A
// crash shows as a crash in the product's build; the sanitizers' builds report it and end with
// status 1.) The views are drawn in a window, on a virtual display.
TEST(ProgramWithAPlugInThatCrashesIt, CrashesItOnceThenIsRefusedUntilTheModuleFileChanges) {
    struct Case {
        const char* name;
        const char* module;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        bool window = false;
    };
    const std::vector<std::string> session = {"--audio", "null", "--script", "wait-unit 20; press play; press unit; run 60; quit"};
    const std::vector<std::string> headless = {"--headless", "--audio", "null", "--script",
                                               "wait-unit 20; press play; run 0.5; quit"};
    const Case cases[] = {
        {"when it makes its unit", "qov_test_module_faults_outside_trial.so", headless, {}},
        {"a thread of its own, 1.5 s after its unit was made", "qov_test_module_flanger_faults_thread.so",
         {"--headless", "--audio", "null", "--script", "wait-unit 20; press play; run 60; quit"},
         {{"QOV_TEST_FAULT_SECONDS", "1.5"}}},
        {"when the program lets go of its unit at the end", "qov_test_module_flanger_faults_destructor.so", headless, {}},
        {"its view at its second drawing, shown after Play", "qov_test_module_flanger_faults_view.so", session,
         {{"QOV_TEST_FAULT_DRAWING", "2"}}, true},
        {"its view at its sixtieth drawing, with --play", "qov_test_module_flanger_faults_view.so", {"--audio", "null", "--play"},
         {{"QOV_TEST_FAULT_DRAWING", "60"}}, true},
    };
    const bool display = ::access("/usr/bin/xvfb-run", X_OK) == 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.window && !display) continue;  // no virtual display to draw the view in
        TempFolder temp;
        auto env = bundleWithout(temp, testModuleAsFlanger(c.module));
        for (const auto& [k, v] : c.env) env[k] = v;
        // The window's libraries keep allocations for the life of the process that the leak
        // checker reports.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
        const std::string module = std::filesystem::canonical(temp / (kAppex + "/QOV Dudurod Extension.so")).string();
        const std::string cache = temp / "cache/bundle";

        std::vector<std::string> args = c.args;
        std::string program = kProgram;
        if (c.window) {
            args.insert(args.begin(), {"-a", "-s", "-screen 0 1024x768x24", kProgram});
            program = "/usr/bin/xvfb-run";
        }
        ProgramRun first(program, args, env, temp / "crash");
        ASSERT_TRUE(first.started());
        EXPECT_NE(first.wait(120), 0) << "the module did not crash the program\n" << first.output() << first.errors();
        const auto records = crashRecords(cache);
        ASSERT_EQ(records.size(), 1u) << first.errors();

        {
            auto run = startAndPlay(env, temp / "next");
            EXPECT_EQ(run->wait(), 3) << run->output() << run->errors();
            const auto refusals = linesStartingWith(errorLines(*run), {"AudioComponentRegistry: refused '" + module + "': "});
            ASSERT_EQ(refusals.size(), 1u) << run->errors();
            EXPECT_NE(refusals[0].find("': it crashed the program at an earlier start (SIG"), std::string::npos) << refusals[0];
            EXPECT_TRUE(refusals[0].ends_with("it is tried again when the module file changes, or when the crash record '" +
                                              records[0] + "' is removed."))
                << refusals[0];
            EXPECT_NE(run->errors().find("qov-dudurod: The flanger plug-in \"QOV Dudurod Extension\" was found but is not "
                                         "loaded: it crashed the program at an earlier start. Remove its crash record"),
                      std::string::npos)
                << run->errors();
            EXPECT_EQ(run->errors().find("may be damaged"), std::string::npos) << run->errors();
        }

        // A new module file is tried and loaded again.
        std::filesystem::copy_file(kBundle + "/PlugIns/QOV Dudurod Extension.appex/QOV Dudurod Extension.so", module,
                                   std::filesystem::copy_options::overwrite_existing);
        auto mended = startAndPlay(env, temp / "mended");
        EXPECT_EQ(mended->wait(), 0) << mended->output() << mended->errors();
        EXPECT_TRUE(playedWithTheEffect(*mended)) << mended->output();
        EXPECT_EQ(mended->errors(), "");
        EXPECT_TRUE(crashRecords(cache).empty()) << "the record of the old module file stays";
    }
}

// Each reason for not loading the flanger gets its own advice that works: a damaged module file
// is deleted and built again (a build keeps a file that looks up to date), a missing trial program
// is put back by the build, a flanger that crashed the program is tried again once its crash
// record is removed. The registry's line above the advice says the reason, also where it is the
// plug-in's own (its factory threw, or answered with an error): in the plug-in's words.
TEST(ProgramNotLoadingItsPlugIn, GivesAdviceThatFitsTheReason) {
    struct Case {
        const char* name;
        std::function<void(const TempFolder&)> layout;
        bool copiedProgram;  // run a copy of the program that has no trial program beside it
        std::string line;    // in the registry's line
        std::string advice;
        std::string bug = {};  // QOV_TEST_BUG of the test module buggy.cpp
    };
    // The flanger's declaration with the test module that makes no unit as QOV_TEST_BUG says.
    const auto buggyModule = [](const TempFolder& t) {
        flangerBundle(t, kAppex);
        std::filesystem::copy_file(std::string(QOV_TEST_MODULES_DIR) + "/qov_test_module_buggy.so",
                                   t / (kAppex + "/QOV Dudurod Extension.so"),
                                   std::filesystem::copy_options::overwrite_existing);
    };
    const std::string noUnitAdvice =
        "was found and loaded, but it made no audio unit (the reason is above); its module file may be damaged. Put a new "
        "copy in its place: delete its module file (named above) and build the project again (scripts/run); a build "
        "alone keeps a module file that looks up to date.";
    const Case cases[] = {
        // A build keeps a module file that looks up to date, damaged or not: the advice that
        // works removes it first.
        {"a damaged module", truncatedModule, false, "it is cut short",
         "was found but could not be loaded; its module file may be damaged (the reason is above). Put a new copy in its "
         "place: delete its module file (named above) and build the project again (scripts/run); a build alone keeps a "
         "module file that looks up to date."},
        {"no trial program", [](const TempFolder& t) { flangerBundle(t, kAppex); }, true, "there is no trial program",
         "was found but not loaded: the program that tries plug-ins before they are loaded is missing or cannot run "
         "(see above). Build the project again (scripts/run) to put it back."},
        {"a crash record",
         [](const TempFolder& t) {
             flangerBundle(t, kAppex);
             const std::string module = std::filesystem::canonical(t / (kAppex + "/QOV Dudurod Extension.so")).string();
             struct stat st {};
             ::stat(module.c_str(), &st);
             std::filesystem::create_directories(t / "cache/bundle");
             t.write("cache/bundle/plug-in-crash.4000008-1.000000001",
                     "qov-plugin-crash 1\ncrashed\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\t" +
                         std::to_string(st.st_size) + "\t" +
                         std::to_string(std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec) + "\t" +
                         std::to_string(std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec) + "\t" +
                         module + "\tSIGSEGV at offset 0x10 of the module\n");
             ::chmod((t / "cache/bundle/plug-in-crash.4000008-1.000000001").c_str(), 0600);
         },
         false, "it crashed the program at an earlier start (SIGSEGV at offset 0x10 of the module)",
         "was found but is not loaded: it crashed the program at an earlier start. Remove its crash record (named "
         "above) to have it tried again. If it crashes again, put a new copy in its place: delete its module file (named "
         "above) and build the project again (scripts/run); a build alone keeps a module file that looks up to date."},
        {"its factory throws", buggyModule, false,
         "/QOV Dudurod Extension.so' made no audio unit: it threw an exception: its licence file is missing.", noUnitAdvice,
         "throws in its factory"},
        {"its factory answers with an error", buggyModule, false,
         "/QOV Dudurod Extension.so' made no audio unit: it answered with an error: Its licence file is missing.",
         noUnitAdvice, "an error from its factory"},
        {"its factory throws what is no exception of the C++ library", buggyModule, false,
         "/QOV Dudurod Extension.so' made no audio unit: it threw an exception that is no exception of the C++ library.",
         noUnitAdvice, "throws a number in its factory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder temp;
        ::chmod(temp.path().c_str(), 0700);
        auto env = bundleWithout(temp, c.layout);
        env["QOV_TEST_BUG"] = c.bug;
        std::vector<std::string> before;
        if (c.copiedProgram) {
            std::filesystem::create_directories(temp / "bin");
            std::filesystem::copy_file(kProgram, temp / "bin/qov-dudurod");
            before = {temp / "bin/qov-dudurod"};
        }
        auto run = startAndPlay(env, temp / "run", before);
        EXPECT_EQ(run->wait(), 3) << run->output() << run->errors();
        const auto refusals =
            linesStartingWith(errorLines(*run), {"AudioComponentRegistry: refused '", "AudioComponentRegistry: not loading '",
                                                 "AudioComponentRegistry: the plug-in module '"});
        ASSERT_EQ(refusals.size(), 1u) << run->errors();
        EXPECT_NE(refusals[0].find(c.line), std::string::npos) << refusals[0];
        EXPECT_NE(run->errors().find("qov-dudurod: The flanger plug-in \"QOV Dudurod Extension\" " + c.advice),
                  std::string::npos)
            << run->errors();
    }
}

// Under a low limit of open files (ulimit -n) the program says that limit is the cause, wherever
// it stops the start (listing the plug-in folders, the trial's pipes, opening or loading the
// module), never that the plug-in's bundle or module file may be damaged; nothing is held
// against the flanger, and the next start without the limit plays with it. Each limit runs once
// with the trial's verdict kept by an earlier start and once without.
TEST(ProgramUnderAFileLimit, SaysTheLimitAndHoldsNothingAgainstThePlugIn) {
    if (::access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "needs prlimit";
    TempFolder temp;
    const auto base = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
    // A start that keeps the trial's verdict, for the runs that find it.
    auto kept = base;
    kept["XDG_CACHE_HOME"] = temp / "kept-cache";
    ASSERT_EQ(startAndPlay(kept, temp / "keep")->wait(), 0);
    std::vector<std::pair<std::string, std::unique_ptr<ProgramRun>>> runs;
    for (int files = 4; files <= 12; ++files) {
        for (const bool verdictKept : {false, true}) {
            const std::string own = fmt::format("files-{}-{}", files, verdictKept ? "kept" : "fresh");
            auto env = base;
            env["XDG_DATA_HOME"] = temp / (own + "/data");
            env["XDG_CACHE_HOME"] = temp / (own + "/cache");
            std::filesystem::create_directories(temp / own);
            if (verdictKept) std::filesystem::copy(temp / "kept-cache", temp / (own + "/cache"), std::filesystem::copy_options::recursive);
            runs.emplace_back(own, std::make_unique<ProgramRun>(
                "/usr/bin/prlimit",
                std::vector<std::string>{"--nofile=" + std::to_string(files), kProgram, "--headless", "--audio", "null",
                                         "--script", "wait-unit 20; press play; run 0.2; quit"},
                env, temp / own));
            ASSERT_TRUE(runs.back().second->started());
        }
    }
    for (auto& [own, run] : runs) {
        SCOPED_TRACE(own);
        const int status = run->wait(60);
        // Below some limit the system loader cannot even open the program's own libraries; the
        // program never runs (the limit depends on the descriptors this test hands it).
        if (status == 127 && run->errors().find("error while loading shared libraries") != std::string::npos) continue;
        EXPECT_TRUE(status == 0 || status == 1 || status == 3) << status << "\n" << run->errors();
        EXPECT_EQ(run->errors().find("may be damaged"), std::string::npos) << run->errors();
        EXPECT_EQ(run->errors().find("refused"), std::string::npos) << run->errors();
        if (status == 3) {
            EXPECT_NE(run->errors().find("ulimit -n"), std::string::npos) << run->errors();
        }
        const std::string cache = temp / (own + "/cache/bundle/plug-in-trials");
        if (std::filesystem::exists(cache)) {
            EXPECT_EQ(TempFolder::readFile(cache).find("\nrefused\t"), std::string::npos) << TempFolder::readFile(cache);
        }
    }
    // Without the limit, the next start of the same user plays with the flanger.
    auto next = base;
    next["XDG_CACHE_HOME"] = temp / "files-4-fresh/cache";
    auto run = startAndPlay(next, temp / "next");
    EXPECT_EQ(run->wait(), 0) << run->errors();
    EXPECT_TRUE(playedWithTheEffect(*run)) << run->output();
}

// At a first start the plug-in's start-up clean-up of its preset folders (what interrupted saves
// left there) runs in the program, where its lines reach the log; the trial that comes first
// works in a data folder of its own and leaves the user's documents as they are.
TEST(ProgramAtAFirstStart, LogsWhatThePresetFolderCleanUpRemoved) {
    TempFolder temp;
    const auto env = bundleWithout(temp, [](const TempFolder& t) { flangerBundle(t, kAppex); });
    // The plug-in's documents folder as this layout gives it (the log names it: "Audio Unit's
    // documents path is: ...").
    const std::string folder = temp / "data/bundle/Documents/Presets/User";
    std::filesystem::create_directories(folder);
    const std::string leftover = folder + "/.My Sound.aupreset.00000000cafe.tmp";
    std::ofstream(leftover) << "half";
    const auto then = std::chrono::system_clock::now() - std::chrono::hours(2);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(then.time_since_epoch()).count();
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, 0), 0);
    auto run = startAndPlay(env, temp / "run");
    EXPECT_EQ(run->wait(), 0) << run->errors();
    EXPECT_NE(run->output().find("FileManager: NOTE: Removed \"" + folder + "/.My Sound.aupreset.00000000cafe.tmp\""),
              std::string::npos)
        << run->output();
    EXPECT_NE(run->output().find("FileDistributor::removeStaleLeftovers() : NOTE: Removed 1 leftover(s)"), std::string::npos)
        << run->output();
    EXPECT_NE(run->output().find("Audio Unit's documents path is: " + (temp / "data/bundle/Documents") + "\n"),
              std::string::npos)
        << run->output();
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

struct BadCommandLine {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

class ProgramCommandLine : public ::testing::TestWithParam<BadCommandLine> {};

// A bad command line gets one line saying what is wrong and a pointer to --help, as command-line
// programs do, not the whole usage text.
TEST_P(ProgramCommandLine, IsRefusedWithStatusTwoAndSaysWhyInOneLine) {
    TempFolder temp;
    ProgramRun run(kProgram, GetParam().args, {}, temp / "run");
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(), 2);
    EXPECT_EQ(run.errors(), std::string("qov-dudurod: ") + GetParam().message +
                                "\nTry 'qov-dudurod --help' for more information.\n");
    EXPECT_EQ(run.output(), "") << "nothing may start";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramCommandLine,
    ::testing::Values(BadCommandLine{"UnknownOption", {"--loud"}, "unknown option '--loud'"},
                      BadCommandLine{"AudioWithoutValue", {"--audio"}, "--audio needs a value"},
                      BadCommandLine{"UnknownAudioOutput", {"--audio", "speakers"}, "--audio 'speakers': use device, null or wav:FILE"},
                      BadCommandLine{"WavWithoutFile", {"--audio", "wav:"}, "--audio 'wav:': use device, null or wav:FILE"},
                      BadCommandLine{"UnknownCommand", {"--script", "press play; dance"}, "--script 'dance': unknown command (use wait-unit, press, run or quit)"},
                      BadCommandLine{"UnknownButton", {"--script", "press pedal"}, "--script 'press pedal': press one of unit, play, stop, help, info"},
                      BadCommandLine{"NegativeTime", {"--script", "run -1"}, "--script 'run -1': the seconds must be a number from 0 to 86400"},
                      BadCommandLine{"TimeNotANumber", {"--script", "wait-unit soon"}, "--script 'wait-unit soon': the seconds must be a number from 0 to 86400"},
                      BadCommandLine{"QuitWithArgument", {"--script", "quit now"}, "--script 'quit now': quit takes nothing after it"},
                      BadCommandLine{"PlayAndScript", {"--play", "--script", "quit"}, "--play and --script cannot be used together"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Program, HelpDescribesTheOptionsAndExitsZero) {
    TempFolder temp;
    ProgramRun run(kProgram, {"--help"}, {}, temp / "run");
    ASSERT_EQ(run.wait(), 0);
    for (const char* word : {"--headless", "--audio device", "wav:FILE", "--play", "--script", "wait-unit", "--dump-frame"})
        EXPECT_NE(run.output().find(word), std::string::npos) << word;
}

TEST(Program, PressingAButtonThatIsNotShownEndsTheScriptWithAReason) {
    TempFolder temp;
    ProgramRun run(kProgram, {"--headless", "--audio", "null", "--script", "wait-unit 20; press stop; quit"}, {},
                   temp / "run");
    EXPECT_EQ(run.wait(), 2);
    EXPECT_NE(run.errors().find("the Stop button is not shown now (the loop is stopped)"), std::string::npos)
        << run.errors();
}

// Without a sound card the sound library would print a dozen lines of its own ("ALSA lib
// confmisc.c:855:(parse_card) cannot find card '0'", ...); the program says it once, in words.
// The library is pointed at a configuration whose only card does not exist, so this holds on
// machines with a sound card too.
TEST(Program, WithoutASoundCardOneNoteSaysTheAudioIsDiscarded) {
    TempFolder temp;
    temp.write("asound.conf", "pcm.!default { type hw card { @func card_inum card \"31\" } }\n");
    // SDL keeps a per-thread error text for the life of the process, which the leak checker of
    // the sanitizer build reports; the program's own leaks are checked by the other sessions.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Two Plays: the note comes with the first only.
    ProgramRun run(kProgram,
                   {"--headless", "--audio", "device", "--script",
                    "wait-unit 20; press play; run 0.5; press stop; press play; run 0.5; quit"},
                   {{"SDL_AUDIODRIVER", "alsa"},
                    {"ALSA_CONFIG_PATH", temp / "asound.conf"},
                    {"ASAN_OPTIONS", std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"}},
                   temp / "run");
    ASSERT_EQ(run.wait(), 0) << run.errors();
    std::vector<std::string> lines;
    std::istringstream in(run.errors());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << run.errors();
    EXPECT_NE(lines[0].find("sound device"), std::string::npos) << lines[0];
}

TEST(Program, AnOutputFileThatCannotBeWrittenStopsTheSessionWithStatusOne) {
    TempFolder temp;
    ProgramRun run(kProgram,
                   {"--headless", "--audio", "wav:" + (temp / "no/such/folder/o.wav"), "--script",
                    "wait-unit 20; press play; run 1; quit"},
                   {{"LSAN_OPTIONS", testing_support::lsanOptionsForExactErrors()}}, temp / "run");
    EXPECT_EQ(run.wait(), 1) << run.output() << run.errors();
    EXPECT_EQ(run.errors(), "qov-dudurod: The loop could not start: The recording file '" + (temp / "no/such/folder/o.wav") +
                                "' cannot be opened for writing: No such file or directory.\n"
                                "qov-dudurod: 'press play' did not start the loop.\n");
}

}  // namespace

namespace {

// In the window, what the program could not do is said there as well as on the terminal:
// without the flanger the panel area says why (instead of a black area with no words), and a
// Help whose web page reaches no browser says so over the manual.
TEST(ProgramWithAWindow, SaysInTheWindowWhatItCouldNotDo) {
#if !defined(QOV_XVFB_RUN)
    GTEST_SKIP() << "needs xvfb-run";
#else
    TempFolder temp;
    auto env = bundleWithout(temp, emptyPlugInFolder);
    const std::string bin = temp / "bin";
    std::filesystem::create_directories(bin);
    const char* path = std::getenv("PATH");
    env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan && *asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
    // A stand-in for the desktop's web page opener that answers with `status`.
    auto opener = [&](int status) {
        std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit " << status << "\n";
        ::chmod((bin + "/xdg-open").c_str(), 0755);
    };
    auto run = [&](const std::string& script, const std::string& name) {
        ProgramRun program(QOV_XVFB_RUN,
                           {"-a", "-s", "-screen 0 1024x768x24", kProgram, "--audio", "null", "--script", script,
                            "--dump-frame", temp / (name + ".png")},
                           env, temp / name);
        EXPECT_TRUE(program.started());
        EXPECT_EQ(program.wait(120), 0) << program.output() << program.errors();
        return std::make_pair(testing_support::readPNG(temp / (name + ".png")), program.errors());
    };
    // Light pixels (text) in a rectangle of the picture.
    auto lightIn = [](const testing_support::PngPicture& p, int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < std::min(y1, p.height); ++y)
            for (int x = x0; x < std::min(x1, p.width); ++x) n += p.at(x, y).r > 150;
        return n;
    };

    // The panel area, shown by Unit, holds the reason the terminal got.
    const auto [missing, missingErrors] = run("press unit; run 2; quit", "missing");
    ASSERT_TRUE(missing.ok());
    EXPECT_NE(missingErrors.find("was not found"), std::string::npos) << missingErrors;
    EXPECT_GT(lightIn(missing, 30, 90, 530, 590), 800) << "the panel area shows words, not only black";

    // Help: the same window with a browser opener that works, and with one that fails.
    opener(0);
    const auto [opened, openedErrors] = run("press help; run 1.5; quit", "opened");
    opener(1);
    const auto [failed, failedErrors] = run("press help; run 1.5; quit", "failed");
    ASSERT_TRUE(opened.ok() && failed.ok());
    EXPECT_NE(failedErrors.find("could not open https://"), std::string::npos) << failedErrors;
    EXPECT_EQ(openedErrors.find("could not open https://"), std::string::npos) << openedErrors;
    // The alert stands over the middle of the manual only when the page did not open.
    int changed = 0;
    for (int y = 180; y < 440; ++y)
        for (int x = 150; x < 410; ++x) {
            const auto a = opened.at(x, y), b = failed.at(x, y);
            changed += std::abs(int(a.r) - int(b.r)) + std::abs(int(a.g) - int(b.g)) > 60;
        }
    EXPECT_GT(changed, 2000) << "an alert says the help page did not open";
#endif
}

}  // namespace
