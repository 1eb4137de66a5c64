// MIDISequencer: plays a Standard MIDI File through the platform's MIDI-file player
// (AVAudioSequencer) on an engine the caller owns, routing every track to one unit or each
// track to the unit that stands for its MIDI channel. A file loads straight into the player,
// or first through a 16-track sequence model whose import reports every event here (program
// changes fill the patch tables) and whose sequence is then handed over as file bytes.
//
// Hold it in a shared_ptr: it is its model's delegate, which the model holds weakly. Every
// call is [caller's thread] (the main thread in a host program). Load and routing lines go
// through debugprint (later, on the main queue); transport and status lines are printed at once.
//
// Lengths are taken from the loaded tracks at every successful load (not only while routing),
// and a load that fails keeps the file, model, patches and lengths of the previous one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "platform/avfoundation/AVAudioSequencer.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/URL.h"

class MIDISequencer : public SequenceFoundDelegate, public std::enable_shared_from_this<MIDISequencer> {
public:
    MIDISequencer();
    ~MIDISequencer() override = default;
    MIDISequencer(const MIDISequencer&) = delete;
    MIDISequencer& operator=(const MIDISequencer&) = delete;

    // The bundle resource "test1.mid", absent when the bundle has none. Nothing here reads it.
    const std::optional<URL> defaultMIDIFile;
    // The model of the last parsed load.
    std::shared_ptr<MIDISequence16> sequences;

    // [caller's thread] Stores the engine; the first engine brings the platform player, which
    // stays bound to it.
    void connect(const std::shared_ptr<AVAudioEngine>& engine);
    // [caller's thread] The single destination, used from the next load on.
    void connect(const std::shared_ptr<AVAudioUnit>& unit);
    // [caller's thread] Loads the file straight into the player.
    void loadMIDIFile(const URL& url);
    // [caller's thread] Loads the file through the sequence model, then into the player.
    void loadMIDIFileAndParse(const URL& url);
    // [caller's thread] Routes each track to units[its MIDI channel]; needs a parsed load and
    // at least one unit. Stops at the first track whose channel has no unit.
    void setTrackPorts(const std::vector<std::shared_ptr<AVAudioUnit>>& units);

    // Transport. Without a player: false, and positions 0.0.
    bool isPlaying() const;
    // Plays from beat 0.
    bool start();
    // Stops and keeps the position as the pause mark; true.
    bool pause();
    // Plays from the pause mark.
    bool play();
    // Stops and rewinds; false when nothing played.
    bool stop();
    // Position in beats; once past the length plus 4 seconds the end is reported and the
    // position reset.
    double getPosition();
    // Longest track in seconds (1.0 while unknown).
    double getLength() const;
    // Longest track in beats (1.0 while unknown).
    double getBeats() const;
    // Position in seconds.
    double getTime() const;
    PlistDictionary getInfo() const;
    // Playback rate factor, unclamped.
    void setTempo(float factor);
    // Moves to `value` beats.
    void setPosition(float value);

    std::vector<std::uint8_t> getMelodicPatches() const { return melodicPatches_; }
    std::vector<std::uint8_t> getRhythmicPatches() const { return rhythmicPatches_; }
    // The program of channel 0–15; 0 for any other value.
    std::uint8_t getPatch(std::int64_t channel) const;
    const std::vector<std::uint8_t>& getPatches() const { return patches_; }

    // [caller's thread] Prints "Error: <status>", the status's description and its name.
    void checkStatus(OSStatus status) const;

    // For tests and owners that pump the player: the platform player, null before an engine.
    const std::shared_ptr<AVAudioSequencer>& getSequencer() const { return sequencer_; }
    const std::optional<URL>& getCurrentMIDIFile() const { return currentMIDIFile_; }

#define QOV_SEQUENCER_FOUND(name, Class) void name(const std::shared_ptr<Class>& event) override;
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_SEQUENCER_FOUND)
#undef QOV_SEQUENCER_FOUND

private:
    // What a failed load gives back.
    struct Material {
        std::shared_ptr<MIDISequence16> sequences;
        MusicSequence musicSequence = nullptr;
        double lengthInSeconds = 0.0;
        double lengthInBeats = 0.0;
        std::vector<std::uint8_t> melodicPatches;
        std::vector<std::uint8_t> rhythmicPatches;
        std::vector<std::uint8_t> patches;
    };
    Material keep() const;
    void restore(Material material);

    std::optional<std::vector<std::uint8_t>> sequenceData(MusicSequence sequence);
    void setTrackPorts();
    void resetPatches();
    // After a successful load: names the file, takes the lengths and, with a destination,
    // routes the tracks and prepares the player.
    void adopt(const URL& url);
    // Longest loaded track, in both units.
    void takeLengths();
    // Raises the lengths to a track's and logs them (routing).
    void noteTrackLength(const AVMusicTrack& track);

    std::shared_ptr<AVAudioEngine> engine_;
    std::shared_ptr<AVAudioUnit> unit_;
    std::shared_ptr<AVAudioSequencer> sequencer_;
    MusicSequence musicSequence_ = nullptr;
    double lengthInSeconds_ = 0.0;
    double lengthInBeats_ = 0.0;
    std::optional<URL> currentMIDIFile_;
    double currentPosition_ = 0.0;
    std::vector<std::uint8_t> melodicPatches_;
    std::vector<std::uint8_t> rhythmicPatches_;
    std::vector<std::uint8_t> patches_ = std::vector<std::uint8_t>(16, 0);
};
