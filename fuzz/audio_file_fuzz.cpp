// Fuzz target: the audio-file reader, fed the input as the engine's player opens a loop (an
// MPEG-4 file; WAV and other files must be refused the same way). Whatever opens holds
// finite samples within the caps, equal channel lengths, and reads back through the
// processing format in pieces exactly as stored.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "fuzz/support/FuzzFolder.h"
#include "fuzz/support/FuzzSupport.h"
#include "fuzz/support/Mp4Mutator.h"
#include "platform/avfoundation/AVAudioFile.h"
#include "platform/avfoundation/AVAudioPCMBuffer.h"
#include "platform/foundation/URL.h"

namespace {

void check(const std::filesystem::path& input) {
    auto opened = AVAudioFile::openForReading(URL::fileURL(input.string()));
    if (!opened) {
        const Error& e = opened.error();
        if (e.domain != AVAudioFile::ErrorDomain || e.localizedDescription.empty()) {
            fuzzing::fail("a refused audio file has no readable error");
        }
        return;
    }
    fuzzing::noteParsed();
    AVAudioFile& file = **opened;
    const auto& samples = *file.samples();
    const auto channels = samples.channels.size();
    if (channels == 0 || channels > AVAudioFile::kMaximumChannels) {
        fuzzing::fail("an opened file has no or too many channels");
    }
    if (samples.frames <= 0 || double(samples.frames) > AVAudioFile::kMaximumSeconds * samples.sampleRate) {
        fuzzing::fail("an opened file is empty or longer than the cap");
    }
    for (const auto& ch : samples.channels) {
        if (ch.size() != std::size_t(samples.frames)) fuzzing::fail("the channels of an opened file differ in length");
        for (float v : ch) {
            if (!std::isfinite(v)) fuzzing::fail("an opened file holds a sample that is not finite");
        }
    }

    // Reads in pieces of an odd size give back the stored samples, then an empty read at the end.
    AVAudioFile& reader = file;
    reader.setFramePosition(0);
    auto buffer = AVAudioPCMBuffer::create(reader.processingFormat(), 1000);
    if (!buffer) fuzzing::fail("no buffer in the processing format");
    AVAudioFramePosition at = 0;
    Error error;
    while (true) {
        if (!reader.read(*buffer, 777, error)) fuzzing::fail("a read into the processing format failed");
        const auto n = buffer->frameLength();
        if (n == 0) break;
        for (std::size_t c = 0; c < channels; ++c) {
            if (!std::equal(buffer->floatChannelData()[c], buffer->floatChannelData()[c] + n,
                            samples.channels[c].begin() + at)) {
                fuzzing::fail("a read gave other samples than the file holds");
            }
        }
        at += n;
    }
    if (at != samples.frames || reader.framePosition() != samples.frames) fuzzing::fail("reads did not reach the end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = (fuzzing::silenceOutput(), true);
    (void)quiet;
    const auto input = fuzzing::scratchFolder() / "input.m4a";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    check(input);
    return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
    return fuzzing::mutateMp4(data, size, maxSize, seed);
}
