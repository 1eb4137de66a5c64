// Writes the container's audio loops "1.m4a" ... "N.m4a": 80 one-bar loops, each its own
// groove, tempo, key and sound (drum kits, bass lines, pads and chords, noise sweeps, arpeggios
// and bells, guitars, whole bands, drones; see Catalogue.cpp), from one to two and a half
// seconds long. Each loops without a seam and peaks under -4 dBFS before encoding. Every
// sample comes from seeded generators and the encoder and muxer run bit-exact, so the same
// build writes the same files.
//
//   qov-loopgen OUTDIR FIRST LAST [--seconds S] [--channels 1|2] [--rate HZ]
//
// --seconds makes every loop last S seconds (its bar played at the tempo that fills them)
// instead of one bar at its own tempo; --channels 1 mixes it down to mono.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "Song.h"

namespace {

struct Loop {
    std::vector<std::vector<float>> channels;
};

Loop makeLoop(int number, double rate, int channels, double seconds) {
    const loopgen::Stereo bar = loopgen::renderLoop(number, rate, seconds);
    Loop loop;
    loop.channels.assign(std::size_t(channels), std::vector<float>(bar.frames()));
    for (std::size_t i = 0; i < bar.frames(); ++i) {
        if (channels == 1) {
            loop.channels[0][i] = float(0.5 * (bar.left[i] + bar.right[i]));
        } else {
            loop.channels[0][i] = float(bar.left[i]);
            loop.channels[1][i] = float(bar.right[i]);
        }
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
    // The movie's time scale is the sample rate, so the edit list holds the loop's length to
    // the sample (at the default of 1000 it would be rounded to a millisecond).
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", rate, 0);
    if (ok && (rc = avformat_write_header(fmt, &options)) < 0) ok = fail("header", rc);
    av_dict_free(&options);

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    const std::size_t frames = loop.channels[0].size();
    auto drain = [&]() {
        while ((rc = avcodec_receive_packet(enc, packet)) >= 0) {
            // Packets of the run-out only gave the loop's last blocks their context: they are
            // not written, and the last one played ends with the loop.
            const std::int64_t end = std::int64_t(frames);
            if (packet->pts >= end) {
                av_packet_unref(packet);
                continue;
            }
            packet->duration = std::min(packet->duration, end - packet->pts);
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if ((rc = av_interleaved_write_frame(fmt, packet)) < 0) return fail("write", rc);
        }
        return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? true : fail("encode", rc);
    };
    // The encoder hears the loop as it plays over and over: the end of the loop, the loop,
    // then its start again. So the loop's first and last blocks are coded with what surrounds
    // them when it repeats, rather than as a jump out of and into silence (which leaves bursts
    // of coding noise at the loop point). The run-in has negative time stamps, so the edit
    // list skips it together with the encoder's own delay; the run-out is cut (see `drain`).
    const std::size_t runIn = 2048, runOut = 3072;
    const std::size_t total = runIn + frames + runOut;
    const std::size_t step = std::size_t(enc->frame_size > 0 ? enc->frame_size : 1024);
    for (std::size_t pos = 0; ok && pos < total; pos += step) {
        const std::size_t n = std::min(step, total - pos);
        frame->nb_samples = int(n);
        frame->format = enc->sample_fmt;
        frame->sample_rate = rate;
        av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        if ((rc = av_frame_get_buffer(frame, 0)) < 0) { ok = fail("frame", rc); break; }
        for (int c = 0; c < channels; ++c) {
            float* out = reinterpret_cast<float*>(frame->extended_data[c]);
            const auto& in = loop.channels[std::size_t(c)];
            for (std::size_t i = 0; i < n; ++i) out[i] = in[(pos + i + frames * (runIn / frames + 1) - runIn) % frames];
        }
        frame->pts = std::int64_t(pos) - std::int64_t(runIn);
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

constexpr const char* kUsage =
    "usage: qov-loopgen OUTDIR FIRST LAST [--seconds S] [--channels 1|2] [--rate HZ]\n"
    "       qov-loopgen --help\n"
    "\n"
    "Writes the audio loops FIRST.m4a ... LAST.m4a (AAC in MPEG-4) into OUTDIR, making the folder\n"
    "when it is missing. Numbers start at 1; loops 1 to 80 are all different.\n"
    "\n"
    "  --seconds S       every loop lasts S seconds (0.05 to 60) instead of one bar at its own tempo\n"
    "  --channels 1|2    mono or stereo (default 2)\n"
    "  --rate HZ         sample rate, 8000 to 96000 (default 44100)\n"
    "  --help            show this text\n"
    "\n"
    "Exit status: 0 done, 1 a loop could not be written, 2 bad arguments.\n";

// A bad argument: what is wrong and where the usage is; status 2.
int usage(const std::string& problem) {
    std::fprintf(stderr, "qov-loopgen: %s\nTry 'qov-loopgen --help' for more information.\n", problem.c_str());
    return 2;
}

// A whole decimal number or a number with a fraction, and nothing else.
bool parse(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0' && std::isfinite(value);
}

// Renders and writes one loop, through a temporary file so a reader never sees half of it.
bool writeLoop(const std::filesystem::path& dir, int number, int rate, int channels, double seconds) {
    const Loop loop = makeLoop(number, rate, channels, seconds);
    const std::filesystem::path tmp = dir / (std::to_string(number) + ".tmp.m4a");
    if (!encode(loop, rate, tmp.string())) return false;
    std::error_code ec;
    std::filesystem::rename(tmp, dir / (std::to_string(number) + ".m4a"), ec);
    if (ec) {
        std::fprintf(stderr, "qov-loopgen: cannot write %s: %s\n", (dir / (std::to_string(number) + ".m4a")).c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (argc < 4) return usage("an output folder and the first and last loop numbers are needed");
    const std::filesystem::path dir = argv[1];
    double first = 0, last = 0, seconds = 0, channels = 2, rate = 44100;
    if (!parse(argv[2], first) || !parse(argv[3], last) || first < 1 || last < first || last > 100000 ||
        first != std::floor(first) || last != std::floor(last)) {
        return usage("FIRST and LAST must be whole numbers from 1, FIRST not above LAST");
    }
    for (int i = 4; i < argc; i += 2) {
        if (i + 1 >= argc) return usage("an option is missing its value");
        double* value = !std::strcmp(argv[i], "--seconds")    ? &seconds
                        : !std::strcmp(argv[i], "--channels") ? &channels
                        : !std::strcmp(argv[i], "--rate")     ? &rate
                                                               : nullptr;
        if (!value) return usage(std::string("unknown option '") + argv[i] + "'");
        if (!parse(argv[i + 1], *value)) return usage("an option's value is not a number");
    }
    if (seconds < 0.0 || (seconds > 0.0 && seconds < 0.05) || seconds > 60.0) return usage("--seconds must be from 0.05 to 60");
    if (channels != 1 && channels != 2) return usage("--channels must be 1 or 2");
    if (rate < 8000 || rate > 96000 || rate != std::floor(rate)) return usage("--rate must be a whole number from 8000 to 96000");

    av_log_set_level(AV_LOG_ERROR);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        std::fprintf(stderr, "qov-loopgen: cannot make the folder %s: %s\n", dir.c_str(), ec.message().c_str());
        return 1;
    }
    // Loops are independent: a few threads share them out. Each file is the same whichever
    // thread writes it.
    std::atomic<int> next{int(first)};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (int n = next++; n <= int(last) && !failed; n = next++) {
            if (!writeLoop(dir, n, int(rate), int(channels), seconds)) failed = true;
        }
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return failed ? 1 : 0;
}
