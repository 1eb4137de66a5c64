// AUMIDIRecorder: records incoming MIDI render-event records with sample times relative to a
// start time, and saves the recording as a Standard MIDI File (at tempo 120: 24000 samples per
// beat, real time for a 48000 Hz clock). The recording list is the monitor's event list, never
// trimmed. A take is saved as played: notes still held when it stops end at the stop (see
// stop(time)), notes ended by All Notes Off, All Sound Off, a mode message or a system reset
// end there, and a key struck twice before its note-off keeps both notes (MIDIRecorder). A note-off of key 0 (or note-on of velocity 0) that ends no recorded key-0 note is a
// "ghost note" some hosts send and is not recorded; a played key-0 note (a keyswitch on C-1) is.
// [caller's thread]: record, getCount and save from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "midi/records/AUMIDIMonitor.h"
#include "midi/live/MIDIRecorder.h"

class URL;

class AUMIDIRecorder : public AUMIDIMonitor {
public:
    AUMIDIRecorder();

    // Empties the recording and stops recording (start time and position back to 0).
    void reset() override;
    // Does nothing: the file's time base is fixed (see above).
    void setSamplerate(float) {}
    // Empties the recording, takes `time` as the start and records from now on.
    void start(AUEventSampleTime time);
    // Stops recording; the recording stays. The notes still held then end, when the take is
    // saved, at the latest recorded event; stop(time) ends them at `time` (the sample time of
    // the stop, on the clock of the recorded events), as a player heard them. A stop while not
    // recording changes nothing of that.
    void stop();
    void stop(AUEventSampleTime time);
    // Does nothing.
    void pause() {}
    // Records a copy of `event` (meta type and AUMIDIEventEx::cutBytes kept) at its offset from
    // the start time.
    void record(const AUMIDIEventEx& event);
    std::int64_t getPosition() const { return eventPosition_; }
    std::int64_t getCount();
    std::int64_t getStartTime() const { return startTime_; }
    bool isRecording() const { return isStarted_; }
    // Sorts the recording by time (stable) and writes it to `url` through a fresh recorder
    // (getRecorder(), whose getSaveStatus() tells the outcome); notes still held at the end of
    // the recording end at the stop (see stop()). What the recorder cannot write whole (a SysEx
    // cut to the 65535 bytes a record holds, a data byte over 127, …) is left out by name and
    // the save refuses, the old file kept; to save without it, call
    // MusicSequenceClearLeftOutEvents on getRecorder()->getMusicSequence(), then
    // getRecorder()->saveToFile(url). An empty recording writes nothing.
    void save(const URL& url);
    // The recorder of the last save (or of construction).
    std::shared_ptr<MIDIRecorder> getRecorder() const { return recorder_; }

private:
    // True for a ghost note: a key-0 note-off (or note-on of velocity 0) while no recorded key-0
    // note of its channel sounds. Counts the key-0 notes it lets through.
    bool filterGhostNotes(const AUMIDIEventEx& event);

    std::shared_ptr<MIDIRecorder> recorder_;
    // Key-0 notes recorded and not yet ended, per channel.
    std::array<std::uint32_t, 16> soundingKeyZero_{};
    std::int64_t startTime_ = 0;
    std::int64_t eventPosition_ = 0;
    bool isStarted_ = false;
    // Where the take's stop(time) fell, as an offset from the start time (none when stop()
    // ended the recording).
    std::optional<std::int64_t> stopPosition_;
};
