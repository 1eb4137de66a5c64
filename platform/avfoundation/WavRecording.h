// WavRecording: the file behind the engine's "wav:<path>" output, a 32-bit float WAV. The
// engine makes one when it first starts with that output and keeps it until the engine is
// destroyed or starts recording elsewhere, so every start of the engine (every take) appends
// to the same file, back to back; the first start of a session empties the file.
//
// Threads: while a take runs, only the sink's writer thread calls append() and
// updateHeader() (the render thread hands it the samples through a ring, see
// AVAudioEngine.cpp, and never calls in here); create(), finishTake() and the destructor run
// on the engine's control side while no take runs. failed() and failure() are [any-thread].
//
// Every write is checked. When one fails (a full disk, a file-size limit, a device that takes
// nothing) the recording stops for good: the file is cut back to whole frames, its header
// counts exactly what it holds, the reason is written to standard error and failure() keeps
// it. While a take runs the writer brings the header up to date after every tenth of a second
// of audio it appends (from the first frame of the take on), and the samples always reach the
// file before a header that counts them, so a program that is killed or crashes leaves a
// playable file holding all but its last moments. The file is held (locked) for as long as the
// recording has it open: a second recording into it, by another program or this one, is refused
// before it empties the file (OutputFile.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

class WavRecording {
public:
    // Domain of the errors a recording reports; the code is the system's error number.
    static constexpr const char* ErrorDomain = "com.qov.avfaudio.recording";

    // [control] Creates (or empties) the file at `path` and writes the header of an empty
    // recording. Never waits: a path naming something other than a regular file (a named
    // pipe, a device, a folder) is refused without being opened, and so are a final symbolic
    // link (never followed) and a file that belongs to another user (a shared folder's planted
    // name is never written through). In the folder part of the path a symbolic link is
    // followed, but once the path has passed a folder every user may write (/tmp), no later
    // part of it, link or folder, may belong to another user than this one or the superuser:
    // such a path is refused (the rules of every output file the user names, OutputFile.h).
    // A file another recording holds (another program's, or another engine's of this one) is
    // refused with EBUSY and left as it is. Fails, with the reason and the path in the text,
    // also when the file cannot be opened or the header cannot be written (the file is then
    // left empty).
    static std::expected<std::unique_ptr<WavRecording>, Error> create(std::string path, std::uint32_t sampleRate,
                                                                      std::uint32_t channels);
    // [control] Brings the header up to date and closes the file.
    ~WavRecording();
    WavRecording(const WavRecording&) = delete;
    WavRecording& operator=(const WavRecording&) = delete;

    const std::string& path() const { return path_; }
    std::uint32_t sampleRate() const { return rate_; }
    std::uint32_t channelCount() const { return channels_; }
    // [any-thread] Whole frames in the file so far.
    std::uint64_t frames() const { return frames_.load(std::memory_order_relaxed); }

    // [writer] Appends `frames` interleaved frames. False once the recording has failed (this
    // write or an earlier one); nothing more is written then.
    bool append(const float* interleaved, std::size_t frames);
    // [writer] Writes the header for the frames in the file, if it does not count them yet.
    bool updateHeader();
    // [control, no take running] End of a take: the header counts everything and the data is
    // on the disk. False when the recording has failed.
    bool finishTake();

    // [any-thread]
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // [any-thread] What went wrong, with the file's path, once the recording has failed.
    std::optional<Error> failure() const;

private:
    WavRecording(int fd, std::string path, std::uint32_t rate, std::uint32_t channels);
    // Records the failure (the first one wins; `what` says what failed and where) and says so
    // on standard error.
    void fail(const std::string& what, int error);

    int fd_ = -1;
    std::string path_;
    std::uint32_t rate_ = 0;
    std::uint32_t channels_ = 0;
    std::uint64_t maxFrames_ = 0;               // what the format's 32-bit sizes can count
    std::atomic<std::uint64_t> frames_{0};      // written by the writer or the control side
    std::uint64_t headerFrames_ = 0;            // what the header in the file counts
    std::atomic<bool> failed_{false};
    mutable std::mutex failureMutex_;
    std::optional<Error> failure_;
};
