/*
 * Builds the three record wrappers through shared_ptr factories. The empty factory gives a zero
 * record. The data factory copies the input into the payload through one shared helper and sets
 * the record's count field (`dataLength` or `length`) to the number copied. Input longer than 1024
 * bytes is therefore cut to 1024, and the count says 1024.
 */
#include "midi/records/MIDIRecordWrappers.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies at most 1024 bytes into the payload and returns the count copied.
template <class Ext>
std::uint32_t fill(Ext& ext, const std::vector<std::uint8_t>& data) {
    // Example: 1500 input bytes give n = 1024, 3 give 3, and an empty vector gives 0.
    const std::size_t n = std::min(data.size(), MIDIRawDataExtension::kCapacity);
    // Skipped for n = 0, so an empty vector's data(), which may be null, never reaches memcpy.
    if (n) std::memcpy(ext.data.bytes.data(), data.data(), n);
    return static_cast<std::uint32_t>(n);
}

}  // namespace

// Plain new is used because the constructor is private and std::make_shared could not call it.
std::shared_ptr<MyMIDIMetaEvent> MyMIDIMetaEvent::make() { return std::shared_ptr<MyMIDIMetaEvent>(new MyMIDIMetaEvent); }

std::shared_ptr<MyMIDIMetaEvent> MyMIDIMetaEvent::make(const std::vector<std::uint8_t>& data) {
    auto w = make();
    w->ext_.dataLength = fill(w->ext_, data);
    return w;
}

std::shared_ptr<MyMusicEventUserData> MyMusicEventUserData::make() {
    return std::shared_ptr<MyMusicEventUserData>(new MyMusicEventUserData);
}

std::shared_ptr<MyMusicEventUserData> MyMusicEventUserData::make(const std::vector<std::uint8_t>& data) {
    auto w = make();
    w->ext_.length = fill(w->ext_, data);
    return w;
}

std::shared_ptr<MyMIDIRawData> MyMIDIRawData::make() { return std::shared_ptr<MyMIDIRawData>(new MyMIDIRawData); }

std::shared_ptr<MyMIDIRawData> MyMIDIRawData::make(const std::vector<std::uint8_t>& data) {
    auto w = make();
    w->ext_.length = fill(w->ext_, data);
    return w;
}
