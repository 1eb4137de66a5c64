#include "midi/live/MIDIRecorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "common/NumberText.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/model/SampleTimeMath.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"

namespace {

constexpr const char* kStoppedWarning = "Warnung: Der MIDI Recorder wurde angehalten, empfängt aber Ereignisse.";

double systemSeconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

using sample_time::subSaturated;
using sample_time::truncToI64;

void MIDIRecorder::initialise() {
    MIDISequence::initialise();
    setMaxTracks(trackCount_);
    create(trackCount_);
}

void MIDIRecorder::start() {
    // Notes held from before end where the old clock stands now: a new take starts afresh.
    endHeldNotesNow(std::nullopt);
    startTime_ = clock_ ? clock_() : systemSeconds();
    latestSamplePosition_.reset();
    isStarted_ = true;
}

void MIDIRecorder::pause() {
    endHeldNotesNow(std::nullopt);
    isStarted_ = false;
}

void MIDIRecorder::pauseAtSamplePosition(std::int64_t position) {
    endHeldNotesNow(position);
    isStarted_ = false;
}

void MIDIRecorder::stop() {
    endHeldNotesNow(std::nullopt);
    isStarted_ = false;
    startTime_ = 0.0;
    startPosition_ = 0.0;
}

void MIDIRecorder::stopAtSamplePosition(std::int64_t position) {
    endHeldNotesNow(position);
    isStarted_ = false;
    startTime_ = 0.0;
    startPosition_ = 0.0;
}

void MIDIRecorder::endHeldNotesNow(std::optional<std::int64_t> samplePosition) {
    // A musician who stops while holding the last chord keeps it: each held note ends now.
    const std::int64_t samplesNow = samplePosition.value_or(latestSamplePosition_.value_or(0));
    if (!notes_.empty()) {
        std::optional<double> wallNow;
        if (std::any_of(notes_.begin(), notes_.end(), [](const auto& n) { return !n->sampled; })) {
            wallNow = getCurrentPositionInBeats();
        }
        endHeldNotes(std::nullopt, samplesNow, wallNow);
    }
    // The notes a pedal still holds end with the take too: left down, the pedal would sustain
    // whatever a player plays after the file (or the file's own start when it loops).
    releasePedals(samplesNow);
}

void MIDIRecorder::notePedal(std::uint8_t channel, std::uint8_t number, std::uint8_t value, std::int64_t position) {
    // Only what the file holds: a message left out (a byte over 127) moves no pedal there.
    if (channel >= pedals_.size() || number > 127 || value > 127) return;
    for (std::size_t i = 0; i < kPedals.size(); ++i) {
        // Reset All Controllers puts the pedals up.
        if (number == 121) pedals_[channel][i] = Pedal{0, position};
        if (number == kPedals[i]) pedals_[channel][i] = Pedal{value, position};
    }
}

void MIDIRecorder::releasePedals(std::int64_t samplePosition) {
    for (std::size_t channel = 0; channel < pedals_.size(); ++channel) {
        for (std::size_t i = 0; i < kPedals.size(); ++i) {
            Pedal& pedal = pedals_[channel][i];
            if (pedal.value == 0) continue;
            createControllerEvent(beatsAt(std::max(samplePosition, pedal.position)), static_cast<std::uint8_t>(channel),
                                  kPedals[i], 0);
            pedal = Pedal{};
        }
    }
}

void MIDIRecorder::endHeldNotes(std::optional<std::uint8_t> channel, std::int64_t samplePosition,
                                std::optional<double> wallBeats) {
    // The release velocity a keyboard without release sensing sends, as for a note-on of
    // velocity 0.
    constexpr std::uint8_t kRelease = 64;
    for (auto it = notes_.begin(); it != notes_.end();) {
        Note& n = **it;
        if (channel && n.channel != *channel) {
            ++it;
            continue;
        }
        n.release = kRelease;
        if (n.sampled) {
            n.sampleDuration = std::max<std::int64_t>(0, subSaturated(samplePosition, n.samplePosition));
            n.duration = n.sampleDuration == 0 ? 0.0 : std::max(0.0, beatsAt(samplePosition) - n.position);
        } else {
            n.duration = std::max(0.0, wallBeats.value_or(n.position) - n.position);
        }
        writeNote(n);
        if (n.channel < endedKeys_.size() && n.number < 128 && endedKeys_[n.channel][n.number] < 255) {
            ++endedKeys_[n.channel][n.number];
        }
        it = notes_.erase(it);
    }
}

bool MIDIRecorder::endsNotes(std::uint8_t controllerNumber) {
    return controllerNumber == 120 || (controllerNumber >= 123 && controllerNumber <= 127);
}

bool MIDIRecorder::expectedNoteOff(std::uint8_t channel, std::uint8_t note) {
    if (channel >= endedKeys_.size() || note >= 128 || endedKeys_[channel][note] == 0) return false;
    --endedKeys_[channel][note];
    return true;
}

void MIDIRecorder::heard(std::int64_t position) {
    if (!latestSamplePosition_ || position > *latestSamplePosition_) latestSamplePosition_ = position;
}

void MIDIRecorder::leaveOutRecord(std::uint8_t status, std::int64_t position, std::string_view why) {
    safeprint("Warnung: Das aufgezeichnete Event mit dem Status " + numberText(static_cast<unsigned>(status)) +
              " an Position " + numberText(position) + " " + std::string(why) + "; es wird nicht geschrieben.");
    EventNode event;
    event.position = beatsAt(position);
    event.statusMask = status >= 0x80 && status < 0xF0 ? static_cast<std::uint8_t>(status & 0xF0) : status;
    event.channel = status >= 0x80 && status < 0xF0 ? static_cast<std::uint8_t>(status & 0x0F) : 0;
    refusedWrite(event, "Aufgezeichnetes Event");
}

std::string MIDIRecorder::leftOutRemedy() const {
    return "Wer die Aufnahme ohne sie speichern will, ruft MusicSequenceClearLeftOutEvents mit der Sequenz des "
           "Recorders auf (getMusicSequence(), bei AUMIDIRecorder getRecorder()->getMusicSequence()) und speichert "
           "erneut.";
}

void MIDIRecorder::reset() {
    if (auto tree = getSequenceNode()) tree->clear();
}

void MIDIRecorder::setTempo(double value) {
    tempo_ = value;
    if (std::isnan(tempo_)) tempo_ = 120.0;
    if (tempo_ < 12.0) {
        tempo_ = 12.0;
    } else if (tempo_ > 1200.0) {
        tempo_ = 1200.0;
    }
    setTempofactor(tempo_ / 120.0);
    // The sequence gets the tempo the recorder works with, so its file plays at that tempo; it
    // replaces the recording's one tempo without the lines of a removal.
    setOnlyTempo(tempo_);
}

void MIDIRecorder::setTempofactor(double value) {
    tempoFactor_ = std::isnan(value) ? 1.0 : value;
    if (tempoFactor_ < 0.1) {
        tempoFactor_ = 0.1;
    } else if (tempoFactor_ > 10.0) {
        tempoFactor_ = 10.0;
    }
}

double MIDIRecorder::getCurrentPositionInBeats() {
    const double now = clock_ ? clock_() : systemSeconds();
    const double position = ((now - startTime_) + startPosition_) * beatsFactor_;
    safeprint("Info: Momentane Position ist: " + numberText(position));
    return position;
}

// At tempo T one sample lasts T / 120 / 24000 beats: the factor multiplies.
double MIDIRecorder::samplesToBeats(std::int64_t samplePosition) const {
    return (static_cast<double>(samplePosition) / samplesPerBeat) * tempoFactor_;
}

double MIDIRecorder::beatsAt(std::int64_t position) const {
    return samplesToBeats(subSaturated(position, truncToI64(startPosition_)));
}

bool MIDIRecorder::refuseWhileStopped() const {
    if (isStarted_) return false;
    safeprint(kStoppedWarning);
    return true;
}

void MIDIRecorder::writeNote(const Note& note) {
    createNoteEvent(note.position, note.channel, note.number, note.velocity, note.release,
                    static_cast<float>(note.duration));
}

void MIDIRecorder::noteOn(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (refuseWhileStopped()) return;
    auto n = std::make_shared<Note>();
    n->position = getCurrentPositionInBeats();
    n->channel = channel;
    n->number = note;
    n->velocity = velocity;
    notes_.push_back(std::move(n));
    if (channel < endedKeys_.size() && note < 128) endedKeys_[channel][note] = 0;  // a new note of the key
}

void MIDIRecorder::noteOff(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    if (refuseWhileStopped()) return;
    const double p = getCurrentPositionInBeats();
    bool matched = false;
    for (auto it = notes_.begin(); it != notes_.end();) {
        Note& n = **it;
        if (n.channel == channel && n.number == note && n.duration == 0.0) {
            n.release = velocity;
            n.duration = p - n.position;
            writeNote(n);
            it = notes_.erase(it);
            matched = true;
        } else {
            ++it;
        }
    }
    if (!matched && !expectedNoteOff(channel, note)) safeprint("Warnung: Eine OFF Note konnte nicht zugeordnet werden.");
}

void MIDIRecorder::controller(std::uint8_t channel, std::uint8_t number, std::uint8_t) {
    if (!isStarted_ || !endsNotes(number)) return;
    const double now = getCurrentPositionInBeats();
    // Wall-clock notes end now; a sample-clock note at the latest sample position heard.
    endHeldNotes(channel, latestSamplePosition_.value_or(0), now);
}

void MIDIRecorder::noteOnAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                          std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    auto n = std::make_shared<Note>();
    n->channel = channel;
    n->number = note;
    n->velocity = velocity;
    n->position = beatsAt(position);
    n->samplePosition = position;
    n->sampled = true;
    notes_.push_back(std::move(n));
    if (channel < endedKeys_.size() && note < 128) endedKeys_[channel][note] = 0;  // a new note of the key
}

void MIDIRecorder::noteOffAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                           std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) {
        return n->channel == channel && n->number == note && n->duration == 0.0;
    });
    if (it == notes_.end()) {
        // The key's note ended at a stop, a pause or a reset of its channel: its release is due.
        if (expectedNoteOff(channel, note)) return;
        safeprint("Warnung: Eine OFF Note " + numberText(static_cast<unsigned>(note)) + " auf Kanal " +
                  numberText(static_cast<unsigned>(channel)) + " konnte nicht zugeordnet werden, an position " +
                  numberText(position) + ".");
        return;
    }
    Note& n = **it;
    n.sampleDuration = subSaturated(position, n.samplePosition);
    if (n.sampleDuration < 0) {
        // A note that would end before it starts has no form in a file: left out, named (the
        // warning keeps its established words; a note of length 0 is written, see below).
        safeprint("Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt.");
        MidiNoteEvent note;
        note.channel = n.channel;
        note.position = n.position;
        note.number = n.number;
        note.velocity = n.velocity;
        refusedWrite(note, "Note mit negativer Länge");
        notes_.erase(it);
        return;
    }
    n.release = velocity;
    const double start = n.position;
    const double end = beatsAt(position);
    // A note-off at its note-on's own sample (a pad that sends both at once) gives a note of
    // length 0, which a file holds as a note-on and a note-off at one time.
    n.duration = n.sampleDuration == 0 ? 0.0 : end - start;
    if (n.sampleDuration != 0 && n.duration <= 0.0) {
        safeprint("ERROR: Die Dauer der Note ist " + numberText(n.duration) + ", von " + numberText(start) + " bis " +
                  numberText(end) + ".");
    }
    writeNote(n);
    notes_.erase(it);
}

void MIDIRecorder::controllerAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    // All Sound Off, All Notes Off and the mode messages end the channel's notes: a player
    // silences them there, so the notes end there too (a note-off of the key that follows is
    // expected). Under a held sustain pedal a player keeps them sounding until the pedal
    // rises, from their note-off as from the controller: the file keeps the pedal as played.
    if (endsNotes(number)) endHeldNotes(channel, position, std::nullopt);
    createControllerEvent(beatsAt(position), channel, number, value);
    notePedal(channel, number, value, position);
}

void MIDIRecorder::aftertouchAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    createAfterTouchEvent(beatsAt(position), channel, number);
}

void MIDIRecorder::pitchWheelAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    createPitchWheelEvent(beatsAt(position), channel, number, value);
}

void MIDIRecorder::polyPressureAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                                std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    createPolyphonicPressureEvent(beatsAt(position), channel, number, value);
}

void MIDIRecorder::programChangeAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                                 std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    createProgramChangeEvent(beatsAt(position), channel, number);
}

void MIDIRecorder::sysexAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                         std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    if (length < 0 || static_cast<std::uint64_t>(length) > UINT32_MAX) {
        const std::uint8_t status = data.empty() ? STATUS_SYSEX : data.front();
        return leaveOutRecord(status, position, "hat die Länge " + numberText(length) + ", die keine Nachricht haben kann");
    }
    if (length <= 0xFFFF) return createSysExEvent(beatsAt(position), static_cast<std::uint16_t>(length), data);
    // Longer than the event writer's 16-bit length: the same node and write path, whole (a file
    // holds a SysEx message up to its data limit).
    auto node = std::make_shared<SystemExclusiveEvent>();
    node->position = beatsAt(position);
    node->data = data;
    node->length = static_cast<std::uint32_t>(length);
    addWrittenEvent(node, [&] { createSysExMessage(node); });
}

void MIDIRecorder::metaAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                        std::int64_t position, std::uint8_t type) {
    if (refuseWhileStopped()) return;
    heard(position);
    if (length < 3 || data.size() < 3) {
        return leaveOutRecord(STATUS_META, position, "hat keinen vollständigen Meta Kopf (3 Bytes)");
    }
    if (length > 3) return createMetaEvent(beatsAt(position), length, data, type);
    // A meta event without payload (an empty text): the generic writer takes none, the meta
    // write path does.
    auto node = std::make_shared<MetaEvent>();
    node->type = type;
    node->position = beatsAt(position);
    node->data.assign(data.begin(), data.begin() + 3);
    node->length = 3;
    addWrittenEvent(node, [&] {
        if (MusicTrack target = messageTrack(*node, 0)) return writeRawMetaMessage(node, target);
        safeprint("MIDISequence::Fehler: Die Spur ist undefiniert.");
        refusedWrite(*node, "META");
    });
}

void MIDIRecorder::systemAtSamplePosition(std::uint8_t status, std::int64_t length, std::uint8_t data1,
                                          std::uint8_t data2, std::int64_t position) {
    if (refuseWhileStopped()) return;
    heard(position);
    // Each goes through its kind's writer; the file holds it in an escape (F7) of its bytes.
    const int needed = status == STATUS_SONGPOSITION ? 3 : (status == STATUS_TIMECODE || status == STATUS_SONGSELECT) ? 2 : 1;
    if (length < needed) return leaveOutRecord(status, position, "ist kürzer als seine Nachricht");
    const double at = beatsAt(position);
    switch (status) {
    case STATUS_TIMECODE: return createSystemTimeCodeEvent(at, data1);
    case STATUS_SONGPOSITION: return createSystemSongPositionPointerEvent(at, data1, data2);
    case STATUS_SONGSELECT: return createSystemSongSelectEvent(at, data1);
    case STATUS_TUNEREQUEST: return createSystemTuneRequestEvent(at);
    case STATUS_TIMINGCLOCK: return createSystemTimingClockEvent(at);
    case STATUS_START: return createSystemStartEvent(at);
    case STATUS_CONTINUE: return createSystemContinueEvent(at);
    case STATUS_STOP: return createSystemStopEvent(at);
    case STATUS_ACTIVESENSING: return createSystemActiveSensingEvent(at);
    case STATUS_RESET:
        // A system reset silences every channel: every held note ends here, and it puts the
        // pedals up.
        endHeldNotes(std::nullopt, position, std::nullopt);
        for (auto& channelPedals : pedals_) channelPedals.fill(Pedal{0, position});
        return createSystemResetEvent(at);
    default: return leaveOutRecord(status, position, "hat einen Status, den MIDI nicht festlegt");
    }
}

void MIDIRecorder::addAUMIDIEvent(const AUMIDIEventEx& event) {
    const AUMIDIEvent header = event.event();
    const AUEventSampleTime t = header.eventSampleTime;
    const std::uint8_t b0 = header.data[0];
    const std::uint8_t b1 = header.data[1];
    const std::uint8_t b2 = header.data[2];
    const std::int64_t n = event.length();
    // Every record given is written whole or left out by name: none is dropped without a word.
    if (n == 0) return;  // no bytes: no event
    // Every record the recorder is given moves its sample clock's "now", written or left out.
    if (isStarted_) heard(t);
    if (event.cutBytes != 0) {
        return leaveOutRecord(b0, t, "kam ohne seine letzten " + numberText(event.cutBytes) +
                                         " Bytes an (ein Event hält höchstens 65535)");
    }
    if (b0 == STATUS_SYSEX) return sysexAtSamplePosition(n, event.array(), t);
    // Bytes that go on a SysEx message (or stand for themselves): the file holds them in an escape.
    if (b0 == STATUS_EOX) return sysexAtSamplePosition(n, event.array(), t);
    if (b0 == STATUS_META) return metaAtSamplePosition(n, event.array(), t, event.meta);
    if (b0 > STATUS_SYSEX) return systemAtSamplePosition(b0, n, b1, b2, t);
    if (b0 < STATUS_NOTEOFF) return leaveOutRecord(b0, t, "beginnt mit keinem Status Byte");
    const std::uint8_t kind = b0 & 0xF0;
    const std::uint8_t channel = b0 & 0x0F;
    // A program change and channel pressure take one data byte, the other channel kinds two: a
    // shorter record would lend its message a byte it never had (a note-on of velocity 0, that
    // is a note-off; a controller value 0).
    const std::int64_t needed = kind == STATUS_PROGRAM || kind == STATUS_CPRESSURE ? 2 : 3;
    if (n < needed) return leaveOutRecord(b0, t, "ist kürzer als seine Nachricht");
    switch (kind) {
    case STATUS_NOTEOFF: return noteOffAtSamplePosition(channel, b1, b2, t);
    case STATUS_NOTEON:
        if (b2 == 0) return noteOffAtSamplePosition(channel, b1, 64, t);
        return noteOnAtSamplePosition(channel, b1, b2, t);
    case STATUS_CONTROLLER: return controllerAtSamplePosition(channel, b1, b2, t);
    case STATUS_PPRESSURE: return polyPressureAtSamplePosition(channel, b1, b2, t);
    case STATUS_CPRESSURE: return aftertouchAtSamplePosition(channel, b1, b2, t);
    case STATUS_PROGRAM: return programChangeAtSamplePosition(channel, b1, b2, t);
    case STATUS_PITCHBEND: return pitchWheelAtSamplePosition(channel, b1, b2, t);
    default: safeprint(numberText(static_cast<unsigned>(kind)));
    }
}

void MIDIRecorder::addAUMIDIEvents(const std::vector<std::shared_ptr<AUMIDIEventEx>>& events) {
    for (const auto& event : events) {
        if (event) addAUMIDIEvent(*event);
    }
}
