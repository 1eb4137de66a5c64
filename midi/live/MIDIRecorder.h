// MIDIRecorder: a MIDI sequence that turns live MIDI input into sequence events. Note-ons open
// notes; a note-off closes its note into one note event with a start and a length in beats.
// Controllers, key and channel pressure, program changes, pitch wheel, system-exclusive, system
// common and real-time (clock, song position, …) and meta messages go straight to the
// sequence's writers. Whatever it is given reaches the sequence whole or is left out by name
// (a note-on without its note-off, a record cut short, a data byte over 127, …): the sequence
// then records it, and every save of it refuses (kMusicSequenceErr_EventsLeftOut) until the
// caller accepts the loss (MusicSequenceClearLeftOutEvents on getMusicSequence()) or records
// anew. Two time bases: the wall clock (noteOn,
// noteOff: two beats per second since start()) and sample positions (24000 samples per beat at
// tempo 120, scaled by the tempo factor). Made with MIDISequence::make<MIDIRecorder>().
// [caller's thread]: one thread at a time; log lines go through safeprint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "midi/sequence/MIDISequence.h"

class AUMIDIEventEx;

class MIDIRecorder : public MIDISequence {
public:
    // Seconds since 1970-01-01 00:00 UTC.
    using WallClock = std::function<double()>;

    // An open or closed note.
    class Note {
    public:
        std::uint8_t number = 0;
        std::uint8_t channel = 0;
        std::uint8_t velocity = 0;
        std::uint8_t release = 0;
        double position = 0.0;
        double duration = 0.0;
        std::int64_t samplePosition = 0;
        std::int64_t sampleDuration = 0;
    };

    static constexpr double samplesPerBeat = 24000.0;

    // The wall clock the recorder reads (the system clock unless a test sets another).
    void setClock(WallClock clock) { clock_ = std::move(clock); }

    // Recording switch: start() reads the wall clock; pause() and stop() halt (stop() also
    // clears the clock values). Each drops the open notes.
    void start();
    void pause();
    void stop();
    // Empties the sequence tree (events already written to the platform sequence stay).
    void reset();
    bool getIsStarted() const { return isStarted_; }

    // Offset: subtracted (whole samples) from sample positions, added (seconds) to the wall clock.
    void setBeatPosition(double position) { startPosition_ = position; }
    void setStartPosition(double sampletime) { startPosition_ = sampletime; }
    // Tempo in beats per minute, kept within 12-1200; the tempo factor follows (tempo / 120)
    // and the sequence gets the kept tempo.
    using MIDISequence::setTempo;
    void setTempo(double value) override;
    // Tempo factor, kept within 0.1-10; acts on sample input only.
    void setTempofactor(double value);
    double getRecordingTempo() const { return tempo_; }
    double getTempoFactor() const { return tempoFactor_; }

    // Wall-clock input.
    void noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity);
    void controller(std::uint8_t, std::uint8_t, std::uint8_t) {}

    // Sample-position input.
    void noteOnAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t position);
    void noteOffAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity, std::int64_t position);
    void controllerAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    void aftertouchAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    void pitchWheelAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    void polyPressureAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    void programChangeAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    // System-exclusive data of `length` bytes, any length a file holds (a negative one is left out).
    void sysexAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data, std::int64_t position);
    // A meta event in the library's record layout (0xFD, type, 0x00, payload); `length` 3 is one
    // without payload, a shorter one is left out.
    void metaAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data, std::int64_t position,
                              std::uint8_t type);

    // Render-event records, dispatched by their status byte. A record cut at construction
    // (AUMIDIEventEx::cutBytes), one that starts with a data byte, a channel record shorter than
    // its kind's message (three bytes, two for a program change or channel pressure) and an
    // undefined system status (F4, F5, F9) are left out; a record starting with F7 is written as
    // its bytes (an escape in the file).
    void addAUMIDIEvent(const AUMIDIEventEx& event);
    void addAUMIDIEvents(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events);

    // The open notes, oldest first.
    const std::vector<std::shared_ptr<Note>>& openNotes() const { return notes_; }
    // Beats of a sample position (after the start offset).
    double samplesToBeats(std::int64_t samplePosition) const;

protected:
    friend class MIDISequence;
    MIDIRecorder() = default;
    void initialise() override;

private:
    double getCurrentPositionInBeats();
    double beatsAt(std::int64_t position) const;
    bool refuseWhileStopped() const;
    void writeNote(const Note& note);
    // Open notes are left out (recorded on the sequence, named) when recording starts, pauses
    // or stops: no file could give them their length.
    void leaveOutOpenNotes();
    // A record no writer can take as given (named by its status and sample position) is left
    // out: one line, and the sequence records it, so its saves refuse.
    void leaveOutRecord(std::uint8_t status, std::int64_t position, std::string_view why);
    // A system common or real-time message (F1–FF but the library's meta status FD) through its
    // kind's writer; undefined statuses and records shorter than the message are left out.
    void systemAtSamplePosition(std::uint8_t status, std::int64_t length, std::uint8_t data1, std::uint8_t data2,
                                std::int64_t position);

    static constexpr std::uint16_t trackCount_ = 16;
    std::vector<std::shared_ptr<Note>> notes_;
    bool isStarted_ = false;
    double startTime_ = 0.0;
    double startPosition_ = 0.0;
    double beatsFactor_ = 2.0;
    double tempoFactor_ = 1.0;
    double tempo_ = 120.0;
    WallClock clock_;
};
