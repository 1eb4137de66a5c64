// Listening measures of short audio loops: what a musician compares when flipping through
// them. Per loop: its timbre (long-term spectrum in bands), its pitch classes (chroma), its
// rhythm (onset strength in three bands and its autocorrelation over lag time, so a pattern
// matches itself wherever it starts and a tempo change shows), and how its sound moves (the
// modulation of each band's level: sweeps, swells, pulses). A distance between two loops
// combines the four; loops closer than a threshold sound like the same loop. The checks a
// loop must pass on its own are here too: peak, DC, and the step across its loop point.
//
// Every measure treats the loop as periodic: frames that run past the end wrap to the start.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace testing_support::listening {

constexpr double kPi = 3.14159265358979323846;

// In-place radix-2 complex FFT of one power-of-two size, with its twiddles and bit reversal
// computed once. The butterflies multiply out by hand: std::complex's operator* checks for
// infinities on every product.
class Fft {
public:
    explicit Fft(std::size_t n) : n_(n), cos_(n / 2), sin_(n / 2), reversed_(n) {
        for (std::size_t k = 0; k < n / 2; ++k) {
            cos_[k] = std::cos(2.0 * kPi * double(k) / double(n));
            sin_[k] = -std::sin(2.0 * kPi * double(k) / double(n));
        }
        for (std::size_t i = 1, j = 0; i < n; ++i) {
            std::size_t bit = n >> 1;
            for (; j & bit; bit >>= 1) j ^= bit;
            j ^= bit;
            reversed_[i] = j;
        }
    }
    std::size_t size() const { return n_; }

    void transform(std::vector<std::complex<double>>& data) const {
        double* a = reinterpret_cast<double*>(data.data());  // re, im pairs, as the standard allows
        for (std::size_t i = 0; i < n_; ++i) {
            if (i < reversed_[i]) {
                std::swap(a[2 * i], a[2 * reversed_[i]]);
                std::swap(a[2 * i + 1], a[2 * reversed_[i] + 1]);
            }
        }
        for (std::size_t len = 2; len <= n_; len <<= 1) {
            const std::size_t half = len / 2, stride = n_ / len;
            for (std::size_t i = 0; i < n_; i += len) {
                for (std::size_t k = 0; k < half; ++k) {
                    const double wr = cos_[k * stride], wi = sin_[k * stride];
                    double* u = a + 2 * (i + k);
                    double* v = a + 2 * (i + k + half);
                    const double vr = v[0] * wr - v[1] * wi, vi = v[0] * wi + v[1] * wr;
                    v[0] = u[0] - vr;
                    v[1] = u[1] - vi;
                    u[0] += vr;
                    u[1] += vi;
                }
            }
        }
    }

private:
    std::size_t n_;
    std::vector<double> cos_, sin_;
    std::vector<std::size_t> reversed_;
};

// The power spectrum (bins 0 to n/2 - 1) of `n` real samples, through a complex transform of
// half the size: even samples as real parts, odd ones as imaginary parts, then unpacked.
class RealFft {
public:
    explicit RealFft(std::size_t n) : n_(n), half_(n / 2), turn_(n / 2), packed_(n / 2) {
        for (std::size_t k = 0; k < n / 2; ++k) turn_[k] = std::polar(1.0, -2.0 * kPi * double(k) / double(n));
    }
    std::size_t size() const { return n_; }

    // `x` holds `n` samples (or fewer, the rest taken as zeros); `power` gets n / 2 bins.
    void power(const std::vector<double>& x, std::vector<double>& power) const {
        const std::size_t m = n_ / 2;
        for (std::size_t i = 0; i < m; ++i) {
            packed_[i] = {2 * i < x.size() ? x[2 * i] : 0.0, 2 * i + 1 < x.size() ? x[2 * i + 1] : 0.0};
        }
        half_.transform(packed_);
        power.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            const std::complex<double> z = packed_[k], w = std::conj(packed_[(m - k) % m]);
            const std::complex<double> even = 0.5 * (z + w), odd = std::complex<double>(0.0, -0.5) * (z - w);
            const std::complex<double> t = turn_[k];
            const double re = even.real() + odd.real() * t.real() - odd.imag() * t.imag();
            const double im = even.imag() + odd.real() * t.imag() + odd.imag() * t.real();
            power[k] = re * re + im * im;
        }
    }

private:
    std::size_t n_;
    Fft half_;
    std::vector<std::complex<double>> turn_;
    mutable std::vector<std::complex<double>> packed_;
};

constexpr int kSpectrumBands = 24;        // 40 Hz to 16 kHz, about a third of an octave each
constexpr int kFrameBands = 8;            // octave-wide bands of the frame analysis, 30 Hz to 16 kHz
constexpr int kOnsetBands = 3;            // low (kick, bass), middle (snare, chords), high (hats, noise)
constexpr int kRhythmLags = 56;           // lags of the onset autocorrelation: up to 0.65 s
constexpr int kModulationRanges = 6;      // modulation rates in octaves from 0.35 Hz to 22 Hz
constexpr std::size_t kFrame = 1024;      // frame analysis window
constexpr std::size_t kHop = 512;         // and its hop (11.6 ms at 44.1 kHz)

struct Measures {
    double seconds = 0.0;
    double peakDb = -200.0;         // largest sample magnitude over all channels, dBFS
    double rmsDb = -200.0;          // over all channels, dBFS
    double dcDb = -200.0;           // largest channel mean, dBFS
    double seam = 0.0;              // the step across the loop point over the steps around it (see seamRoughness)
    double centroidHz = 0.0;        // long-term spectral centroid
    int pitchClass = 0;             // the strongest pitch class, 0 = C
    double pitchClarity = 0.0;      // how far the strongest pitch class stands out (1 = flat chroma)
    double onsetsPerSecond = 0.0;   // clear onsets (a rise of 6 dB or more in a band group)
    std::array<double, kSpectrumBands> spectrum{};                       // dB, mean over bands removed
    std::array<double, 12> chroma{};                                     // unit length
    std::array<double, kOnsetBands * kRhythmLags> rhythm{};              // dB², autocorrelation per band group
    std::array<double, (kFrameBands + 1) * kModulationRanges> motion{};  // dB, per band and the whole level
};

// The four parts of the distance between two loops, each 0 (alike) to 1 (unlike), and their mean.
struct Distance {
    double timbre = 0.0;
    double pitch = 0.0;
    double rhythm = 0.0;
    double motion = 0.0;
    double combined() const { return (timbre + pitch + rhythm + motion) / 4.0; }
};

namespace detail {

// One transform per size for the whole run: setting one up costs more than using it.
inline const RealFft& fftOf(std::size_t n) {
    thread_local std::map<std::size_t, RealFft> made;
    return made.try_emplace(n, n).first->second;
}

inline double db(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

// The step across the loop point (last sample to first) over the largest step within 2 ms
// on either side of it. A loop that runs on through its loop point makes about the same steps
// there as just before and after, also when a note starts on the downbeat; a cut in the
// waveform makes one step far larger than its neighbours. Steps under -60 dBFS count as
// silence.
inline double seamRoughness(const std::vector<float>& x, double rate) {
    const std::size_t n = x.size();
    const std::size_t reach = std::size_t(0.002 * rate);
    if (n < 2 * reach + 2) return 0.0;
    const double step = std::abs(double(x[0]) - double(x[n - 1]));
    double around = 1e-3;
    for (std::size_t k = 0; k < reach; ++k) {
        around = std::max(around, std::abs(double(x[k + 1]) - double(x[k])));
        around = std::max(around, std::abs(double(x[n - 1 - k]) - double(x[n - 2 - k])));
    }
    return step / around;
}

// ||a - b|| / (||a|| + ||b|| + floor): 0 for equal vectors, near 1 for unrelated strong ones;
// `floor` keeps two weak vectors (no rhythm, no motion) alike.
template <std::size_t N>
double relativeDifference(const std::array<double, N>& a, const std::array<double, N>& b, double floor) {
    double d = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < N; ++i) {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    return std::sqrt(d) / (std::sqrt(na) + std::sqrt(nb) + floor);
}

}  // namespace detail

// Measures one loop given as one vector of samples per channel at `rate`.
inline Measures measure(const std::vector<std::vector<float>>& channels, double rate) {
    using namespace detail;
    Measures m;
    if (channels.empty() || channels[0].size() < kFrame * 2) return m;
    const std::size_t n = channels[0].size();
    m.seconds = double(n) / rate;

    // Level, DC and the loop point, per channel.
    double peak = 0, sum2 = 0, dc = 0;
    for (const auto& ch : channels) {
        double s = 0;
        for (float v : ch) {
            peak = std::max(peak, double(std::abs(v)));
            sum2 += double(v) * v;
            s += v;
        }
        dc = std::max(dc, std::abs(s / double(n)));
        m.seam = std::max(m.seam, seamRoughness(ch, rate));
    }
    m.peakDb = 20.0 * std::log10(std::max(peak, 1e-10));
    m.rmsDb = db(sum2 / double(n * channels.size()));
    m.dcDb = 20.0 * std::log10(std::max(dc, 1e-10));

    std::vector<double> mono(n);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0;
        for (const auto& ch : channels) s += ch[i];
        mono[i] = s / double(channels.size());
    }

    // The long-term spectrum of the whole loop (Hann window, zero-padded): timbre and chroma.
    {
        std::size_t size = 1;
        while (size < n) size <<= 1;
        std::vector<double> windowed(n), power;
        const std::complex<double> turn = std::polar(1.0, 2.0 * kPi / double(n));
        std::complex<double> phasor = 1.0;
        for (std::size_t i = 0; i < n; ++i, phasor *= turn) windowed[i] = mono[i] * (0.5 - 0.5 * phasor.real());
        fftOf(size).power(windowed, power);
        const double binHz = rate / double(size);
        std::vector<double> below(size / 2 + 1, 0.0);
        for (std::size_t k = 0; k < size / 2; ++k) below[k + 1] = below[k] + power[k];
        auto bin = [&](double hz) { return std::min(size / 2, std::size_t(std::max(1.0, std::ceil(hz / binHz)))); };
        // Bands of equal width in octaves, 40 Hz to 16 kHz.
        std::array<double, kSpectrumBands> bands{};
        double weighted = 0, total = 0;
        for (int b = 0; b < kSpectrumBands; ++b) {
            const double from = 40.0 * std::pow(400.0, double(b) / kSpectrumBands);
            const double to = 40.0 * std::pow(400.0, double(b + 1) / kSpectrumBands);
            bands[std::size_t(b)] = below[bin(to)] - below[bin(from)];
            for (std::size_t k = bin(from); k < bin(to); ++k) weighted += double(k) * binHz * power[k];
        }
        for (double e : bands) total += e;
        m.centroidHz = total > 0 ? weighted / total : 0.0;
        const double loudest = *std::max_element(bands.begin(), bands.end());
        double mean = 0;
        for (int b = 0; b < kSpectrumBands; ++b) {
            m.spectrum[std::size_t(b)] = std::max(db(bands[std::size_t(b)]), db(loudest) - 60.0);
            mean += m.spectrum[std::size_t(b)] / kSpectrumBands;
        }
        for (double& v : m.spectrum) v -= mean;
        // Chroma of the tonal peaks, 55 Hz to 4.2 kHz: each bin's power over the mean power
        // within a tenth of its frequency around it, counted where it stands out at least
        // twice. Noise and drums stand out nowhere in particular, so they add little and
        // evenly; the notes of chords and lines add to their pitch classes.
        std::array<double, 12> chroma{};
        for (int note = 33; note < 33 + 12 * 6 + 3; ++note) {
            const double centre = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            for (std::size_t k = bin(centre * 0.9715); k < bin(centre * 1.0293); ++k) {
                const std::size_t half = std::max<std::size_t>(2, k / 10);
                const std::size_t from = k > half ? k - half : 0, to = std::min(size / 2, k + half + 1);
                const double local = (below[to] - below[from]) / double(to - from);
                if (local > 0 && power[k] > 2.0 * local) chroma[std::size_t(note % 12)] += power[k] / local - 2.0;
            }
        }
        double norm = 0;
        for (double c : chroma) norm += c * c;
        for (int c = 0; c < 12; ++c) m.chroma[std::size_t(c)] = norm > 0 ? chroma[std::size_t(c)] / std::sqrt(norm) : 0.0;
        const auto strongest = std::max_element(m.chroma.begin(), m.chroma.end());
        m.pitchClass = int(strongest - m.chroma.begin());
        m.pitchClarity = *strongest * std::sqrt(12.0);
    }

    // Frames over the loop, wrapping round its end: band levels in dB.
    const std::size_t frames = n / kHop;
    std::vector<std::array<double, kFrameBands + 1>> level(frames);
    {
        static constexpr double kEdges[kFrameBands + 1] = {30, 120, 250, 500, 1000, 2000, 4000, 8000, 16000};
        const RealFft& fft = fftOf(kFrame);
        std::vector<double> a(kFrame), power;
        std::vector<std::array<double, kFrameBands + 1>> energy(frames);
        double mean = 0;
        std::vector<int> bandOf(kFrame / 2, -1);
        std::vector<double> window(kFrame);
        for (std::size_t k = 1; k < kFrame / 2; ++k) {
            const double hz = double(k) * rate / double(kFrame);
            for (int b = 0; b < kFrameBands; ++b) {
                if (hz >= kEdges[b] && hz < kEdges[b + 1]) bandOf[k] = b;
            }
        }
        for (std::size_t i = 0; i < kFrame; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * double(i) / double(kFrame));
        for (std::size_t f = 0; f < frames; ++f) {
            std::size_t at = (f * kHop + n - kFrame / 2) % n;
            for (std::size_t i = 0; i < kFrame; ++i, at = at + 1 == n ? 0 : at + 1) a[i] = mono[at] * window[i];
            fft.power(a, power);
            auto& e = energy[f];
            e.fill(0.0);
            for (std::size_t k = 1; k < kFrame / 2; ++k) {
                if (bandOf[k] >= 0) e[std::size_t(bandOf[k])] += power[k];
            }
            for (int b = 0; b < kFrameBands; ++b) e[kFrameBands] += e[std::size_t(b)];
            mean += e[kFrameBands] / double(frames);
        }
        // Levels more than 40 dB under the loop's mean count as that floor: neither silence
        // between hits nor the window's leakage round a held tone makes noise in the measures.
        const double floor = mean * 1e-4 + 1e-20;
        for (std::size_t f = 0; f < frames; ++f) {
            for (int b = 0; b <= kFrameBands; ++b) level[f][std::size_t(b)] = db(energy[f][std::size_t(b)] + floor);
        }
    }

    // Rhythm: onset strength (summed rises of the band levels) in three band groups, and its
    // autocorrelation over lag time.
    {
        static constexpr int kGroupOf[kFrameBands] = {0, 0, 1, 1, 1, 2, 2, 2};
        std::array<std::vector<double>, kOnsetBands> onset;
        for (auto& o : onset) o.assign(frames, 0.0);
        std::size_t clear = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const auto& now = level[f];
            const auto& before = level[(f + frames - 1) % frames];
            for (int b = 0; b < kFrameBands; ++b) {
                onset[std::size_t(kGroupOf[b])][f] += std::max(0.0, now[std::size_t(b)] - before[std::size_t(b)]);
            }
        }
        for (int g = 0; g < kOnsetBands; ++g) {
            auto& o = onset[std::size_t(g)];
            // A clear onset: a local peak of 6 dB or more per band of its group.
            const double bandsInGroup = g == 0 ? 2.0 : 3.0;
            for (std::size_t f = 0; f < frames; ++f) {
                const double v = o[f];
                if (v >= 6.0 * bandsInGroup && v > o[(f + frames - 1) % frames] && v >= o[(f + 1) % frames]) ++clear;
            }
            double mean = 0;
            for (double v : o) mean += v / double(frames);
            for (int lag = 1; lag <= kRhythmLags; ++lag) {
                double r = 0;
                for (std::size_t f = 0; f < frames; ++f) r += (o[f] - mean) * (o[(f + std::size_t(lag)) % frames] - mean);
                m.rhythm[std::size_t(g * kRhythmLags + lag - 1)] = r / double(frames);
            }
        }
        m.onsetsPerSecond = double(clear) / m.seconds;
    }

    // Motion: how much each band's level (and the whole level) moves at each range of
    // modulation rates, from the trajectory's own Fourier series over the loop.
    {
        const double loopSeconds = double(frames * kHop) / rate;
        std::vector<std::complex<double>> turn(frames);
        for (std::size_t f = 0; f < frames; ++f) turn[f] = std::polar(1.0, -2.0 * kPi * double(f) / double(frames));
        for (int b = 0; b <= kFrameBands; ++b) {
            std::array<double, kModulationRanges> power{};
            for (std::size_t k = 1; k <= frames / 2; ++k) {
                const double hz = double(k) / loopSeconds;
                const int range = int(std::floor(std::log2(hz / 0.35)));
                if (range < 0 || range >= kModulationRanges) continue;
                std::complex<double> c = 0;
                for (std::size_t f = 0; f < frames; ++f) c += level[f][std::size_t(b)] * turn[k * f % frames];
                power[std::size_t(range)] += 2.0 * std::norm(c / double(frames));
            }
            for (int r = 0; r < kModulationRanges; ++r) {
                m.motion[std::size_t(b * kModulationRanges + r)] = std::sqrt(power[std::size_t(r)]);
            }
        }
    }
    return m;
}

// The distance between two loops' measures.
inline Distance distance(const Measures& a, const Measures& b) {
    Distance d;
    double s = 0;
    for (int i = 0; i < kSpectrumBands; ++i) s += std::pow(a.spectrum[std::size_t(i)] - b.spectrum[std::size_t(i)], 2);
    d.timbre = std::min(1.0, std::sqrt(s / kSpectrumBands) / 12.0);
    double dot = 0;
    for (int c = 0; c < 12; ++c) dot += a.chroma[std::size_t(c)] * b.chroma[std::size_t(c)];
    d.pitch = std::clamp((1.0 - dot) * 2.0, 0.0, 1.0);
    d.rhythm = detail::relativeDifference(a.rhythm, b.rhythm, 20.0);
    d.motion = detail::relativeDifference(a.motion, b.motion, 4.0);
    return d;
}

}  // namespace testing_support::listening
