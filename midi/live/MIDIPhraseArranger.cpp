/*
 * Owns six phrase tracks and mixes them into one position-ordered event list, which it writes as a
 * MIDI file or converts into MIDI render records. mixChannels must run first: it takes the chord
 * track's generated events, transposes each of the four follower tracks onto the chord track and
 * appends their generated events, then adds the drum track's loaded events. buildSequence feeds
 * that list to the model's writers; phraseEventsToAUMIDIEvents turns it into note-on and note-off
 * pairs and single channel messages at sample times. Each mix rewrites the follower tracks' chord
 * rules.
 */
#include "midi/live/MIDIPhraseArranger.h"

#include <algorithm>

#include <string>

#include "common/Logging.h"
#include "common/NumberText.h"
#include "midi/model/NoteNames.h"
#include "midi/model/SampleTimeMath.h"

namespace {

// Beats to samples, truncated toward zero; NaN gives 0, values past the range saturate.
AUEventSampleTime beatsToSamples(double beats) {
    // At 24000 samples per beat, 1.5 beats give 36000.
    return sample_time::truncToI64(beats * MIDIPhraseArranger::samplesPerBeat);
}

AUMIDIEvent record(AUEventSampleTime time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                   std::uint16_t length) {
    AUMIDIEvent event{};
    event.next = nullptr;
    event.eventSampleTime = time;
    event.eventType = AURenderEventType::MIDI;
    event.reserved = 0;
    event.length = length;
    event.cable = 0;
    event.data[0] = status;
    event.data[1] = data1;
    // Two-byte messages such as program change and channel pressure get a zero third byte.
    event.data[2] = length > 2 ? data2 : 0;
    return event;
}

std::uint8_t status(MIDIStatus kind, std::uint8_t channel) {
    // The channel fills the low four bits; callers skip channels above 15, so the message kind is
    // never altered.
    return static_cast<std::uint8_t>(static_cast<std::uint8_t>(kind) | channel);
}

}  // namespace

MIDIPhraseArranger::MIDIPhraseArranger()
    : chordTrack(std::make_shared<MIDIChordPhrase>()),
      padTrack(std::make_shared<MIDIChordPhrase>()),
      sequenceTrack(std::make_shared<MIDIChordPhrase>()),
      leadTrack(std::make_shared<MIDIChordPhrase>()),
      bassTrack(std::make_shared<MIDIChordPhrase>()),
      drumTrack(std::make_shared<MIDIPhrase>()) {
    chordTrack->setChannel(0);
    chordTrack->isMasterTrack = true;
    bassTrack->setChannel(10);
    leadTrack->setChannel(11);
    sequenceTrack->setChannel(12);
    padTrack->setChannel(13);
    drumTrack->setChannel(9);
    // The drum track is a plain phrase: it builds no chords and goes into the mix as loaded.
    drumTrack->quantizeEvents = false;
}

void MIDIPhraseArranger::loadTrack(std::int64_t, const URL&) {}

void MIDIPhraseArranger::mixChannels() {
    events_.clear();
    // Taken before any transposition, because the chord track is the master and is not rewritten.
    if (chordTrack) events_.insert(events_.end(), chordTrack->events1.begin(), chordTrack->events1.end());
    for (const auto& track : {padTrack, sequenceTrack, leadTrack, bassTrack}) {
        if (!track) continue;
        // Transposes and regenerates each follower before its events are copied, so the mix holds
        // the new notes.
        if (chordTrack) chordTrack->transposeTrack(*track);
        events_.insert(events_.end(), track->events1.begin(), track->events1.end());
    }
    // The drum track contributes its raw events, including note ends and controllers, not
    // generated ones.
    if (drumTrack) events_.insert(events_.end(), drumTrack->events.begin(), drumTrack->events.end());
    // Stable sort: at equal positions the order stays chord, pad, sequence, lead, bass, drum.
    std::stable_sort(events_.begin(), events_.end(),
                     [](const PhraseEventPtr& a, const PhraseEventPtr& b) { return a->position < b->position; });
}

std::shared_ptr<MIDISequence16> MIDIPhraseArranger::buildSequence() const {
    auto sequence = MIDISequence::make<MIDISequence16>();
    // Every event goes to its writer, which writes it whole or leaves it out by name (a channel
    // above 15, a data byte over 127, a note of velocity 0): the sequence then records it and
    // its saves refuse, never writing the piece without it.
    for (const auto& e : events_) {
        switch (e->type) {
            case PhraseEvent::noteStart:
                sequence->createNoteEvent(e->position, e->channel, e->number, e->value, e->value2,
                                          static_cast<float>(e->duration));
                break;
            case PhraseEvent::controller:
                sequence->createControllerEvent(e->position, e->channel, e->number, e->value);
                break;
            case PhraseEvent::programChange:
                sequence->createProgramChangeEvent(e->position, e->channel, e->number);
                break;
            case PhraseEvent::pitchBend:
                sequence->createPitchWheelEvent(e->position, e->channel, e->number, e->value);
                break;
            case PhraseEvent::channelPressure:
                sequence->createAfterTouchEvent(e->position, e->channel, e->number);
                break;
            case PhraseEvent::none:
            // Skipping ends avoids writing each note twice, since the start carries the duration.
            case PhraseEvent::noteEnd:  // the end of a note its start writes whole
                break;
            default: {
                // A kind no writer has: left out, named, as the writers leave out what they refuse.
                const std::string text = "PhraseEvent der Art " + numberText(e->type) + " (Position " +
                                         numberText(e->position) + ", Kanal " +
                                         numberText(static_cast<unsigned>(e->channel)) + ")";
                // Prints the omitted event and, when the model has a platform sequence, records it
                // there as left out.
                safeprint("Fehler: Das " + text + " hat keinen MIDI Schreiber; es wird nicht geschrieben.");
                if (MusicSequence platform = sequence->getMusicSequence()) MusicSequenceAddLeftOutEvent(platform, text);
                break;
            }
        }
    }
    return sequence;
}

void MIDIPhraseArranger::save(const URL& url) {
    mixChannels();
    // Stored before saving, so getSequence returns this model even when the save refuses.
    sequence_ = buildSequence();
    sequence_->saveToFile(url);
}

// Builds from the stored mix without remixing, so the follower tracks are not transposed again.
std::shared_ptr<MIDISequence16> MIDIPhraseArranger::sequenceOfLastMix() const { return buildSequence(); }

std::vector<AUMIDIEvent> MIDIPhraseArranger::phraseEventsToAUMIDIEvents() {
    mixChannels();
    std::vector<AUMIDIEvent> result;
    // Room for two records per event, the most any note start produces.
    result.reserve(events_.size() * 2);
    for (const auto& e : events_) {
        // Channels above 15 would spill into the status nibble, so those events are left out.
        if (e->channel > 15) continue;
        const AUEventSampleTime time = beatsToSamples(e->position);
        switch (e->type) {
            case PhraseEvent::noteStart: {
                result.push_back(record(time, status(MIDIStatus::NoteOn, e->channel), e->number, e->value, 3));
                // The release: never before the start, whatever the duration holds; a note-off
                // with the note's own release velocity, as the saved mix writes it (a note-on of
                // velocity 0 would be heard as release velocity 64).
                const AUEventSampleTime length = std::max<AUEventSampleTime>(beatsToSamples(e->duration), 0);
                // The release time saturates instead of overflowing, and a negative duration
                // clamps to the start time.
                result.push_back(record(sample_time::addSaturated(time, length),
                                        status(MIDIStatus::NoteOff, e->channel), e->number, e->value2, 3));
                break;
            }
            case PhraseEvent::controller:
                result.push_back(record(time, status(MIDIStatus::ControlChange, e->channel), e->number, e->value, 3));
                break;
            case PhraseEvent::programChange:
                result.push_back(record(time, status(MIDIStatus::ProgramChange, e->channel), e->number, 0, 2));
                break;
            case PhraseEvent::pitchBend:
                result.push_back(record(time, status(MIDIStatus::PitchBend, e->channel), e->number, e->value, 3));
                break;
            case PhraseEvent::channelPressure:
                result.push_back(record(time, status(MIDIStatus::ChannelPressure, e->channel), e->number, 0, 2));
                break;
            // Note ends and kinds with no message are skipped; each note start already produced
            // its release.
            default:
                break;
        }
    }
    // Stable, so records at the same sample time keep their mix order; a zero-length note's
    // note-on stays before its note-off.
    std::stable_sort(result.begin(), result.end(), [](const AUMIDIEvent& a, const AUMIDIEvent& b) {
        return a.eventSampleTime < b.eventSampleTime;
    });
    return result;
}
