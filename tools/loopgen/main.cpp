// Writes the container's audio loops "1.m4a" ... "N.m4a": short one-bar loops (120 bpm, one
// bar of 4/4 by default) of material that makes a flanger audible: sustained chords, a drum
// pattern, swept noise and chords over drums, in turn. Every sample comes from a seeded
// generator and the encoder and muxer run bit-exact, so the same build writes the same files.
//
//   qov-loopgen OUTDIR FIRST LAST [--seconds S] [--channels 1|2] [--rate HZ]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Random {
    std::uint64_t state;
    explicit Random(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
    // Uniform in [-1, 1).
    double next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return double(state >> 11) / double(1ull << 52) - 1.0;
    }
};

double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A band-limited-enough saw made of a few harmonics: bright enough for the comb of a flanger.
double saw(double phase, int harmonics) {
    double v = 0.0;
    for (int h = 1; h <= harmonics; ++h) v += std::sin(2.0 * kPi * phase * h) / h;
    return v * 0.55;
}

struct Loop {
    std::vector<std::vector<float>> channels;
};

void addChord(Loop& loop, double rate, int number, double gain) {
    static const int kChords[][4] = {{0, 4, 7, 11}, {0, 3, 7, 10}, {0, 4, 7, 14}, {0, 5, 7, 12}, {0, 3, 7, 14}};
    // Chord and root repeat every 60 numbers (5 chords x 12 roots); each further 60 plays an
    // octave higher, so no two loops are the same.
    const int* chord = kChords[number % 5];
    const double root = 45.0 + double((number * 5) % 12) + 12.0 * double((number - 1) / 60);
    const std::size_t frames = loop.channels[0].size();
    for (std::size_t c = 0; c < loop.channels.size(); ++c) {
        const double detune = c == 0 ? -0.04 : 0.04;
        for (int v = 0; v < 4; ++v) {
            const double hz = midiToHz(root + chord[v] + detune);
            for (std::size_t i = 0; i < frames; ++i) {
                const double t = double(i) / rate;
                const double fade = std::min({1.0, t / 0.01, (double(frames - i) / rate) / 0.01});
                loop.channels[c][i] += float(gain * fade * saw(hz * t, 8) / 4.0);
            }
        }
    }
}

void addDrums(Loop& loop, double rate, int number, double gain) {
    Random rnd(std::uint64_t(number) * 7919u);
    const std::size_t frames = loop.channels[0].size();
    const double sixteenth = rate * 0.125;
    const std::size_t steps = std::size_t(double(frames) / sixteenth);
    for (std::size_t s = 0; s < steps; ++s) {
        const std::size_t start = std::size_t(double(s) * sixteenth);
        const bool kick = s % 4 == 0 || (number % 3 == 0 && s % 16 == 10);
        const bool snare = s % 8 == 4;
        for (std::size_t i = start; i < frames && i < start + std::size_t(sixteenth); ++i) {
            const double t = double(i - start) / rate;
            double v = 0.0;
            if (kick) v += std::sin(2.0 * kPi * (50.0 * t + 60.0 * (1.0 - std::exp(-t * 30.0)) / 30.0)) *
                           std::exp(-t * 9.0);
            if (snare) v += 0.6 * rnd.next() * std::exp(-t * 18.0) + 0.3 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t * 25.0);
            v += 0.18 * rnd.next() * std::exp(-t * 90.0);  // hat on every step
            for (std::size_t c = 0; c < loop.channels.size(); ++c) loop.channels[c][i] += float(gain * v);
        }
    }
}

void addSweep(Loop& loop, double rate, int number, double gain) {
    Random rnd(std::uint64_t(number) * 104729u);
    const std::size_t frames = loop.channels[0].size();
    for (std::size_t c = 0; c < loop.channels.size(); ++c) {
        // A resonant band-pass (state-variable filter) swept up and down over the bar.
        double low = 0.0, band = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double pos = double(i) / double(frames);
            const double sweep = 0.5 - 0.5 * std::cos(2.0 * kPi * pos);
            const double hz = 200.0 * std::pow(40.0, sweep);
            const double f = 2.0 * std::sin(kPi * std::min(hz, rate / 6.0) / rate);
            const double in = rnd.next();
            const double high = in - low - 0.25 * band;
            band += f * high;
            low += f * band;
            const double fade = std::min({1.0, pos * frames / (0.01 * rate), (1.0 - pos) * frames / (0.01 * rate)});
            loop.channels[c][i] += float(gain * fade * band * 0.5);
        }
    }
}

Loop makeLoop(int number, double rate, int channels, double seconds) {
    Loop loop;
    loop.channels.assign(std::size_t(channels), std::vector<float>(std::size_t(rate * seconds), 0.0f));
    switch ((number - 1) % 4) {
    case 0: addChord(loop, rate, number, 0.5); break;
    case 1: addDrums(loop, rate, number, 0.35); break;
    case 2: addSweep(loop, rate, number, 0.3); break;
    default:
        addChord(loop, rate, number, 0.3);
        addDrums(loop, rate, number, 0.25);
        break;
    }
    for (auto& ch : loop.channels) {
        for (float& s : ch) s = std::clamp(s, -0.85f, 0.85f);
    }
    return loop;
}

bool fail(const char* what, int rc) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    std::fprintf(stderr, "qov-loopgen: %s: %s\n", what, text);
    return false;
}

bool encode(const Loop& loop, int rate, const std::string& path) {
    const int channels = int(loop.channels.size());
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return fail("no AAC encoder", AVERROR_ENCODER_NOT_FOUND);
    AVFormatContext* fmt = nullptr;
    int rc = avformat_alloc_output_context2(&fmt, nullptr, "ipod", path.c_str());
    if (rc < 0) return fail("output", rc);
    fmt->flags |= AVFMT_FLAG_BITEXACT;
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    enc->sample_rate = rate;
    av_channel_layout_default(&enc->ch_layout, channels);
    enc->bit_rate = 64000 * channels;
    enc->time_base = AVRational{1, rate};
    enc->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->thread_count = 1;
    av_opt_set(enc->priv_data, "aac_coder", "fast", 0);  // the default search is slow at build time
    bool ok = true;
    AVStream* stream = avformat_new_stream(fmt, nullptr);
    if ((rc = avcodec_open2(enc, codec, nullptr)) < 0) ok = fail("encoder", rc);
    if (ok && (rc = avcodec_parameters_from_context(stream->codecpar, enc)) < 0) ok = fail("parameters", rc);
    stream->time_base = enc->time_base;
    if (ok && (rc = avio_open(&fmt->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0) ok = fail(path.c_str(), rc);
    if (ok && (rc = avformat_write_header(fmt, nullptr)) < 0) ok = fail("header", rc);

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    auto drain = [&]() {
        while ((rc = avcodec_receive_packet(enc, packet)) >= 0) {
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if ((rc = av_interleaved_write_frame(fmt, packet)) < 0) return fail("write", rc);
        }
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? true : fail("encode", rc);
    };
    const std::size_t frames = loop.channels[0].size();
    const std::size_t step = std::size_t(enc->frame_size > 0 ? enc->frame_size : 1024);
    for (std::size_t pos = 0; ok && pos < frames; pos += step) {
        const std::size_t n = std::min(step, frames - pos);
        frame->nb_samples = int(n);
        frame->format = enc->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if ((rc = av_frame_get_buffer(frame, 0)) < 0) { ok = fail("frame", rc); break; }
        for (int c = 0; c < channels; ++c) {
            std::memcpy(frame->extended_data[c], loop.channels[std::size_t(c)].data() + pos, n * sizeof(float));
        }
        frame->pts = std::int64_t(pos);
        if ((rc = avcodec_send_frame(enc, frame)) < 0) ok = fail("encode", rc);
        av_frame_unref(frame);
        if (ok) ok = drain();
    }
    if (ok) {
        avcodec_send_frame(enc, nullptr);
        ok = drain();
    }
    if (ok && (rc = av_write_trailer(fmt)) < 0) ok = fail("trailer", rc);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (fmt->pb) avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: qov-loopgen OUTDIR FIRST LAST [--seconds S] [--channels 1|2] [--rate HZ]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::filesystem::path dir = argv[1];
    const int first = std::atoi(argv[2]);
    const int last = std::atoi(argv[3]);
    double seconds = 2.0;
    int channels = 2;
    int rate = 44100;
    for (int i = 4; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--channels")) channels = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rate")) rate = std::atoi(argv[i + 1]);
        else return usage();
    }
    if (first < 1 || last < first || seconds <= 0.0 || seconds > 60.0 || channels < 1 || channels > 2 ||
        rate < 8000 || rate > 96000) {
        return usage();
    }
    av_log_set_level(AV_LOG_ERROR);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (int n = first; n <= last; ++n) {
        const Loop loop = makeLoop(n, rate, channels, seconds);
        const std::filesystem::path tmp = dir / (std::to_string(n) + ".tmp.m4a");
        if (!encode(loop, rate, tmp.string())) return 1;
        std::filesystem::rename(tmp, dir / (std::to_string(n) + ".m4a"), ec);
        if (ec) {
            std::fprintf(stderr, "qov-loopgen: %s\n", ec.message().c_str());
            return 1;
        }
    }
    return 0;
}
