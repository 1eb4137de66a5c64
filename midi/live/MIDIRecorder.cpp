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
#include "midi/model/SequenceNode.h"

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
    startTime_ = clock_ ? clock_() : systemSeconds();
    notes_.clear();
    isStarted_ = true;
}

void MIDIRecorder::pause() {
    isStarted_ = false;
    notes_.clear();
}

void MIDIRecorder::stop() {
    isStarted_ = false;
    startTime_ = 0.0;
    startPosition_ = 0.0;
    notes_.clear();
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
    // The sequence gets the tempo the recorder works with, so its file plays at that tempo.
    MIDISequence::setTempo(tempo_);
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
    if (!matched) safeprint("Warnung: Eine OFF Note konnte nicht zugeordnet werden.");
}

void MIDIRecorder::noteOnAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                          std::int64_t position) {
    if (refuseWhileStopped()) return;
    auto n = std::make_shared<Note>();
    n->channel = channel;
    n->number = note;
    n->velocity = velocity;
    n->position = beatsAt(position);
    n->samplePosition = position;
    notes_.push_back(std::move(n));
}

void MIDIRecorder::noteOffAtSamplePosition(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                                           std::int64_t position) {
    if (refuseWhileStopped()) return;
    auto it = std::find_if(notes_.begin(), notes_.end(), [&](const auto& n) {
        return n->channel == channel && n->number == note && n->duration == 0.0;
    });
    if (it == notes_.end()) {
        safeprint("Warnung: Eine OFF Note " + numberText(static_cast<unsigned>(note)) + " auf Kanal " +
                  numberText(static_cast<unsigned>(channel)) + " konnte nicht zugeordnet werden, an position " +
                  numberText(position) + ".");
        return;
    }
    Note& n = **it;
    n.sampleDuration = subSaturated(position, n.samplePosition);
    if (n.sampleDuration <= 0) {
        safeprint("Warnung: MIDI Note mit der Länge 0 oder negativ wurde entfernt.");
        notes_.erase(it);
        return;
    }
    n.release = velocity;
    const double start = n.position;
    const double end = beatsAt(position);
    n.duration = end - start;
    if (n.duration <= 0.0) {
        safeprint("ERROR: Die Dauer der Note ist " + numberText(n.duration) + ", von " + numberText(start) + " bis " +
                  numberText(end) + ".");
    }
    writeNote(n);
    notes_.erase(it);
}

void MIDIRecorder::controllerAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    createControllerEvent(beatsAt(position), channel, number, value);
}

void MIDIRecorder::aftertouchAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    createAfterTouchEvent(beatsAt(position), channel, number);
}

void MIDIRecorder::pitchWheelAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                              std::int64_t position) {
    if (refuseWhileStopped()) return;
    createPitchWheelEvent(beatsAt(position), channel, number, value);
}

void MIDIRecorder::polyPressureAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t value,
                                                std::int64_t position) {
    if (refuseWhileStopped()) return;
    createPolyphonicPressureEvent(beatsAt(position), channel, number, value);
}

void MIDIRecorder::programChangeAtSamplePosition(std::uint8_t channel, std::uint8_t number, std::uint8_t,
                                                 std::int64_t position) {
    if (refuseWhileStopped()) return;
    createProgramChangeEvent(beatsAt(position), channel, number);
}

void MIDIRecorder::sysexAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                         std::int64_t position) {
    if (refuseWhileStopped()) return;
    if (length < 0 || length > 0xFFFF) {
        safeprint("ERROR: Die SysEx Nachricht mit der Länge " + numberText(length) + " wurde nicht aufgezeichnet.");
        return;
    }
    createSysExEvent(beatsAt(position), static_cast<std::uint16_t>(length), data);
}

void MIDIRecorder::metaAtSamplePosition(std::int64_t length, const std::vector<std::uint8_t>& data,
                                        std::int64_t position, std::uint8_t type) {
    if (refuseWhileStopped()) return;
    createMetaEvent(beatsAt(position), length, data, type);
}

void MIDIRecorder::addAUMIDIEvent(const AUMIDIEventEx& event) {
    const AUMIDIEvent header = event.event();
    const AUEventSampleTime t = header.eventSampleTime;
    const std::uint8_t b0 = header.data[0];
    const std::uint8_t b1 = header.data[1];
    const std::uint8_t b2 = header.data[2];
    const std::int64_t n = event.length();
    if (b0 == STATUS_SYSEX) return sysexAtSamplePosition(n, event.array(), t);
    if (b0 == STATUS_EOX) return;
    if (b0 == STATUS_META) return metaAtSamplePosition(n, event.array(), t, event.meta);
    if (b0 < STATUS_NOTEOFF) return;
    if (n < 2) return;
    const std::uint8_t kind = b0 & 0xF0;
    const std::uint8_t channel = b0 & 0x0F;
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
