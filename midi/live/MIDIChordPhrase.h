// MIDIChordPhrase: a phrase that reads its notes as a succession of chords and regenerates its
// note material from them (`events1`: one note per chord tone at the chord's position). The
// master chord track reduces its chords to chord changes and can transpose other chord phrases
// onto its chords; the arranger uses that to make its pad, sequence, lead and bass tracks follow
// its chord track.
//
// Every call is [caller's thread]. The chord matcher is shared by all chord phrases and keeps
// per-query state, so chord phrases are used by one thread at a time. Messages are printed
// straight to standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "midi/model/ChordRules.h"
#include "midi/live/MIDIPhrase.h"

class MIDIChordPhrase : public MIDIPhrase {
public:
    // One detected chord.
    struct Chord {
        // The chord's own rule (a copy, never the matcher's): pitch classes then octave
        // doublings after detection, ascending keys 0–127 after a transposition.
        std::shared_ptr<ChordRule> nrule;
        double position = 0.0;
        // The note start that completed the chord, then the notes of the chords it replaced.
        std::vector<PhraseEventPtr> notes;
    };
    using ChordPtr = std::shared_ptr<Chord>;

    // Beats cut from a master chord event so it ends just before the next chord.
    static constexpr double DONOTOVERLAPP = 0.0001;
    // Shortest master chord event in beats.
    static constexpr double MINDURATION = 0.03125;

    bool isMasterTrack = false;
    // The regenerated output events (note starts carrying their durations).
    std::vector<PhraseEventPtr> events1;

    // [caller's thread] Loads as a phrase does, then detects the chords (also after a refused
    // load, from the events kept).
    void loadPhrase(const URL& url) override;

    // [caller's thread] Rebuilds `events1` from the chords.
    void regenerateEvents();
    // [caller's thread] On the master: gives each chord of `track` the master chord whose span
    // holds it, voiced at or above its own tones, then regenerates `track`'s events.
    void transposeTrack(MIDIChordPhrase& track);

    // [caller's thread] The detected chords, in position order.
    const std::vector<ChordPtr>& getChords() const { return chords_; }

    // [caller's thread] The matcher all chord phrases share.
    static ChordRules& chordRules();

private:
    void buildChords();
    void findChordRule(const std::vector<std::int64_t>& currentChord, const PhraseEventPtr& event);
    void addChord(const ChordPtr& chord);
    void reduceChords();
    void transposeChords(double from, double to, MIDIChordPhrase& track, std::size_t index);
    // Chord positions, then MAXBEATLENGTH.
    std::vector<double> boundaries() const;

    std::vector<ChordPtr> chords_;
};
