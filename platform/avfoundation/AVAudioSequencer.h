// AVAudioSequencer and AVMusicTrack: a MIDI-file player bound to an audio engine. A file (or
// its bytes) is read by the music-sequence service with each MIDI channel on a track of its
// own; each track has a destination audio unit, a length in beats and, through the file's
// tempo map, in seconds. The transport runs on a clock (a steady clock, or a test's manual
// one) scaled by `rate`; `pump()` hands the events that have come due to each track's
// destination through its unit's MIDI input (the unit's scheduleMIDIEventBlock), so an owner
// calls it from its main-loop timer while playing.
//
// Every call is [main-thread]; a sequencer is used by one thread. Test hooks (clock, failures)
// are in AVAudioSequencerTesting.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/avfoundation/AVAudioEngine.h"
#include "platform/avfoundation/AVAudioUnitEffect.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"

class AVAudioSequencer;

// Load options: 1 puts each MIDI channel on a track of its own (the only form built here;
// other values load the same way).
using AVMusicSequenceLoadOptions = std::uint32_t;
inline constexpr AVMusicSequenceLoadOptions AVMusicSequenceLoadSMF_ChannelsToTracks = 1;

// A beat-to-seconds map built from tempo changes (120 beats per minute before the first).
class AVTempoMap {
public:
    struct Change {
        double beat = 0.0;
        double bpm = 120.0;
    };
    AVTempoMap() = default;
    // Changes in any order; non-finite or non-positive tempos are left out.
    explicit AVTempoMap(std::vector<Change> changes);
    // [any-thread] Seconds from beat 0 to `beats` (negative beats give 0).
    double secondsForBeats(double beats) const;
    // [any-thread] The beat reached after `seconds` (negative seconds give 0).
    double beatsForSeconds(double seconds) const;

private:
    // Segment starts: beat, bpm and the seconds at the beat; the first starts at beat 0.
    struct Segment {
        double beat;
        double bpm;
        double seconds;
    };
    std::vector<Segment> segments_{{0.0, 120.0, 0.0}};
};

class AVMusicTrack {
public:
    // One MIDI message of the track at a beat (note-offs included).
    struct Message {
        double beat = 0.0;
        std::vector<std::uint8_t> bytes;
    };

    // [main-thread] The unit the track plays into; null: the track plays nowhere.
    std::shared_ptr<AVAudioUnit> destinationAudioUnit() const { return destination_.lock(); }
    // [main-thread] Held weakly: the engine and the owner keep their units.
    void setDestinationAudioUnit(const std::shared_ptr<AVAudioUnit>& unit) { destination_ = unit; }
    // [main-thread] The track's length in beats: the end of its last event or note.
    double lengthInBeats() const { return lengthInBeats_; }
    // [main-thread] That length in seconds, through the sequence's tempo map.
    double lengthInSeconds() const { return tempo_ ? tempo_->secondsForBeats(lengthInBeats_) : 0.0; }
    // [main-thread] The track's messages in time order.
    const std::vector<Message>& messages() const { return messages_; }

private:
    friend class AVAudioSequencer;
    std::weak_ptr<AVAudioUnit> destination_;
    double lengthInBeats_ = 0.0;
    std::shared_ptr<const AVTempoMap> tempo_;
    std::vector<Message> messages_;
};

class AVAudioSequencer {
public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;

    // [main-thread] A sequencer bound to `engine` (held weakly: the owner keeps its engine).
    explicit AVAudioSequencer(const std::shared_ptr<AVAudioEngine>& engine);
    AVAudioSequencer(const AVAudioSequencer&) = delete;
    AVAudioSequencer& operator=(const AVAudioSequencer&) = delete;

    // [main-thread] Replace the loaded tracks with those of a Standard MIDI File. A failure
    // (missing or unreadable file) keeps the previous tracks and sets `error`. Loading stops
    // playback and rewinds to beat 0.
    bool loadFromURL(const URL& url, AVMusicSequenceLoadOptions options, Error* error = nullptr);
    bool loadFromData(const std::vector<std::uint8_t>& data, AVMusicSequenceLoadOptions options,
                      Error* error = nullptr);

    // [main-thread] Nothing to get ready ahead of a start here; counted for tests.
    void prepareToPlay() { ++prepareCount_; }
    std::uint64_t prepareCount() const { return prepareCount_; }
    // [main-thread] Plays from the current position. Fails (with `error`) while the engine is
    // missing or stopped, or when nothing is loaded; starting while playing succeeds.
    bool startAndReturnError(Error* error = nullptr);
    // [main-thread] Stops; the position stays where playback stopped.
    void stop();
    bool isPlaying() const { return playing_; }

    // [main-thread] Position in beats; setting it while playing goes on from there.
    double currentPositionInBeats() const;
    void setCurrentPositionInBeats(double beats);
    // [main-thread] The position in seconds through the tempo map.
    double currentPositionInSeconds() const;
    // [main-thread] Playback speed factor (1 = as written); NaN or values <= 0 hold the
    // position still rather than running backwards.
    float rate() const { return rate_; }
    void setRate(float rate);

    // [main-thread] The file's information (empty here: the reader keeps no such record).
    const PlistDictionary& userInfo() const { return userInfo_; }
    // [main-thread] The tracks of the last successful load, in index order.
    std::vector<std::shared_ptr<AVMusicTrack>> tracks() const { return tracks_; }
    // [main-thread] The tempo track; its destination receives nothing (it holds no MIDI).
    std::shared_ptr<AVMusicTrack> tempoTrack() const { return tempoTrack_; }

    // [main-thread] Hands every message whose beat has come due since the last pump (or
    // start) to its track's destination. Returns the number of messages delivered.
    std::size_t pump();

    // Test hooks (AVAudioSequencerTesting.h).
    void setClock(Clock clock);

private:
    bool load(MusicSequence sequence, Error* error);
    double now() const { return clock_(); }

    std::weak_ptr<AVAudioEngine> engine_;
    Clock clock_;
    bool playing_ = false;
    bool loaded_ = false;
    float rate_ = 1.0f;
    // Position when stopped, or at `startedAt_` while playing.
    double position_ = 0.0;
    double startedAt_ = 0.0;
    // Beat up to which messages were delivered.
    double pumped_ = 0.0;
    std::uint64_t prepareCount_ = 0;
    PlistDictionary userInfo_;
    std::shared_ptr<const AVTempoMap> tempo_ = std::make_shared<AVTempoMap>();
    std::vector<std::shared_ptr<AVMusicTrack>> tracks_;
    std::shared_ptr<AVMusicTrack> tempoTrack_ = std::make_shared<AVMusicTrack>();
};
