// SequenceFoundDelegate: the listener a MIDISequence tells of every event node it makes. The
// import calls it synchronously, in event order, before it reads the next platform event; the
// event writers queue their reports on the main queue. One operation per node class; every
// caller passes a present node. Implementers provide all operations.
//
// QOV_SEQUENCE_FOUND_OPERATIONS lists the operations in their declared order with the class
// each one takes; FoundOperation numbers them, and reportFound() calls one by its number.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "midi/model/ChannelEvents.h"
#include "midi/model/EventNode.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/UserEvent.h"

#define QOV_SEQUENCE_FOUND_OPERATIONS(X)                          \
    X(foundNoteEvent, MidiNoteEvent)                              \
    X(foundPolyPressureEvent, MidiPolyPressureEvent)              \
    X(foundControllerEvent, MidiControllerEvent)                  \
    X(foundProgramChangeEvent, MidiProgramChangeEvent)            \
    X(foundChannelPressureEvent, MidiChannelPressureEvent)        \
    X(foundPitchBendEvent, MidiPitchBendEvent)                    \
    X(foundSysExEvent, SystemExclusiveEvent)                      \
    X(foundSystemTimeCodeEvent, SystemTimeCodeEvent)              \
    X(foundSystemSongPositionPointerEvent, SystemSongPositionPointerEvent) \
    X(foundSystemSongSelectEvent, SystemSongSelectEvent)          \
    X(foundSystemTuneRequestEvent, SystemTuneRequestEvent)        \
    X(foundSystemClockEvent, SystemClockEvent)                    \
    X(foundSystemStartEvent, SystemStartEvent)                    \
    X(foundSystemContinueEvent, SystemContinueEvent)              \
    X(foundSystemStopEvent, SystemStopEvent)                      \
    X(foundSystemActiveSensingEvent, SystemActiveSensingEvent)    \
    X(foundSystemResetEvent, SystemResetEvent)                    \
    X(foundTempoEvent, TempoEvent)                                \
    X(foundParameterEvent, AParameterEvent)                       \
    X(foundAUPresetEvent, AAUPresetEvent)                         \
    X(foundMetaEvent, MetaEvent)                                  \
    X(foundMetaSequenceNumberEvent, MetaSequenceNumberEvent)      \
    X(foundMetaTextEvent, MetaTextEvent)                          \
    X(foundMetaCopyrightEvent, MetaCopyrightEvent)                \
    X(foundMetaTrackNameEvent, MetaTrackNameEvent)                \
    X(foundMetaInstrumentNameEvent, MetaInstrumentNameEvent)      \
    X(foundMetaLyricsEvent, MetaLyricsEvent)                      \
    X(foundMetaMarkerEvent, MetaMarkerEvent)                      \
    X(foundMetaCuePointEvent, MetaCuePointEvent)                  \
    X(foundMetaProgramNameEvent, MetaProgramNameEvent)            \
    X(foundMetaDeviceNameEvent, MetaDeviceNameEvent)              \
    X(foundMetaChannelPrefixEvent, MetaChannelPrefixEvent)        \
    X(foundMetaMidiPortEvent, MetaMidiPortEvent)                  \
    X(foundMetaEndOfTrackEvent, MetaEndOfTrackEvent)              \
    X(foundMetaSetTempoEvent, MetaSetTempoEvent)                  \
    X(foundMetaSMTPOffsetEvent, MetaSMTPOffsetEvent)              \
    X(foundMetaTimeSignatureEvent, MetaTimeSignatureEvent)        \
    X(foundMetaKeySignatureEvent, MetaKeySignatureEvent)          \
    X(foundMetaSequencerSpecificEvent, MetaSequencerSpecificEvent) \
    X(foundMetaUnknownEvent, MetaUnknownEvent)                    \
    X(foundUserEvent, UserEvent)                                  \
    X(foundExtendedNoteEvent, AExtendedNoteOnEvent)               \
    X(foundUnknownEvent, UnknownEvent)

class SequenceFoundDelegate {
public:
    virtual ~SequenceFoundDelegate() = default;

#define QOV_DECLARE_FOUND(name, Class) virtual void name(const std::shared_ptr<Class>& event) = 0;
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_DECLARE_FOUND)
#undef QOV_DECLARE_FOUND
};

// The operations by number, in declared order.
enum class FoundOperation : std::uint8_t {
#define QOV_ENUM_FOUND(name, Class) name,
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_ENUM_FOUND)
#undef QOV_ENUM_FOUND
};

// [caller's thread] The operation's name ("foundNoteEvent").
std::string_view foundOperationName(FoundOperation operation);

// [caller's thread] Calls `operation` of `delegate` with `event`, which must be of the
// operation's class (or derived from it); a node of another class is not reported.
void reportFound(SequenceFoundDelegate& delegate, FoundOperation operation, const std::shared_ptr<EventNode>& event);
