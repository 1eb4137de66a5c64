// AUMIDIRecorder: records incoming MIDI render-event records with sample times relative to a
// start time, and saves the recording as a Standard MIDI File (at tempo 120: 24000 samples per
// beat, real time for a 48000 Hz clock). The recording list is the monitor's event list, never
// trimmed. Note messages of key 0 ("ghost notes" some hosts send) are not recorded.
// [caller's thread]: record, getCount and save from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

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
    // Stops recording; the recording stays.
    void stop();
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
    // (getRecorder(), whose getSaveStatus() tells the outcome). What the recorder cannot write
    // whole (a note without its note-off, a SysEx cut to the 65535 bytes a record holds, …) is
    // left out by name and the save refuses, the old file kept; to save without it, call
    // MusicSequenceClearLeftOutEvents on getRecorder()->getMusicSequence(), then
    // getRecorder()->saveToFile(url). An empty recording writes nothing.
    void save(const URL& url);
    // The recorder of the last save (or of construction).
    std::shared_ptr<MIDIRecorder> getRecorder() const { return recorder_; }

private:
    static bool filterGhostNotes(const AUMIDIEventEx& event);

    std::shared_ptr<MIDIRecorder> recorder_;
    std::int64_t startTime_ = 0;
    std::int64_t eventPosition_ = 0;
    bool isStarted_ = false;
};
