#include "platform/avfoundation/WavRecording.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "platform/avfoundation/WavFloatHeader.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/OutputFile.h"

namespace {

// Writes all `n` bytes at the file's position (or at `offset` when it is not negative);
// `done` says how many reached the file. False with `error` set on the first failure.
bool writeAll(int fd, const char* bytes, std::size_t n, off_t offset, std::size_t& done, int& error) {
    done = 0;
    while (done < n) {
        const ssize_t w = offset < 0 ? ::write(fd, bytes + done, n - done)
                                     : ::pwrite(fd, bytes + done, n - done, offset + off_t(done));
        if (w < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return false;
        }
        if (w == 0) {
            error = ENOSPC;  // a device that takes nothing more
            return false;
        }
        done += std::size_t(w);
    }
    return true;
}

std::string systemText(int error) { return std::strerror(error); }

}  // namespace

std::expected<std::unique_ptr<WavRecording>, Error> WavRecording::create(std::string path, std::uint32_t sampleRate,
                                                                         std::uint32_t channels) {
    const std::string subject = fmt::format("The recording file '{}'", path);
    auto refuseSystem = [&](const char* what, int error) {
        return std::unexpected(Error{ErrorDomain, error, fmt::format("{} {}: {}.", subject, what, systemText(error))});
    };
    if (channels == 0 || sampleRate == 0) return refuseSystem("cannot be written", EINVAL);
    // A recording needs a file it can seek in (the header is rewritten): a regular file of this
    // user's, opened by the rules every output the user names follows (OutputFile.h).
    auto opened = openOutputFile(path, subject, ErrorDomain);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const int fd = *opened;
    const auto header = wavFloatHeader(0, channels, sampleRate);
    std::size_t done = 0;
    int error = 0;
    if (!writeAll(fd, header.data(), header.size(), -1, done, error)) {
        // Nothing of the recording is in the file; leave it empty rather than half a header.
        if (done > 0) (void)::ftruncate(fd, 0);
        ::close(fd);
        return refuseSystem("cannot be written", error);
    }
    return std::unique_ptr<WavRecording>(new WavRecording(fd, std::move(path), sampleRate, channels));
}

WavRecording::WavRecording(int fd, std::string path, std::uint32_t rate, std::uint32_t channels)
    : fd_(fd), path_(std::move(path)), rate_(rate), channels_(channels),
      maxFrames_(wavFloatSizes(~std::uint64_t(0), channels).frames) {}

WavRecording::~WavRecording() {
    if (!failed()) updateHeader();
    ::close(fd_);
}

bool WavRecording::append(const float* interleaved, std::size_t frames) {
    if (failed()) return false;
    const std::uint64_t had = frames_.load(std::memory_order_relaxed);
    const std::size_t frameBytes = std::size_t(channels_) * sizeof(float);
    const bool full = had + frames > maxFrames_;
    if (full) frames = std::size_t(maxFrames_ - had);
    std::size_t done = 0;
    int error = 0;
    const bool ok = writeAll(fd_, reinterpret_cast<const char*>(interleaved), frames * frameBytes, -1, done, error);
    frames_.store(had + done / frameBytes, std::memory_order_relaxed);
    if (!ok) {
        // Cut a partly written frame off, so the file ends where its header says.
        if (done % frameBytes != 0) {
            const off_t end = off_t(kWavFloatHeaderBytes + (had + done / frameBytes) * frameBytes);
            if (::ftruncate(fd_, end) == 0) (void)::lseek(fd_, end, SEEK_SET);
        }
        fail(fmt::format("Writing the recording '{}' failed: {}.", path_, systemText(error)), error);
        updateHeader();
        return false;
    }
    if (full) {
        fail(fmt::format("The recording '{}' reached the largest size a WAV file can hold (4 GiB).", path_), EFBIG);
        updateHeader();
        return false;
    }
    return true;
}

// Also called once after a failure, so the header counts what the file holds.
bool WavRecording::updateHeader() {
    const std::uint64_t frames = frames_.load(std::memory_order_relaxed);
    if (frames == headerFrames_) return !failed();
    const auto header = wavFloatHeader(frames, channels_, rate_);
    std::size_t done = 0;
    int error = 0;
    if (!writeAll(fd_, header.data(), header.size(), 0, done, error)) {
        fail(fmt::format("Updating the header of the recording '{}' failed: {}.", path_, systemText(error)), error);
        return false;
    }
    headerFrames_ = frames;
    return !failed();
}

bool WavRecording::finishTake() {
    if (failed()) return false;
    if (!updateHeader()) return false;
    // A regular file's data goes to the disk now; a device or a pipe has nothing to sync.
    if (::fdatasync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        const int error = errno;
        fail(fmt::format("Saving the recording '{}' to the disk failed: {}.", path_, systemText(error)), error);
        return false;
    }
    return true;
}

void WavRecording::fail(const std::string& what, int error) {
    {
        std::lock_guard lock(failureMutex_);
        if (failure_) return;
        const double seconds = double(frames_.load(std::memory_order_relaxed)) / rate_;
        failure_ = Error{ErrorDomain, error,
                         fmt::format("{} The recording stopped; the {:.1f} seconds recorded before are kept in the file.",
                                     what, seconds)};
        failed_.store(true, std::memory_order_release);
    }
    tellUser(failure()->localizedDescription);
}

std::optional<Error> WavRecording::failure() const {
    std::lock_guard lock(failureMutex_);
    return failure_;
}
