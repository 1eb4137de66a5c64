// MIDIRecorder: a MIDI sequence that turns live MIDI input into sequence events. Note-ons open
// notes; a note-off closes its note into one note event with a start and a length in beats.
// Controllers, key and channel pressure, program changes, pitch wheel, system-exclusive, system
// common and real-time (clock, song position, …) and meta messages go straight to the
// sequence's writers. An ordinary performance is always saveable: a note still held when
// recording starts again, pauses or stops ends at that moment, and so do the notes of a channel
// at its All Sound Off, All Notes Off or mode message (controllers 120 and 123–127) and every
// note at a system reset (FF); the key's own note-off that follows such an end is expected and
// passes without a word. A sustain or sostenuto pedal (controllers 64, 66) still down when
// recording starts again, pauses or stops rises at that moment, so the notes it holds end with
// the take. A key struck again before its note-off keeps both notes, each sample-clock
// note-off ending the oldest of its key, as a player that merges the file hears them (the one
// left sounding ends with the take); a wall-clock note-off ends every held note of its key. Whatever cannot reach the sequence whole is left out by
// name (a record cut short, a data byte over 127, a note-off before its note-on, …): the
// sequence then records it, and every save of it refuses (kMusicSequenceErr_EventsLeftOut)
// until the caller accepts the loss (MusicSequenceClearLeftOutEvents on getMusicSequence())
// or records anew. Two time bases: the wall clock (noteOn, noteOff: two beats per second since
// start()) and sample positions (24000 samples per beat at tempo 120, scaled by the tempo
// factor). Made with MIDISequence::make<MIDIRecorder>().
// [caller's thread]: one thread at a time; log lines go through safeprint.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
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
        // Opened on the sample clock (noteOnAtSamplePosition), not the wall clock.
        bool sampled = false;
    };

    static constexpr double samplesPerBeat = 24000.0;

    // The wall clock the recorder reads (the system clock unless a test sets another).
    void setClock(WallClock clock) { clock_ = std::move(clock); }

    // Recording switch: start() reads the wall clock; pause() and stop() halt (stop() also
    // clears the clock values). Each first ends the notes still held, at that moment: a
    // wall-clock note at the wall clock's position, a sample-clock note at the latest sample
    // position the recorder was given (its last event or record), with release velocity 64;
    // a pedal given on the sample clock that is still down rises there (value 0).
    void start();
    void pause();
    void stop();
    // pause() and stop() at a known moment of the sample clock (a render cycle's sample time,
    // on the clock of the sample positions given): held sample-clock notes end there (or at
    // their own start, if that is later), and so do the pedals still down.
    void pauseAtSamplePosition(std::int64_t position);
    void stopAtSamplePosition(std::int64_t position);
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
    // Writes nothing (the wall clock records notes only); a channel-mode message (controllers
    // 120, 123–127) ends the channel's held notes now all the same.
    void controller(std::uint8_t channel, std::uint8_t number, std::uint8_t value);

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
    // A recording is saved from its platform sequence, not exported from its tree: accepting
    // the loss is the remedy (MusicSequenceClearLeftOutEvents), named in the refusal line.
    std::string leftOutRemedy() const override;

private:
    double getCurrentPositionInBeats();
    double beatsAt(std::int64_t position) const;
    bool refuseWhileStopped() const;
    void writeNote(const Note& note);
    // Ends the held notes (those of `channel` only, when given) at `samplePosition` (a
    // sample-clock note) or `wallBeats` (a wall-clock note), neither before the note's start,
    // with release velocity 64; their keys' own note-offs are then expected (endedKeys_).
    void endHeldNotes(std::optional<std::uint8_t> channel, std::int64_t samplePosition, std::optional<double> wallBeats);
    // The same for every held note, at the moment recording starts again, pauses or stops;
    // then the pedals still down rise there.
    void endHeldNotesNow(std::optional<std::int64_t> samplePosition);
    // The pedals that keep notes sounding after their note-off: sustain (64), sostenuto (66).
    static constexpr std::array<std::uint8_t, 2> kPedals = {64, 66};
    // Keeps the pedal state a controller sets: a pedal's own value, or all of the channel's
    // pedals up at Reset All Controllers (121).
    void notePedal(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position);
    // Writes a release (value 0) for every pedal still down, at `samplePosition` or, if later,
    // where the pedal last moved.
    void releasePedals(std::int64_t samplePosition);
    // Notes off: controllers 120 (All Sound Off), 123 (All Notes Off), 124–127 (the mode
    // messages, which end notes too); 121 (Reset All Controllers) and 64 (the pedal) do not.
    static bool endsNotes(std::uint8_t controllerNumber);
    // Takes a note-off that finds no held note when the recorder ended that key's note itself.
    bool expectedNoteOff(std::uint8_t channel, std::uint8_t note);
    // Keeps the latest sample position given: the sample clock's "now" for stop() and pause().
    void heard(std::int64_t position);
    // A record no writer can take as given (named by its status and sample position) is left
    // out: one line, and the sequence records it, so its saves refuse.
    void leaveOutRecord(std::uint8_t status, std::int64_t position, std::string_view why);
    // A system common or real-time message (F1–FF but the library's meta status FD) through its
    // kind's writer; undefined statuses and records shorter than the message are left out.
    void systemAtSamplePosition(std::uint8_t status, std::int64_t length, std::uint8_t data1, std::uint8_t data2,
                                std::int64_t position);

    static constexpr std::uint16_t trackCount_ = 16;
    std::vector<std::shared_ptr<Note>> notes_;
    // The latest sample position given since start() (none before the first).
    std::optional<std::int64_t> latestSamplePosition_;
    // Per channel and key, the notes the recorder ended (at a stop, a pause, a channel-mode
    // message or a reset) whose own note-off has not come yet.
    std::array<std::array<std::uint8_t, 128>, 16> endedKeys_{};
    // Per channel, the last value of each of kPedals given on the sample clock (0: up) and its
    // sample position.
    struct Pedal {
        std::uint8_t value = 0;
        std::int64_t position = 0;
    };
    std::array<std::array<Pedal, kPedals.size()>, 16> pedals_{};
    bool isStarted_ = false;
    double startTime_ = 0.0;
    double startPosition_ = 0.0;
    double beatsFactor_ = 2.0;
    double tempoFactor_ = 1.0;
    double tempo_ = 120.0;
    WallClock clock_;
};
