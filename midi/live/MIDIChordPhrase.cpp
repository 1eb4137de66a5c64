/*
 * Detects chords in a phrase's note starts and keeps them as a position-ordered chord list, each
 * chord holding its own copy of a matched rule extended by octave doublings. buildChords runs once
 * after each load: it finds chords, reduces them on the master, derives baseC from the lowest note
 * and regenerates events1. A master chord phrase can then rewrite another phrase's chord rules
 * onto its own chords through transposeTrack, which also regenerates that phrase's events. All
 * phrases share one matcher whose matching index belongs to the last query.
 */
#include "midi/live/MIDIChordPhrase.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/NumberText.h"
#include "platform/dispatch/LineSink.h"

ChordRules& MIDIChordPhrase::chordRules() {
    // A function-local static: built on first use and shared by every chord phrase.
    static ChordRules rules;
    return rules;
}

void MIDIChordPhrase::loadPhrase(const URL& url) {
    loadEvents(url);
    // Runs even when loadEvents refused the file, so the chords are rebuilt from the events
    // already held.
    buildChords();
}

void MIDIChordPhrase::buildChords() {
    chords_.clear();
    // Pitches currently held; a repeated pitch is stored once per start and removed once per end.
    std::vector<std::int64_t> sounding;
    // Copy the list: chord finding keeps references to its events, never edits the list.
    const std::vector<PhraseEventPtr> walk = events;
    for (const auto& event : walk) {
        if (event->type == PhraseEvent::noteEnd) {
            auto it = std::find(sounding.begin(), sounding.end(), static_cast<std::int64_t>(event->number));
            // A note end removes only the first held copy of its pitch; an end with no matching
            // start is ignored.
            if (it != sounding.end()) sounding.erase(it);
        } else if (event->type == PhraseEvent::noteStart) {
            sounding.push_back(event->number);
            // Matching runs on every note start against all notes still held, so a three-note
            // chord first yields a two-note candidate, which addChord later replaces at the same
            // position.
            findChordRule(sounding, event);
        }
    }
    // Reduction must follow detection so that repeated chords are collapsed before baseC and the
    // events are derived.
    if (isMasterTrack) reduceChords();

    writeLine(isMasterTrack ? "MIDIChordPhrase: Following chord sequence (reduced) was detected: "
                            : "MIDIChordPhrase: Following chord sequence was detected: ");
    int lowest = 255;
    for (std::size_t i = 0; i < chords_.size(); ++i) {
        const Chord& chord = *chords_[i];
        const std::string name = chord.nrule ? chord.nrule->longName : std::string();
        writeLine(numberText(static_cast<std::uint64_t>(i)) + " : " + name + " at " + numberText(chord.position) +
                  " (" + numberText(chord.position / 4.0 + 1.0) + ")");
        for (const auto& note : chord.notes) lowest = std::min(lowest, static_cast<int>(note->number));
    }
    writeLine("lowest note is: " + numberText(lowest));
    // Rounds down to the C of the octave: a lowest note of 43 gives 36.
    baseC = static_cast<std::uint8_t>(lowest / 12 * 12);
    writeLine("lowest octave start is: " + numberText(static_cast<int>(baseC)));
    regenerateEvents();
}

void MIDIChordPhrase::findChordRule(const std::vector<std::int64_t>& currentChord, const PhraseEventPtr& event) {
    ChordRules& rules = chordRules();
    const ChordRules::RuleList matches = rules.findMatches(currentChord);
    if (matches.empty()) {
        writeLine("MIDIChordPhrase: Warning: No chord detected.");
        return;
    }
    // The matcher's index refers to the list just returned by findMatches, so the two calls must
    // stay in this order.
    const std::int64_t exact = rules.getMatchingIndex();
    if (exact < 0 || static_cast<std::size_t>(exact) >= matches.size()) {
        writeLine("MIDIChordPhrase: Warning: No exact chord match (possibly precalculation).");
        return;
    }
    auto chord = std::make_shared<Chord>();
    chord->notes.push_back(event);
    chord->position = event->position;
    // Snaps to the grid: position 1.06 at precision 8 rounds 8.48 to 8, giving 1.0.
    if (quantizeEvents) chord->position = std::round(chord->position * quantizePrecision) / quantizePrecision;

    const ChordRule& match = *matches[static_cast<std::size_t>(exact)];
    // A copy of the matched rule, so the doublings added below never change the shared matcher's
    // rule.
    auto rule = std::make_shared<ChordRule>(match);

    const auto pattern = rules.getOctavePattern();
    for (const std::int64_t tone : match.rule) {
        // The octave pattern says how many octaves a pitch class spans, capped at 3; tones outside
        // 0 to 11 get no doublings.
        const std::int64_t count = (tone >= 0 && tone < 12) ? std::min<std::int64_t>(pattern[tone], 3) : 0;
        if (count >= 2) rule->rule.push_back(tone + 12);
        // With a count of 3, tone 4 gains 16 and 28, appended after all the pitch classes.
        if (count == 3) rule->rule.push_back(tone + 24);
    }
    chord->nrule = rule;
    addChord(chord);
}

void MIDIChordPhrase::addChord(const ChordPtr& chord) {
    if (!chord->nrule) {
        writeLine("MIDIChordPhrase: Warning: A chord without a rule.");
    } else {
        for (auto it = chords_.begin(); it != chords_.end(); ++it) {
            const Chord& existing = **it;
            // Only a chord at the same position competes; one whose rule has at least as many
            // tones is left alone.
            if (existing.position != chord->position) continue;
            if (!existing.nrule) {
                writeLine("MIDIChordPhrase: Warning: A chord without a rule in chords array.");
                break;
            }
            if (existing.nrule->rule.size() >= chord->nrule->rule.size()) continue;
            // The larger chord inherits the notes of the chord it replaces, keeping its own
            // completing note first.
            chord->notes.insert(chord->notes.end(), existing.notes.begin(), existing.notes.end());
            chords_.erase(it);
            break;
        }
    }
    // Positions arrive in ascending order, so a surviving chord at the same position can only be
    // the last one; the new chord is then dropped.
    if (!chords_.empty() && chords_.back()->position == chord->position) {
        writeLine("Warning: Multiple chords at position " + numberText(chord->position) + " were filtered out.");
        return;
    }
    chords_.push_back(chord);
}

void MIDIChordPhrase::reduceChords() {
    std::vector<ChordPtr> kept;
    bool haveLast = false;
    std::int64_t last = 0;
    for (const auto& chord : chords_) {
        const std::int64_t index = chord->nrule ? chord->nrule->index : -1;
        // Collapses runs of consecutive chords with the same rule index, so only chord changes
        // remain; chords without a rule count as index -1.
        if (haveLast && index == last) continue;
        haveLast = true;
        last = index;
        kept.push_back(chord);
    }
    chords_ = std::move(kept);
}

std::vector<double> MIDIChordPhrase::boundaries() const {
    std::vector<double> result;
    result.reserve(chords_.size() + 1);
    for (const auto& chord : chords_) result.push_back(chord->position);
    // The closing boundary lets the last chord span to the phrase limit of 16 beats.
    result.push_back(static_cast<double>(MAXBEATLENGTH));
    return result;
}

void MIDIChordPhrase::regenerateEvents() {
    events1.clear();
    std::int64_t counter = 0;
    const std::vector<double> bounds = boundaries();
    for (std::size_t i = 0; i < chords_.size(); ++i) {
        const Chord& chord = *chords_[i];
        if (!chord.nrule) continue;
        const auto& tones = chord.nrule->rule;
        for (std::size_t j = 0; j < tones.size(); ++j) {
            auto event = std::make_shared<PhraseEvent>();
            // The counter advances even for tones skipped below, so ids can have gaps.
            event->id = counter++;
            event->type = PhraseEvent::noteStart;
            event->channel = static_cast<std::uint8_t>(getChannel());
            // A note above the MIDI range drops by octaves, keeping its pitch class.
            std::int64_t number = tones[j] + baseC;
            while (number > 127) number -= 12;
            // An 8-bit baseC plus a non-negative tone cannot fall below 0, but a negative tone
            // can.
            if (number < 0) continue;
            event->number = static_cast<std::uint8_t>(number);
            event->value = 100;
            event->value2 = 0;
            event->position = chord.position;
            if (!isMasterTrack) {
                if (chord.notes.empty()) continue;
                // Follower tracks keep the duration of the matching source note, or of the last
                // note once the tones outnumber the notes.
                event->duration = (j < chord.notes.size() ? chord.notes[j] : chord.notes.back())->duration;
                events1.push_back(event);
                continue;
            }
            const double span = bounds[i + 1] - bounds[i];
            if (!(span > 0.0)) continue;
            // A master chord lasts until just before the next chord: chords at 4 and 8 give 3.9999
            // beats.
            const double duration = span - DONOTOVERLAPP;
            if (duration < MINDURATION) {
                writeLine("Warning: A chord event is too short " + numberText(duration) + " and filtered out.");
                continue;
            }
            event->duration = duration;
            events1.push_back(event);
        }
    }
    writeLine(isMasterTrack ? std::string("Following chord events (reduced) were (re)generated: ")
                            : "Following events on channel " + numberText(getChannel()) + " were (re)generated: ");
    for (const auto& event : events1) {
        writeLine(numberText(event->id) + " (" + numberText(static_cast<int>(event->number)) +
                  ") position: " + numberText(event->position) + ", duration: " + numberText(event->duration));
    }
}

void MIDIChordPhrase::transposeTrack(MIDIChordPhrase& track) {
    if (!isMasterTrack) {
        writeLine("Error: Only a master track can transpose other tracks.");
        return;
    }
    const std::vector<double> bounds = boundaries();
    // The master chords' spans are taken as boundaries, so a track chord before the first master
    // chord keeps its rule.
    for (std::size_t i = 0; i < chords_.size(); ++i) transposeChords(bounds[i], bounds[i + 1], track, i);
    track.regenerateEvents();
}

void MIDIChordPhrase::transposeChords(double from, double to, MIDIChordPhrase& track, std::size_t index) {
    const auto& master = chords_[index]->nrule;
    if (!master) return;
    for (const auto& chord : track.chords_) {
        // Half-open span: a track chord exactly on the next boundary belongs to the next master
        // chord.
        if (!(from <= chord->position && chord->position < to)) continue;
        auto rule = std::make_shared<ChordRule>();
        rule->index = master->index;
        rule->inversion = master->inversion;
        // Only the index, inversion and names come from the master; the tones come from the
        // transposition below.
        rule->longName = master->longName + " (*)";
        rule->shortName = master->shortName + " (*)";
        std::vector<std::int64_t> tones = chord->nrule ? chord->nrule->rule : std::vector<std::int64_t>{};
        std::sort(tones.begin(), tones.end());
        rule->rule = chordRules().transpose(*master, tones);
        // The track's rule is replaced, so a later mix transposes from these transposed tones
        // rather than from the detected ones.
        chord->nrule = rule;
    }
}
