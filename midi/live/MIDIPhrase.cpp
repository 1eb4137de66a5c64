/*
 * Reads a MIDI file into a phrase's flat event list through a 16-track sequence model whose import
 * reports each event back to the phrase's delegate callbacks. loadEvents checks the file, sets the
 * phrase as the model's delegate, clears the old events and lets the callbacks append note starts,
 * note ends and controller changes; it then derives the whole-beat length and sorts by position.
 * Only notes and controllers are kept; markers are printed and every other kind is ignored. Events
 * past the 16-beat limit are dropped and note ends clipped to it.
 */
#include "midi/live/MIDIPhrase.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "common/NumberText.h"
#include "midi/sequence/MIDIFileCheck.h"
#include "platform/dispatch/LineSink.h"

bool MIDIPhrase::setChannel(std::int64_t channel) {
    // The channel is later ORed into status bytes, so anything outside 0 to 15 is refused and the
    // old value kept.
    if (channel < 0 || channel > 15) {
        writeLine("MIDIPhrase: Error: The channel " + numberText(channel) + " is not a MIDI channel (0 to 15).");
        return false;
    }
    channel_ = channel;
    return true;
}

bool MIDIPhrase::loadEvents(const URL& url) {
    std::error_code ec;
    // The error_code overload reports a failure through `ec` instead of throwing, and the check
    // then treats the file as missing.
    if (!std::filesystem::exists(url.path(), ec)) {
        writeLine("MIDIPhrase: Error: The pattern file does not exist.");
        return false;
    }
    const OSStatus readable = checkMIDIFile(url);

    auto model = MIDISequence::make<MIDISequence16>();
    // The model holds its delegate weakly; a phrase that is not shared-owned lends itself for
    // the duration of the (synchronous) import only.
    std::shared_ptr<SequenceFoundDelegate> self = weak_from_this().lock();
    // A non-owning shared_ptr with an empty deleter, so the phrase is never deleted by its own
    // delegate link.
    if (!self) self = std::shared_ptr<SequenceFoundDelegate>(this, [](SequenceFoundDelegate*) {});
    if (readable != noErr) {
        // Let the model report the failure in its own words, then keep what we had.
        model->loadFromFile(url);
        writeLine("MIDIPhrase: Error: The pattern file could not be read; the phrase keeps its events.");
        return false;
    }

    currentURL = url;
    // Cleared before the import because the callbacks append to `events` and take ids from
    // currentID.
    events.clear();
    currentID = 0;
    sequence = model;
    model->setDelegate(self);
    model->loadFromFile(url);
    model->musicSequenceToSequenceNode();
    // A phrase that is not shared-owned unhooks itself from the model once the import is done.
    if (weak_from_this().expired()) model->setDelegate(nullptr);

    const double length = model->getLength();
    writeLine("MIDIPhrase: Sequence length is: " + numberText(length));
    const double rounded = std::ceil(length);
    if (!(rounded < static_cast<double>(MAXBEATLENGTH))) {
        // NaN fails the comparison too and is mapped to 0, while anything from 16 upward becomes
        // 16: a length of 16.5 rounds to 17 and is capped.
        currentLength = std::isnan(rounded) ? 0 : MAXBEATLENGTH;
    } else {
        // A length of 7.2 becomes 8; zero or negative lengths become 0.
        currentLength = rounded > 0.0 ? static_cast<std::int64_t>(rounded) : 0;
    }
    // Stable, so events at the same position stay in the order reported, which keeps a zero-length
    // note's start before its end.
    std::stable_sort(events.begin(), events.end(),
                     [](const PhraseEventPtr& a, const PhraseEventPtr& b) { return a->position < b->position; });
    return true;
}

void MIDIPhrase::loadPhrase(const URL& url) { loadEvents(url); }

void MIDIPhrase::savePhrase(const URL& url) {
    if (sequence) sequence->saveToFile(url);
}

void MIDIPhrase::foundNoteEvent(const std::shared_ptr<MidiNoteEvent>& event) {
    if (!event) return;
    const double limit = static_cast<double>(MAXBEATLENGTH);
    // Only events after beat 16 are dropped; one exactly at 16 is kept.
    if (event->position > limit) return;
    if (!events.empty()) {
        const PhraseEvent& last = *events.back();
        // Compares with the last stored event only, not with the whole list.
        if (last.position == event->position && last.number == event->number && last.channel == event->channel) {
            writeLine("Warning: Duplicated note event (" + numberText(static_cast<int>(event->number)) +
                      ") at position " + numberText(event->position) + ".");
            return;
        }
    }
    const double duration = static_cast<double>(event->duration);
    auto start = std::make_shared<PhraseEvent>();
    start->id = currentID;
    start->type = PhraseEvent::noteStart;
    // Notes take the phrase's channel, not the one in the file; controllers below keep their own.
    start->channel = static_cast<std::uint8_t>(channel_);
    start->number = event->number;
    start->position = event->position;
    start->duration = duration;
    start->value = event->velocity;
    start->value2 = event->releaseVelocity;
    events.push_back(start);

    // The end copies the start, so both share one id, number, channel and velocities.
    auto end = std::make_shared<PhraseEvent>(*start);
    end->type = PhraseEvent::noteEnd;
    // Clipped to the limit: a start at 15 with duration 2 ends at 16, though the start keeps its
    // duration of 2.
    end->position = std::min(event->position + duration, limit);
    events.push_back(end);
    ++currentID;
}

void MIDIPhrase::foundControllerEvent(const std::shared_ptr<MidiControllerEvent>& event) {
    if (!event) return;
    if (event->position > static_cast<double>(MAXBEATLENGTH)) return;
    auto e = std::make_shared<PhraseEvent>();
    e->id = currentID;
    e->type = PhraseEvent::controller;
    e->channel = event->channel;
    e->number = event->number;
    e->position = event->position;
    e->value = event->value;
    ++currentID;
    events.push_back(e);
}

void MIDIPhrase::foundMetaMarkerEvent(const std::shared_ptr<MetaMarkerEvent>& event) {
    if (!event) return;
    writeLine("marker: " + numberText(event->position));
}

// The kinds a phrase does not keep.
#define QOV_PHRASE_IGNORED(name, Class) \
    void MIDIPhrase::name(const std::shared_ptr<Class>&) {}
// Each line defines an empty callback, so these kinds of events are discarded on import.
QOV_PHRASE_IGNORED(foundPolyPressureEvent, MidiPolyPressureEvent)
QOV_PHRASE_IGNORED(foundProgramChangeEvent, MidiProgramChangeEvent)
QOV_PHRASE_IGNORED(foundChannelPressureEvent, MidiChannelPressureEvent)
QOV_PHRASE_IGNORED(foundPitchBendEvent, MidiPitchBendEvent)
QOV_PHRASE_IGNORED(foundSysExEvent, SystemExclusiveEvent)
QOV_PHRASE_IGNORED(foundSystemTimeCodeEvent, SystemTimeCodeEvent)
QOV_PHRASE_IGNORED(foundSystemSongPositionPointerEvent, SystemSongPositionPointerEvent)
QOV_PHRASE_IGNORED(foundSystemSongSelectEvent, SystemSongSelectEvent)
QOV_PHRASE_IGNORED(foundSystemTuneRequestEvent, SystemTuneRequestEvent)
QOV_PHRASE_IGNORED(foundSystemClockEvent, SystemClockEvent)
QOV_PHRASE_IGNORED(foundSystemStartEvent, SystemStartEvent)
QOV_PHRASE_IGNORED(foundSystemContinueEvent, SystemContinueEvent)
QOV_PHRASE_IGNORED(foundSystemStopEvent, SystemStopEvent)
QOV_PHRASE_IGNORED(foundSystemActiveSensingEvent, SystemActiveSensingEvent)
QOV_PHRASE_IGNORED(foundSystemResetEvent, SystemResetEvent)
QOV_PHRASE_IGNORED(foundTempoEvent, TempoEvent)
QOV_PHRASE_IGNORED(foundParameterEvent, AParameterEvent)
QOV_PHRASE_IGNORED(foundAUPresetEvent, AAUPresetEvent)
QOV_PHRASE_IGNORED(foundMetaEvent, MetaEvent)
QOV_PHRASE_IGNORED(foundMetaSequenceNumberEvent, MetaSequenceNumberEvent)
QOV_PHRASE_IGNORED(foundMetaTextEvent, MetaTextEvent)
QOV_PHRASE_IGNORED(foundMetaCopyrightEvent, MetaCopyrightEvent)
QOV_PHRASE_IGNORED(foundMetaTrackNameEvent, MetaTrackNameEvent)
QOV_PHRASE_IGNORED(foundMetaInstrumentNameEvent, MetaInstrumentNameEvent)
QOV_PHRASE_IGNORED(foundMetaLyricsEvent, MetaLyricsEvent)
QOV_PHRASE_IGNORED(foundMetaCuePointEvent, MetaCuePointEvent)
QOV_PHRASE_IGNORED(foundMetaProgramNameEvent, MetaProgramNameEvent)
QOV_PHRASE_IGNORED(foundMetaDeviceNameEvent, MetaDeviceNameEvent)
QOV_PHRASE_IGNORED(foundMetaChannelPrefixEvent, MetaChannelPrefixEvent)
QOV_PHRASE_IGNORED(foundMetaMidiPortEvent, MetaMidiPortEvent)
QOV_PHRASE_IGNORED(foundMetaEndOfTrackEvent, MetaEndOfTrackEvent)
QOV_PHRASE_IGNORED(foundMetaSetTempoEvent, MetaSetTempoEvent)
QOV_PHRASE_IGNORED(foundMetaSMTPOffsetEvent, MetaSMTPOffsetEvent)
QOV_PHRASE_IGNORED(foundMetaTimeSignatureEvent, MetaTimeSignatureEvent)
QOV_PHRASE_IGNORED(foundMetaKeySignatureEvent, MetaKeySignatureEvent)
QOV_PHRASE_IGNORED(foundMetaSequencerSpecificEvent, MetaSequencerSpecificEvent)
QOV_PHRASE_IGNORED(foundMetaUnknownEvent, MetaUnknownEvent)
QOV_PHRASE_IGNORED(foundUserEvent, UserEvent)
QOV_PHRASE_IGNORED(foundExtendedNoteEvent, AExtendedNoteOnEvent)
QOV_PHRASE_IGNORED(foundUnknownEvent, UnknownEvent)
#undef QOV_PHRASE_IGNORED
