// MIDISequence16: the sequence with one platform track per MIDI channel (sixteen tracks,
// track i for channel i), so the writers put every channel's events on a track of its own.
// The live-processing side makes one for its sequencer, phrases and arranger. Beside the base
// operations it checks the sixteen tracks, lists the events of one track as timed records and
// plays the sequence on a platform player that it owns (one per object, stopped and released
// with the object).
// Its own lines are printed at once (not through the main queue) and carry no class prefix;
// status reports still go through `checkStatus`, so they appear later. [caller's thread]
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "midi/sequence/MIDISequence.h"
#include "platform/audiotoolbox/MIDIChannelMessage.h"
#include "platform/audiotoolbox/MIDIMetaEvent.h"
#include "platform/audiotoolbox/MIDINoteMessage.h"
#include "platform/audiotoolbox/MIDIRawData.h"
#include "platform/audiotoolbox/MusicEventRecords.h"
#include "platform/audiotoolbox/MusicPlayer.h"

class MIDISequence16 : public MIDISequence {
public:
    // A copy of one platform event: its type number, its time in beats and the fixed head of its
    // record (for user data, meta and raw data: the head and the first data byte; the length
    // field still names the whole length).
    struct TimedMIDIEvent {
        using Record = std::variant<ExtendedNoteOnEvent, ExtendedTempoEvent, MusicEventUserData, MIDIMetaEvent,
                                    MIDINoteMessage, MIDIChannelMessage, MIDIRawData, ParameterEvent>;
        TimedMIDIEvent() = default;
        TimedMIDIEvent(std::uint32_t type, double timeStamp, std::optional<Record> record = std::nullopt)
            : eventType(type), eventTimeStamp(timeStamp), event(std::move(record)) {}
        std::uint32_t eventType = 0;
        double eventTimeStamp = 0.0;
        std::optional<Record> event;
    };

    // Number of tracks = number of MIDI channels.
    const std::uint8_t trackCount = 16;

    // [caller's thread] True when the platform sequence has a track at each index 0–15.
    virtual bool checkTracks();
    // [caller's thread] The events of the platform track at `index`, in track order (empty when
    // there is no such track).
    std::vector<TimedMIDIEvent> getTrackEvents(std::int64_t index);
    // [caller's thread] The events of `track`, in track order. An event whose information the
    // platform refuses is left out.
    std::vector<TimedMIDIEvent> getTrackEvents(MusicTrack track);
    // [caller's thread] Plays the held sequence from its current player time on the object's
    // player (made on first use; a second call restarts the same player).
    void play();
    // [caller's thread] Stops the object's player; nothing happens when none is playing.
    void stop();
    // [any-thread] True while the object's player is playing.
    bool isPlaying() const;

protected:
    friend class MIDISequence;  // make() runs the initialisation and the release
    void initialise() override;
    void release() override;

private:
    MusicPlayer player_ = nullptr;
};
