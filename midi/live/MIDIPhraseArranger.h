// MIDIPhraseArranger: six phrase tracks on fixed MIDI channels arranged into one piece. The
// chord track (channel 0) is the master; pad (13), sequence (12), lead (11) and bass (10) are
// transposed onto its chords; the drum track (9) is taken as loaded. The mixed, beat-ordered
// events are written as a Standard MIDI File or turned into MIDI render events at 24000
// samples per beat, each started note with its release.
//
// Every call is [caller's thread]; a mix changes the four transposed tracks, so loading,
// mixing, saving and converting never run at the same time.
#pragma once

#include <memory>
#include <vector>

#include "midi/live/MIDIChordPhrase.h"
#include "midi/live/MIDIPhrase.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"

class MIDIPhraseArranger {
public:
    // Samples per beat of the render conversion (120 beats per minute at 48 kHz).
    static constexpr double samplesPerBeat = 24000.0;

    MIDIPhraseArranger();

    std::shared_ptr<MIDIChordPhrase> chordTrack;
    std::shared_ptr<MIDIChordPhrase> padTrack;
    std::shared_ptr<MIDIChordPhrase> sequenceTrack;
    std::shared_ptr<MIDIChordPhrase> leadTrack;
    std::shared_ptr<MIDIChordPhrase> bassTrack;
    std::shared_ptr<MIDIPhrase> drumTrack;

    // [caller's thread] Has no effect: tracks load through their own operations.
    void loadTrack(std::int64_t track, const URL& url);
    // [caller's thread] Mixes the tracks and writes them as a Standard MIDI File (a new
    // 16-track model, one track per channel). An event the model's writers cannot take whole
    // (a channel above 15, a data byte over 127, a note of velocity 0, a kind outside 1–6) is
    // left out by name and the save refuses (getSequence()->getSaveStatus()), the old file kept.
    void save(const URL& url);
    // [caller's thread] Mixes the tracks and returns them as MIDI render records ordered by
    // sample time (`next` empty). A note start gives a note-on at its position and a
    // velocity-0 note-on one duration later; note ends give nothing, so every note started
    // is released exactly once, as in the saved file. Events on channels above 15 and kinds
    // outside 1–6 are left out.
    std::vector<AUMIDIEvent> phraseEventsToAUMIDIEvents();
    // [caller's thread] A new 16-track model of the last mix, as `save` would write it; the
    // tracks are not mixed again (an empty model before any mix).
    std::shared_ptr<MIDISequence16> sequenceOfLastMix() const;

    // [caller's thread] The model written by the last save, null before one.
    const std::shared_ptr<MIDISequence16>& getSequence() const { return sequence_; }
    // [caller's thread] The list of the last mix.
    const std::vector<PhraseEventPtr>& getEvents() const { return events_; }

private:
    void mixChannels();
    std::shared_ptr<MIDISequence16> buildSequence() const;

    std::shared_ptr<MIDISequence16> sequence_;
    std::vector<PhraseEventPtr> events_;
};
