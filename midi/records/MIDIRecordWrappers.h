// Owners of one fixed-capacity MIDI record each: `MyMIDIMetaEvent`, `MyMusicEventUserData`
// and `MyMIDIRawData` fill their record from a byte array (at most 1024 bytes; longer input is
// cut silently) and hand out its address typed as the music-track record, plus a byte pointer
// to the payload. The meta writers build one per event, pass the typed pointer to
// MusicTrackNewMetaEvent and release the wrapper when the call returns. Both pointers stay
// fixed and valid exactly as long as the wrapper lives; wrappers are held by shared_ptr and
// never copied. Used on the thread that made them. [any-thread]
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/records/MIDIRawDataExtension.h"
#include "midi/records/MusicEventUserDataEx.h"
#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDIRawData.h"
#include "platform/audiotoolbox/MusicEventRecords.h"

using MIDIMetaEventPtr = MIDIMetaEvent*;
using MusicEventUserDataPtr = MusicEventUserData*;
using MIDIRawDataPtr = MIDIRawData*;

namespace midi_record_wrappers {

// The common scheme: the record `Ext`, viewed through `Platform*`, with the payload at `data`
// and the count in the field `CountField` selects.
template <class Ext, class Platform>
class RecordWrapper {
protected:
    Ext ext_{};

public:
    RecordWrapper(const RecordWrapper&) = delete;
    RecordWrapper& operator=(const RecordWrapper&) = delete;
    virtual ~RecordWrapper() = default;

    // [any-thread] An independent copy of the whole record.
    virtual Ext ext() const { return ext_; }
    // [any-thread] Replaces the whole record in place; both pointers see the new contents.
    virtual void setExt(const Ext& value) { ext_ = value; }
    // [any-thread] In-place access to the owned record for one change.
    virtual Ext& modifyExt() { return ext_; }

    // The record's address as the music-track record, and the first payload byte.
    Platform* const typedPointer;
    std::uint8_t* const dataPtr;

protected:
    RecordWrapper()
        : typedPointer(reinterpret_cast<Platform*>(&ext_)), dataPtr(ext_.data.bytes.data()) {}
};

}  // namespace midi_record_wrappers

class MyMIDIMetaEvent final : public midi_record_wrappers::RecordWrapper<MIDIMetaEventEx, MIDIMetaEvent> {
public:
    // [any-thread] Zero record, length 0.
    static std::shared_ptr<MyMIDIMetaEvent> make();
    // [any-thread] The first min(n, 1024) bytes of `data`; `dataLength` = that count; the meta
    // type and the unused bytes stay 0 (the caller sets the type).
    static std::shared_ptr<MyMIDIMetaEvent> make(const std::vector<std::uint8_t>& data);

    MIDIMetaEvent* const& MIDIMetaEventPtr = typedPointer;

private:
    MyMIDIMetaEvent() = default;
};

class MyMusicEventUserData final
    : public midi_record_wrappers::RecordWrapper<MusicEventUserDataEx, MusicEventUserData> {
public:
    static std::shared_ptr<MyMusicEventUserData> make();
    static std::shared_ptr<MyMusicEventUserData> make(const std::vector<std::uint8_t>& data);

    MusicEventUserData* const& MusicEventUserDataPtr = typedPointer;

private:
    MyMusicEventUserData() = default;
};

class MyMIDIRawData final : public midi_record_wrappers::RecordWrapper<MIDIRawDataEx, MIDIRawData> {
public:
    static std::shared_ptr<MyMIDIRawData> make();
    static std::shared_ptr<MyMIDIRawData> make(const std::vector<std::uint8_t>& data);

    MIDIRawData* const& MIDIRawDataPtr = typedPointer;

private:
    MyMIDIRawData() = default;
};
