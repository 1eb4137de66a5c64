// The program's 80 loops as the build writes them, judged by ear in numbers (see
// support/LoopListening.h): each one opens as stereo of about two seconds, peaks under
// -1 dBFS, carries no DC and runs through its loop point without a click; and no two of them
// sound alike in timbre, pitch, rhythm and motion together.
//
// QOV_LOOPS_DIR points the tests at another folder of "1.m4a" ... "80.m4a". Sanitizer builds
// decode only the short test loops: what they check there is memory, not music.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/avfoundation/AVAudioFile.h"
#include "support/AudioFixtures.h"
#include "support/LoopListening.h"

namespace {

using namespace testing_support::listening;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Under this combined distance two loops sound like the same loop: the old generator's drum
// loops (two onset patterns over one kit) are 0.02 to 0.06 apart, its noise sweeps (one sweep
// over different noise) about 0.1, while distinct grooves, sounds and keys are 0.25 and more.
constexpr double kNearDuplicate = 0.15;
constexpr double kPeakCeilingDb = -1.0;
constexpr double kSeamLimit = 1.5;
constexpr double kQuietestDb = -40.0;

struct Loop {
    int number = 0;
    std::string path;
    std::size_t channels = 0;
    double rate = 0.0;
    Measures measures;
};

// The loops under test, decoded and measured once for all tests.
const std::vector<Loop>& loops() {
    static const std::vector<Loop> all = [] {
        std::vector<Loop> out;
        const char* dir = std::getenv("QOV_LOOPS_DIR");
        const std::string folder = dir && *dir ? dir : std::string(QOV_CONTAINER_BUNDLE_DIR) + "/Resources";
        const int count = kSanitized ? 3 : 80;
        for (int n = 1; n <= count; ++n) {
            Loop loop;
            loop.number = n;
            loop.path = kSanitized ? testing_support::audioFixture("stereo/" + std::to_string(n) + ".m4a")
                                   : folder + "/" + std::to_string(n) + ".m4a";
            auto file = AVAudioFile::openForReading(URL::fileURL(loop.path));
            if (file) {
                const auto& samples = *(*file)->samples();
                loop.channels = samples.channels.size();
                loop.rate = samples.sampleRate;
                loop.measures = measure(samples.channels, samples.sampleRate);
            } else {
                ADD_FAILURE() << loop.path << ": " << file.error().localizedDescription;
            }
            out.push_back(loop);
        }
        return out;
    }();
    return all;
}

TEST(Loops, EachIsStereoOfAboutTwoSecondsClearOfClippingAndLoopsWithoutAClick) {
    // One bar at each loop's own tempo: 1.4 to 2.6 s (the short test loops are 0.25 s).
    const double shortest = kSanitized ? 0.2 : 1.4, longest = kSanitized ? 0.3 : 2.6;
    for (const Loop& loop : loops()) {
        SCOPED_TRACE(loop.path);
        const Measures& m = loop.measures;
        EXPECT_EQ(loop.channels, 2u);
        EXPECT_EQ(loop.rate, 44100.0);
        EXPECT_GE(m.seconds, shortest);
        EXPECT_LE(m.seconds, longest);
        EXPECT_LE(m.peakDb, kPeakCeilingDb) << "too close to clipping";
        EXPECT_GE(m.rmsDb, kQuietestDb) << "hardly audible";
        EXPECT_LE(m.dcDb, -50.0) << "a DC offset";
        EXPECT_LE(m.seam, kSeamLimit) << "a click where the loop starts again";
    }
}

TEST(Loops, NoTwoSoundAlikeInTimbrePitchRhythmAndMotionTogether) {
    static const char* kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    const auto& all = loops();
    std::printf("loop  length   peak    rms  seam  centroid  pitch  onsets/s  nearest\n");
    int alike = 0;
    for (const Loop& a : all) {
        const Loop* nearest = nullptr;
        Distance closest;
        for (const Loop& b : all) {
            if (&a == &b) continue;
            const Distance d = distance(a.measures, b.measures);
            if (!nearest || d.combined() < closest.combined()) {
                nearest = &b;
                closest = d;
            }
            // Each pair once.
            if (a.number < b.number && d.combined() < kNearDuplicate) {
                ++alike;
                ADD_FAILURE() << "loops " << a.number << " and " << b.number << " sound alike: distance "
                              << d.combined() << " (timbre " << d.timbre << ", pitch " << d.pitch << ", rhythm "
                              << d.rhythm << ", motion " << d.motion << ")";
            }
        }
        const Measures& m = a.measures;
        std::printf("%4d  %5.2f s %5.1f  %5.1f  %4.2f  %6.0f Hz  %-2s %3.1f  %8.1f  %2d at %.2f (t %.2f p %.2f r %.2f m %.2f)\n",
                    a.number, m.seconds, m.peakDb, m.rmsDb, m.seam, m.centroidHz, kNoteNames[m.pitchClass],
                    m.pitchClarity, m.onsetsPerSecond, nearest ? nearest->number : 0, closest.combined(), closest.timbre,
                    closest.pitch, closest.rhythm, closest.motion);
    }
    std::printf("%d pairs closer than %.2f\n", alike, kNearDuplicate);
    if (kSanitized) GTEST_SKIP() << "the three short test loops are measured here, not judged";
}

// The measures themselves on made-up loops: a cut at the loop point shows; one groove heard
// from another beat and with other noise is the same groove, and another tempo or key is not.
constexpr double kRate = 44100.0;

std::vector<std::vector<float>> stereo(const std::vector<float>& mono) { return {mono, mono}; }

// One bar of 4/4 at `bpm`: a kick on the beats, noise hats on the eighths, the bar started
// `offsetBeats` in.
std::vector<float> groove(double bpm, double offsetBeats, std::uint64_t seed) {
    const std::size_t frames = std::size_t(4 * 60.0 / bpm * kRate);
    const double beat = 60.0 / bpm * kRate;
    std::vector<float> x(frames, 0.0f);
    std::uint64_t state = seed;
    for (int e = 0; e < 8; ++e) {
        const std::size_t start = std::size_t(e * beat / 2 + offsetBeats * beat) % frames;
        for (std::size_t i = 0; i < std::size_t(0.25 * kRate); ++i) {
            const double t = double(i) / kRate;
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            const double noise = double(state >> 11) / double(1ull << 53) - 0.5;
            double v = 0.3 * noise * std::exp(-t / 0.02);
            if (e % 2 == 0) v += 0.6 * std::sin(2 * kPi * 55.0 * t) * std::exp(-t / 0.08);
            x[(start + i) % frames] += float(v);
        }
    }
    return x;
}

// A held chord of sines, a whole number of cycles each in two seconds.
std::vector<float> chord(std::vector<double> hz) {
    std::vector<float> x(std::size_t(2 * kRate), 0.0f);
    for (double f : hz) {
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += float(0.15 * std::sin(2 * kPi * std::round(2 * f) / 2 * double(i) / kRate));
    }
    return x;
}

TEST(LoopMeasures, FindACutAtTheLoopPointAndTellGroovesTemposAndKeysApart) {
    {
        SCOPED_TRACE("seam");
        std::vector<float> whole(std::size_t(2 * kRate)), cut(std::size_t(2 * kRate) - 37);
        for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = float(0.5 * std::sin(2 * kPi * 220.0 * double(i) / kRate));
        std::copy(whole.begin(), whole.begin() + std::ptrdiff_t(cut.size()), cut.begin());
        EXPECT_LE(measure(stereo(whole), kRate).seam, kSeamLimit);
        EXPECT_GT(measure(stereo(cut), kRate).seam, 3.0 * kSeamLimit) << "a cut a third of a cycle short";
        EXPECT_LE(measure(stereo(groove(120, 0, 1)), kRate).seam, kSeamLimit) << "a kick on the loop point is no cut";
    }
    const Measures base = measure(stereo(groove(120, 0, 1)), kRate);
    EXPECT_LT(distance(base, measure(stereo(groove(120, 1, 2)), kRate)).combined(), kNearDuplicate / 2)
        << "the same groove from its second beat, with other noise";
    EXPECT_GT(distance(base, measure(stereo(groove(96, 0, 1)), kRate)).combined(), kNearDuplicate) << "another tempo";
    const Measures major = measure(stereo(chord({261.63, 329.63, 392.0})), kRate);
    const Distance transposed = distance(major, measure(stereo(chord({369.99, 466.16, 554.37})), kRate));
    EXPECT_GT(transposed.pitch, 0.8);
    EXPECT_GT(transposed.combined(), kNearDuplicate) << "the same chord a tritone higher";
}

}  // namespace
