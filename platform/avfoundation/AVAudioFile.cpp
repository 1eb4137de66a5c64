/*
 * Opens a local MPEG-4 file, decodes all of its AAC audio with FFmpeg and serves the decoded float
 * samples through AVAudioFile reads. openForReading runs a one-shot Decoder whose run() checks the
 * path, opens the container with protocol, format and codec whitelists, and checks channels, rate
 * and declared duration. It then reads packets, sends them to the decoder and drains the frames
 * through append, which converts each frame to float planar and grows the per-channel vectors. The
 * finished AVAudioFileSamples are handed to the AVAudioFile, which keeps only a frame position;
 * read copies samples from that position into a caller's buffer and advances it.
 */
#include "platform/avfoundation/AVAudioFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// Turns a negative FFmpeg code into its message, cut to the fixed buffer size.
std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Every open failure uses this one sentence, naming only the file's last path component and the
// reason in `why`.
Error fileError(AVAudioFile::ErrorCode code, const URL& url, std::string_view why) {
    return Error{AVAudioFile::ErrorDomain, code,
                 fmt::format("The audio file \u201c{}\u201d could not be opened: {}.", url.lastPathComponent(), why)};
}

// Deleters for std::unique_ptr, so each FFmpeg object is released on every early return from
// Decoder::run.
struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerCloser {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct DictCloser {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

// FFmpeg's own log lines would go straight to stderr for every hostile file; errors reach the
// caller as Error values instead.
void quietLibraries() {
    // The lambda runs once per process, on the first call, because a function-local static is
    // initialised only once.
    static const bool done = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)done;
}

// Single use: run() fills the members in order and returns out_, and openForReading discards the
// Decoder afterwards.
class Decoder {
public:
    Decoder(const URL& url) : url_(url) {}

    std::expected<std::shared_ptr<AVAudioFileSamples>, Error> run() {
        quietLibraries();
        const std::string path = url_.path();
        if (!url_.isFileURL() || path.empty()) {
            return std::unexpected(fileError(AVAudioFile::unreadable, url_, "only local files can be opened"));
        }
        // Regular files only: a named pipe would block the open, a folder cannot be audio.
        struct stat st {};
        // A failed stat reports the system's reason from errno, such as a missing file or a denied
        // permission.
        if (::stat(path.c_str(), &st) != 0) {
            return std::unexpected(fileError(AVAudioFile::unreadable, url_, std::strerror(errno)));
        }
        if (!S_ISREG(st.st_mode)) {
            return std::unexpected(fileError(AVAudioFile::unreadable, url_, "it is not a regular file"));
        }

        // The MPEG-4 demuxer only, through the file protocol only, AAC only: nothing in the file
        // can send the reader to another file, another protocol or another decoder.
        const AVInputFormat* mov = av_find_input_format("mov");
        if (!mov) return std::unexpected(fileError(AVAudioFile::unsupportedFormat, url_, "no MPEG-4 reader available"));
        AVDictionary* rawOptions = nullptr;
        av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
        av_dict_set(&rawOptions, "format_whitelist", "mov,mp4,m4a", 0);
        av_dict_set(&rawOptions, "codec_whitelist", "aac", 0);
        av_dict_set(&rawOptions, "enable_drefs", "0", 0);
        av_dict_set(&rawOptions, "use_absolute_path", "0", 0);
        std::unique_ptr<AVDictionary, DictCloser> options(rawOptions);

        AVFormatContext* rawFormat = avformat_alloc_context();
        if (!rawFormat) return std::unexpected(fileError(AVAudioFile::unreadable, url_, "out of memory"));
        rawFormat->protocol_whitelist = av_strdup("file");
        rawFormat->codec_whitelist = av_strdup("aac");
        // "file:" keeps a colon in the path from being read as another protocol's name.
        const std::string location = "file:" + path;
        // avformat_open_input consumes the dictionary and puts the entries it did not use in its
        // place. Ownership is handed over for the call and taken back afterwards so that whatever
        // comes back is freed.
        AVDictionary* opts = options.release();
        int rc = avformat_open_input(&rawFormat, location.c_str(), mov, &opts);
        options.reset(opts);
        // On failure avformat_open_input frees the context and nulls rawFormat, so format_ takes
        // ownership only after success.
        if (rc < 0) {
            return std::unexpected(fileError(AVAudioFile::unsupportedFormat, url_,
                                             fmt::format("it is not MPEG-4 audio ({})", avErrorText(rc))));
        }
        format_.reset(rawFormat);
        // The count the container declares is checked before any decoding is tried, and the
        // count the decoder settles on again below.
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const int declared = format_->streams[i]->codecpar->ch_layout.nb_channels;
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                declared > int(AVAudioFile::kMaximumChannels)) {
                return std::unexpected(tooManyChannels(declared));
            }
        }
        // Probes packets to fill in stream parameters; a failure here means the container parsed
        // but its content could not be read.
        rc = avformat_find_stream_info(format_.get(), nullptr);
        if (rc < 0) {
            return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                             fmt::format("its streams cannot be read ({})", avErrorText(rc))));
        }
        // Picks the preferred audio stream; the read loop drops packets of every other stream.
        const int index = av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (index < 0) return std::unexpected(fileError(AVAudioFile::unsupportedFormat, url_, "it holds no audio"));
        stream_ = format_->streams[index];
        const AVCodecParameters* par = stream_->codecpar;
        if (par->codec_id != AV_CODEC_ID_AAC) {
            return std::unexpected(fileError(AVAudioFile::unsupportedFormat, url_, "its audio is not AAC"));
        }
        const int channels = par->ch_layout.nb_channels;
        if (channels <= 0) return std::unexpected(fileError(AVAudioFile::damaged, url_, "it names no channels"));
        if (std::uint32_t(channels) > AVAudioFile::kMaximumChannels) return std::unexpected(tooManyChannels(channels));
        // Accepts 8000 to 192000 Hz inclusive, which keeps maxFrames_ below well bounded.
        if (par->sample_rate < 8000 || par->sample_rate > 192000) {
            return std::unexpected(fileError(AVAudioFile::beyondLimits, url_,
                                             fmt::format("its sample rate {} Hz is not supported", par->sample_rate)));
        }
        rate_ = par->sample_rate;
        channels_ = channels;
        // The frame cap follows from the rate: at 44100 Hz, 600 seconds gives 26,460,000 frames,
        // checked against each frame in append.
        maxFrames_ = std::int64_t(AVAudioFile::kMaximumSeconds * rate_);
        // Early refusal from the declared duration, given in time_base units: 30,000,000 at
        // 1/44100 is about 680 seconds, over the cap. Without a declared duration, only the frame
        // cap in append applies.
        if (stream_->duration > 0 && stream_->time_base.den > 0) {
            const double seconds = double(stream_->duration) * av_q2d(stream_->time_base);
            if (seconds > AVAudioFile::kMaximumSeconds) return std::unexpected(tooLong());
        }

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
        if (!codec) return std::unexpected(fileError(AVAudioFile::unsupportedFormat, url_, "no AAC decoder available"));
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) return std::unexpected(fileError(AVAudioFile::unreadable, url_, "out of memory"));
        codec_->pkt_timebase = stream_->time_base;
        if ((rc = avcodec_parameters_to_context(codec_.get(), par)) < 0 ||
            (rc = avcodec_open2(codec_.get(), codec, nullptr)) < 0) {
            return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                             fmt::format("its audio cannot be decoded ({})", avErrorText(rc))));
        }

        out_ = std::make_shared<AVAudioFileSamples>();
        out_->sampleRate = rate_;
        out_->channels.resize(std::size_t(channels_));

        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        // frame_ is a member because drain reuses it for every decoded frame.
        frame_.reset(av_frame_alloc());
        if (!packet || !frame_) return std::unexpected(fileError(AVAudioFile::unreadable, url_, "out of memory"));
        while (true) {
            rc = av_read_frame(format_.get(), packet.get());
            // AVERROR_EOF ends the loop normally; any other negative code refuses the file.
            if (rc == AVERROR_EOF) break;
            if (rc < 0) {
                return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                                 fmt::format("it is damaged ({})", avErrorText(rc))));
            }
            if (packet->stream_index == stream_->index) {
                rc = avcodec_send_packet(codec_.get(), packet.get());
                // Unreferenced right after sending, so the same AVPacket can be refilled by the
                // next av_read_frame.
                av_packet_unref(packet.get());
                if (rc < 0 && rc != AVERROR(EAGAIN)) {
                    return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                                     fmt::format("its audio is damaged ({})", avErrorText(rc))));
                }
                // Ready frames are pulled after each packet, before more input is sent.
                if (auto e = drain(); !e) return std::unexpected(e.error());
            } else {
                av_packet_unref(packet.get());
            }
        }
        // A null packet puts the decoder into draining mode, and the drain that follows collects
        // the frames it still holds until it reports AVERROR_EOF.
        avcodec_send_packet(codec_.get(), nullptr);
        if (auto e = drain(); !e) return std::unexpected(e.error());
        // The encoder pads the last block; the stream's duration says where the audio ends.
        if (stream_->duration > 0 && stream_->time_base.num > 0 && stream_->time_base.den > 0) {
            const auto declared = std::int64_t(std::llround(double(stream_->duration) * av_q2d(stream_->time_base) * rate_));
            if (declared > 0 && declared < out_->frames) {
                for (auto& ch : out_->channels) ch.resize(std::size_t(declared));
                out_->frames = declared;
            }
        }
        // A file whose packets all decoded to nothing is refused rather than opened empty.
        if (out_->frames == 0) {
            return std::unexpected(fileError(AVAudioFile::damaged, url_, "it holds no decodable audio"));
        }
        return out_;
    }

private:
    Error tooManyChannels(int channels) const {
        return fileError(AVAudioFile::beyondLimits, url_,
                         fmt::format("it has {} channels, at most {} are supported", channels,
                                     AVAudioFile::kMaximumChannels));
    }

    Error tooLong() const {
        return fileError(AVAudioFile::beyondLimits, url_,
                         fmt::format("it is longer than {} seconds", AVAudioFile::kMaximumSeconds));
    }

    // Pulls every frame the decoder has ready; EAGAIN (it needs more input) and EOF (fully
    // drained) both end the loop without error.
    std::expected<void, Error> drain() {
        while (true) {
            int rc = avcodec_receive_frame(codec_.get(), frame_.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
            if (rc < 0) {
                return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                                 fmt::format("its audio is damaged ({})", avErrorText(rc))));
            }
            auto done = append(*frame_);
            // Unreferenced even when append failed, so frame_ holds no data between calls.
            av_frame_unref(frame_.get());
            if (!done) return done;
        }
    }

    // Converts one decoded frame to float planar at the stream's rate and appends it.
    std::expected<void, Error> append(const AVFrame& frame) {
        // A stream whose frames change shape midway is refused rather than guessed at.
        if (frame.ch_layout.nb_channels != channels_ || frame.sample_rate != rate_) {
            return std::unexpected(fileError(AVAudioFile::damaged, url_, "its format changes inside the stream"));
        }
        // Empty frames add nothing and never create the converter.
        if (frame.nb_samples <= 0) return {};
        // The cap is measured with the input count, since output and input rates are both rate_.
        if (out_->frames + frame.nb_samples > maxFrames_) return std::unexpected(tooLong());
        // The converter is made lazily from the first non-empty frame, because the input sample
        // format is known only from a decoded frame. Later frames reuse it; the shape check above
        // holds their channel count and rate to the first frame's.
        if (!resampler_) {
            SwrContext* raw = nullptr;
            AVChannelLayout layout{};
            // The output layout is the default order for the channel count. Because both rates
            // equal the stream's rate, swr converts sample format and layout but does not
            // resample.
            av_channel_layout_default(&layout, channels_);
            int rc = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_FLTP, rate_, const_cast<AVChannelLayout*>(&frame.ch_layout),
                                         AVSampleFormat(frame.format), frame.sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            // swr_free runs on this path because the context may have been allocated before
            // swr_init failed.
            if (rc < 0 || !raw || (rc = swr_init(raw)) < 0) {
                swr_free(&raw);
                return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                                 fmt::format("its samples cannot be converted ({})", avErrorText(rc))));
            }
            resampler_.reset(raw);
        }
        const std::size_t start = std::size_t(out_->frames);
        // An upper bound for this frame's input plus anything swr still buffers, so the channels
        // are grown to it before converting.
        const int capacity = swr_get_out_samples(resampler_.get(), frame.nb_samples);
        if (capacity < 0) return std::unexpected(fileError(AVAudioFile::damaged, url_, "its samples cannot be converted"));
        std::vector<std::uint8_t*> planes(static_cast<std::size_t>(channels_));
        for (int c = 0; c < channels_; ++c) {
            // Resizing may reallocate, which is why each plane pointer is taken after the resize
            // and aims at that channel's first new sample.
            out_->channels[std::size_t(c)].resize(start + std::size_t(capacity));
            planes[std::size_t(c)] = reinterpret_cast<std::uint8_t*>(out_->channels[std::size_t(c)].data() + start);
        }
        const int got = swr_convert(resampler_.get(), planes.data(), capacity,
                                    const_cast<const std::uint8_t**>(frame.extended_data), frame.nb_samples);
        if (got < 0) {
            return std::unexpected(fileError(AVAudioFile::damaged, url_,
                                             fmt::format("its samples cannot be converted ({})", avErrorText(got))));
        }
        // Shrinks each channel back to the frames actually written, e.g. capacity 1056 with got
        // 1024 leaves start + 1024.
        for (auto& ch : out_->channels) ch.resize(start + std::size_t(got));
        out_->frames += got;
        return {};
    }

    URL url_;
    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecCloser> codec_;
    std::unique_ptr<SwrContext, ResamplerCloser> resampler_;
    std::unique_ptr<AVFrame, FrameCloser> frame_;
    // Owned by format_ and valid only while format_ lives.
    AVStream* stream_ = nullptr;
    int rate_ = 0;
    int channels_ = 0;
    std::int64_t maxFrames_ = 0;
    // Shared with the caller once run() returns it.
    std::shared_ptr<AVAudioFileSamples> out_;
};

}  // namespace

std::expected<std::shared_ptr<AVAudioFile>, Error> AVAudioFile::openForReading(const URL& url) {
    // The decoded samples live in memory: under a memory limit (ulimit -v) growing them may
    // fail, which refuses the file as the decoder's own allocations that fail do.
    try {
        auto samples = Decoder(url).run();
        if (!samples) return std::unexpected(samples.error());
        // Key is private, so AVAudioFile can only be built by its own members, as here.
        return std::make_shared<AVAudioFile>(Key{}, url, std::move(*samples));
    } catch (const std::bad_alloc&) {
        return std::unexpected(fileError(unreadable, url, "out of memory"));
    }
}

AVAudioFile::AVAudioFile(Key, URL url, std::shared_ptr<const AVAudioFileSamples> samples)
    : url_(std::move(url)),
      samples_(std::move(samples)),
      format_(AVAudioFormat::standardFormat(samples_->sampleRate, AUAudioChannelCount(samples_->channels.size()))) {}

void AVAudioFile::setFramePosition(AVAudioFramePosition position) {
    // Clamped to [0, length]: -5 becomes 0, and a position past the end becomes length, where the
    // next read yields 0 frames.
    position_ = std::clamp<AVAudioFramePosition>(position, 0, samples_->frames);
}

bool AVAudioFile::read(AVAudioPCMBuffer& buffer, AUAudioFrameCount frames, Error& error) {
    // Refuses a buffer in another format or without float channel pointers before anything is
    // copied.
    if (!sameFormat(buffer.format(), format_) || !buffer.floatChannelData()) {
        error = Error{ErrorDomain, badBuffer,
                      fmt::format("The buffer's format ({}) is not the file's processing format ({}).",
                                  buffer.format() ? buffer.format()->description() : std::string("none"),
                                  format_->description())};
        return false;
    }
    const AVAudioFramePosition left = samples_->frames - position_;
    // The smallest of the request, the capacity and the frames left: asking for 4096 frames into a
    // 1024-frame buffer with 500 left copies 500. At the end left is 0, so the frame length
    // becomes 0.
    const auto n = AUAudioFrameCount(std::min<AVAudioFramePosition>({AVAudioFramePosition(frames),
                                                                     AVAudioFramePosition(buffer.frameCapacity()), left}));
    // One plain copy per channel from the decoded vectors; nothing is decoded at read time.
    for (std::size_t c = 0; c < samples_->channels.size(); ++c) {
        std::copy_n(samples_->channels[c].data() + position_, n, buffer.floatChannelData()[c]);
    }
    buffer.setFrameLength(n);
    position_ += n;
    return true;
}
