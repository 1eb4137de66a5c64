// Song length and tempo of MIDISequence: the tempo lives as extended tempo events on the
// platform tempo track; `currentTempo` mirrors the last tempo set. The render tempo events
// carry a set-tempo payload for the sample-accurate player.
#include <cmath>
#include <functional>
#include <limits>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequenceTexts.h"
#include "common/MIDIConstants.h"

using namespace midi_sequence_texts;

namespace {

constexpr std::string_view kNoSequence = "Die Sequenz ist undefiniert.";

// "<prefix><text><number><suffix>" with a number printed as the platform prints a Double.
std::string withNumber(std::string_view text, double value, std::string_view suffix = {}) {
    std::string line(text);
    line += numberText(value);
    line += suffix;
    return line;
}

// The action a walk takes on one extended tempo event: its time stamp and bpm. Returns true
// when it deleted the event (the iterator then already stands on the next one).
using TempoAction = std::function<bool(MusicEventIterator, MusicTimeStamp, double)>;

}  // namespace

void MIDISequence::ensureSongLength(double length) {
    if (getSequenceLength() < length) setSequenceLength(length);
}

double MIDISequence::getTempo() { return getCurrentTempo(); }

MusicTrack MIDISequence::getTempoTrack() {
    if (getMusicSequenceField() == nullptr) {
        printError(kNoSequence);
        return nullptr;
    }
    MusicTrack track = nullptr;
    const OSStatus status = MusicSequenceGetTempoTrack(getMusicSequenceField(), &track);
    if (status != noErr) {
        printStatus(kError, status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
        return nullptr;
    }
    return track;
}

namespace {

// Visits every event of a tempo track. Extended tempo events go to `action`; meta events (a
// conductor track's time signature, markers and names, which a loaded file keeps there) are
// left alone, and any other kind is reported. After a deletion the walk reads the event now
// current instead of stepping past it, so consecutive tempo events are all visited. A refused
// read skips that event. `quiet` leaves out the line about a track without events.
void walkTempoTrack(MIDISequence& sequence, MusicTrack track, const TempoAction& action, bool quiet = false) {
    MusicEventIterator iterator = nullptr;
    OSStatus status = NewMusicEventIterator(track, &iterator);
    if (status != noErr) {
        printStatus(kError, status, "Es konnte kein Iterator erzeugt werden.");
        return;
    }
    Boolean hasEvent = 0;
    status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent);
    if (status != noErr) {
        printStatus(kError, status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden.");
    } else if (!hasEvent && !quiet) {
        printWarning("Die Spur enthält keine Daten.");
    }
    while (status == noErr && hasEvent) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        const OSStatus info = MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size);
        if (info != noErr) {
            printStatus(kWarning, info, "Zum Event konnten keine Timestamp Informationen abgerufen werden.");
        } else if (type == kMusicEventType_ExtendedTempo && data != nullptr && size >= sizeof(ExtendedTempoEvent)) {
            const double bpm = static_cast<const ExtendedTempoEvent*>(data)->bpm;
            if (action(iterator, time, bpm)) {
                // Deleted: the iterator stands on the following event (or past the end).
                status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent);
                if (status != noErr)
                    printStatus(kWarning, status, "Das Folge Event konnte nicht ermittelt werden.");
                continue;
            }
        } else if (type == kMusicEventType_ExtendedTempo) {
            printWarning("Ein Extended Tempo Event ohne Daten wurde übergangen.");
        } else if (type != kMusicEventType_Meta) {
            printWarning("Anderes MIDI Event auf der Tempospur vom Type " +
                         numberText(static_cast<std::uint64_t>(type)) + " gefunden.");
        }
        status = MusicEventIteratorHasNextEvent(iterator, &hasEvent);
        if (status != noErr) {
            printStatus(kWarning, status, "Das Folge Event konnte nicht ermittelt werden.");
            sequence.checkStatus(status);
            break;
        }
        status = MusicEventIteratorNextEvent(iterator);
        if (status != noErr) {
            printStatus(kWarning, status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            sequence.checkStatus(status);
            break;
        }
    }
    DisposeMusicEventIterator(iterator);
}

// Deletes the tempo event at `it`; false (with a warning) when it cannot, which ends the walk.
bool deleteTempoEvent(MIDISequence& sequence, MusicEventIterator it) {
    const OSStatus status = MusicEventIteratorDeleteEvent(it);
    if (status != noErr) {
        printStatus(kWarning, status, "Ein Tempo Event konnte nicht gelöscht werden.");
        sequence.checkStatus(status);
        return false;
    }
    return true;
}

}  // namespace

void MIDISequence::removeTempoEvents(MusicTrack track) {
    if (getMusicSequenceField() == nullptr) return printError(kNoSequence);
    setCurrentTempo(120.0);
    printWarning("Alle Tempo Events werden aus der Spur gelöscht.");
    walkTempoTrack(*this, track, [this](MusicEventIterator it, MusicTimeStamp time, double bpm) {
        printInfo(withNumber("Lösche Extended Tempo Message: ", bpm, ", Position = ") + numberText(time));
        return deleteTempoEvent(*this, it);
    });
}

void MIDISequence::deleteTempoEvents(MusicTrack tempoTrack) {
    if (getMusicSequenceField() == nullptr) return printError(kNoSequence);
    setCurrentTempo(120.0);
    walkTempoTrack(
        *this, tempoTrack,
        [this](MusicEventIterator it, MusicTimeStamp, double) {
            return deleteTempoEvent(*this, it);
        },
        true);
}

std::vector<std::shared_ptr<AUMIDIEventEx>> MIDISequence::getTempoEvents(MusicTrack track, double samplerate) {
    std::vector<std::shared_ptr<AUMIDIEventEx>> result;
    if (getMusicSequenceField() == nullptr) {
        printError(kNoSequence);
        return result;
    }
    setCurrentTempo(120.0);
    std::int64_t n = 0;
    walkTempoTrack(*this, track, [&](MusicEventIterator, MusicTimeStamp time, double bpm) {
        printInfo(withNumber("Extended Tempo Event: ", bpm, ", Position = ") + numberText(time));
        // The payload holds the three high bytes of bpm x 500000 and the sample time must fit
        // 64 bits: anything else is skipped rather than converted into garbage.
        const double scaled = bpm * 500000.0;
        const double samples = time * (samplerate / 2.0);
        if (!std::isfinite(scaled) || scaled <= -1.0 || scaled >= 4294967296.0 || !std::isfinite(samples) ||
            samples <= -9223372036854775808.0 || samples >= 9223372036854775808.0) {
            printWarning(withNumber("Das Tempo ", bpm, " bei Position ") + numberText(time) +
                         " kann nicht umgerechnet werden und wird übergangen.");
            return false;
        }
        const auto number = static_cast<std::uint32_t>(scaled);
        std::uint8_t tempoByte = 120;
        if (bpm > 0.0 && bpm < 255.0) tempoByte = static_cast<std::uint8_t>(bpm);
        const std::vector<std::uint8_t> payload{STATUS_META,
                                                META_SETTEMPO,
                                                tempoByte,
                                                0xFF,
                                                META_SETTEMPO,
                                                3,
                                                static_cast<std::uint8_t>(number >> 24),
                                                static_cast<std::uint8_t>(number >> 16),
                                                static_cast<std::uint8_t>(number >> 8)};
        auto record = std::make_shared<AUMIDIEventEx>(AURenderEventType::MIDISysEx, payload,
                                                      static_cast<std::uint32_t>(payload.size()), 0);
        record->id = 1000000 + n;
        ++n;
        AUMIDIEvent header = record->event();
        header.eventSampleTime = static_cast<AUEventSampleTime>(samples);
        record->setEvent(header);
        record->duration = bpm;
        result.push_back(std::move(record));
        return false;
    });
    return result;
}

void MIDISequence::setTempo(double tempo) { setSongTempo(tempo, true); }

void MIDISequence::setOnlyTempo(double tempo) { setSongTempo(tempo, false); }

void MIDISequence::setSongTempo(double tempo, bool announceRemoval) {
    if (getMusicSequenceField() == nullptr)
        return printError("Die Sequenz ist undefiniert. Tempo kann nicht gesetzt werden.");
    // The platform takes only finite tempos above 0. Checked before the old tempo events are
    // deleted, so a refused tempo leaves the sequence with the tempo it had.
    if (!(std::isfinite(tempo) && tempo > 0.0)) {
        return printError(withNumber("Das Tempo ", tempo,
                                     " ist kein gültiges Tempo (erlaubt sind endliche Werte über 0.0). Das Tempo bleibt "
                                     "unverändert."));
    }
    setCurrentTempo(tempo);
    MusicTrack track = nullptr;
    OSStatus status = MusicSequenceGetTempoTrack(getMusicSequenceField(), &track);
    if (status != noErr) {
        printStatus(kError, status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
        return;
    }
    if (announceRemoval) {
        removeTempoEvents(track);
    } else {
        deleteTempoEvents(track);
    }
    status = MusicTrackNewExtendedTempoEvent(track, 0.0, tempo);
    if (status != noErr) {
        printStatus(kError, status, "Das Tempo für die Sequenz konnte nicht festgelegt weren.");
        checkStatus(status);
        return;
    }
    setCurrentTempo(tempo);
    safeprint(withNumber("Das Tempo der Sequenz wurde auf ", tempo, " gesetzt."));
}

void MIDISequence::setTempo(double tempo, double at) {
    if (getMusicSequenceField() == nullptr) return printError(kNoSequence);
    MusicTrack track = nullptr;
    OSStatus status = MusicSequenceGetTempoTrack(getMusicSequenceField(), &track);
    if (status != noErr) {
        printStatus(kError, status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
        return;
    }
    status = MusicTrackNewExtendedTempoEvent(track, at, tempo);
    if (status != noErr) {
        printStatus(kError, status, "Das Tempo konnte nicht zur Tempo Spur hinzugefügt werden.");
        checkStatus(status);
        return;
    }
    printInfo(withNumber("Ein neues Tempo '", tempo, "' wurde in die Tempo Spur eingefügt."));
}
