/*
 * Wraps one music sequence for a model. It makes or loads sequences and keeps the ones it made in
 * ownedSequences_, so release() can dispose of them. It creates, clears and deletes tracks, reads
 * and writes track properties, and writes files. Each failure becomes a German line through
 * safeprint, and the outcome of the last load and save stays in loadStatus_ and saveStatus_. Each
 * step that replaces or reshapes the sequence first calls forgetChannelTracks(), and each newly
 * made sequence starts a new song record through beginNewSong(). A failed load falls back to a
 * fresh sequence of 16 tracks with a new tree.
 */
#include "midi/sequence/MIDISequence.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/Logging.h"
#include "common/NumberText.h"
#include "midi/model/SequenceNode.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"

namespace {

// Every line this file prints starts with one of these prefixes: failures with the first, warnings
// with the second.
constexpr std::string_view kError = "MIDISequence::Fehler: ";
constexpr std::string_view kWarning = "MIDISequence::Warnung: ";

// "MIDISequence::Fehler: <status>. \n<sentence>"
void printStatusLine(OSStatus status, std::string_view sentence) {
    // Example: status 7 with sentence S prints the error prefix, then "7. ", a line break, and S.
    std::string line(kError);
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    safeprint(line);
}

// "MIDISequence::Fehler: <sentence> : <status>"
void printTrailingStatus(std::string_view sentence, OSStatus status) {
    std::string line(kError);
    line += sentence;
    line += " : ";
    line += numberText(static_cast<std::int64_t>(status));
    safeprint(line);
}

void printError(std::string_view sentence) {
    std::string line(kError);
    line += sentence;
    safeprint(line);
}

void printWarning(std::string_view sentence) {
    std::string line(kWarning);
    line += sentence;
    safeprint(line);
}

// Why a file could not be read or written, for a failure line: the file and the reason the
// status stands for (the reader's limit it passes, or the system's words), "“<path>”: <reason>";
// the file alone for a status without one.
std::string fileFailure(const URL& url, OSStatus status) {
    // The path goes inside the quote marks the comment above shows; the reason, if any, is
    // appended after it.
    std::string text = "\xE2\x80\x9C" + url.path() + "\xE2\x80\x9D";
    std::string reason;
    switch (status) {
        case kMusicSequenceErr_TooManyEvents:
            reason = "mehr als " + numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileEvents)) + " Events";
            break;
        case kMusicSequenceErr_TooMuchData:
            // The byte limit is shown in whole MiB, and integer division drops the remainder, so a
            // limit of 1.5 MiB would print as 1.
            reason = "mehr als " + numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileDataBytes / (1024 * 1024))) +
                     " MiB Daten in Meta und SysEx Events";
            break;
        case kMusicSequenceErr_FileTooLong:
            reason = "mehr als " + numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileBytes / (1024 * 1024))) +
                     " MiB";
            break;
        case kMusicSequenceErr_InvalidFile: reason = "keine gültige Standard MIDI Datei"; break;
        case kMusicSequenceErr_FileFormat2:
            reason = "eine gültige Standard MIDI Datei im Format 2 (unabhängige Stücke), das die Bibliothek nicht liest "
                     "(sie liest die Formate 0 und 1)";
            break;
        case kMusicSequenceErr_SMPTEDivision:
            reason = "eine gültige Standard MIDI Datei mit SMPTE Zeitbasis (Frames je Sekunde), die die Bibliothek nicht "
                     "liest (sie liest Dateien mit Ticks je Viertelnote)";
            break;
        // Any other status takes the service's reason text; when that text is empty, only the
        // quoted path is returned.
        default: reason = MusicSequenceFileErrorReason(status); break;
    }
    if (!reason.empty()) text += ": " + reason;
    return text;
}

}  // namespace

MIDISequence::~MIDISequence() = default;

// One track, made by create's loop, with a tree made for one track.
void MIDISequence::initialise() { create(1); }

void MIDISequence::release() {
    // The sequences this object made are disposed of whole (which empties them); an adopted
    // sequence is the caller's and is left exactly as it is.
    for (MusicSequence s : ownedSequences_) DisposeMusicSequence(s);
    // The list is cleared, so a second release() finds nothing to dispose of.
    ownedSequences_.clear();
}

void MIDISequence::adoptOwned(MusicSequence sequence) {
    // Null is never recorded, so release() and ownsSequence() only ever see real sequences.
    if (sequence != nullptr) ownedSequences_.push_back(sequence);
}

bool MIDISequence::ownsSequence(MusicSequence sequence) const {
    // Linear search over the sequences this object made; null is always answered false.
    return sequence != nullptr && std::find(ownedSequences_.begin(), ownedSequences_.end(), sequence) != ownedSequences_.end();
}

// ---- Tracks -------------------------------------------------------------------------------------

void MIDISequence::create(std::uint16_t numberOfTracks) {
    // The new sequence is made before anything changes, so on failure the current sequence, tree
    // and song record stay as they were.
    MusicSequence made = nullptr;
    OSStatus status = NewMusicSequence(&made);
    if (status != noErr) {
        printStatusLine(status, "Es konnte keine Sequenz erzeugt werden.");
        return;
    }
    // Channel tracks noted for the old sequence are dropped before it is replaced.
    forgetChannelTracks();
    // The old sequence is not disposed of here; if this object made it, it stays in
    // ownedSequences_ until release().
    modifyMusicSequence() = made;
    adoptOwned(made);
    beginNewSong();
    // The handles are not kept: getTrack(i) finds each track again by index.
    for (std::uint16_t i = 0; i < numberOfTracks; ++i) {
        MusicTrack track = nullptr;
        status = MusicSequenceNewTrack(getMusicSequenceField(), &track);
        if (status != noErr) {
            printTrailingStatus("Die Spuren für die Aufnahme konnten nicht erzeugt werden.", status);
            // Returning here keeps the tracks made so far in the new sequence, and leaves the tree
            // set before the call, because setSequenceNodeField has not run yet.
            checkStatus(status);
            return;
        }
    }
    // The tree is sized to the request: create(16) gives 16 tracks and a tree made for 16.
    setSequenceNodeField(SequenceNode::make(numberOfTracks));
}

MusicTrack MIDISequence::createTrack() {
    // The track list is about to change, so noted channel tracks are dropped first.
    forgetChannelTracks();
    MusicTrack track = nullptr;
    const OSStatus status = MusicSequenceNewTrack(getMusicSequenceField(), &track);
    if (status != noErr) {
        printTrailingStatus("Die Spur konnte nicht erzeugt werden.", status);
        checkStatus(status);
        // Null on failure, so callers must check the result before using it.
        return nullptr;
    }
    return track;
}

void MIDISequence::deleteTrack(MusicTrack track) {
    // Channel tracks are dropped before the track list changes, even if the delete then fails.
    forgetChannelTracks();
    const OSStatus status = MusicSequenceDisposeTrack(getMusicSequenceField(), track);
    if (status != noErr) {
        printTrailingStatus("Die Spur konnte nicht gelöscht werden.", status);
        checkStatus(status);
    }
}

void MIDISequence::clear() {
    // With no sequence, getNumberOfTracks returns -1, so the loop runs zero times; the sequence
    // length is still set to 0.
    const std::int64_t n = getNumberOfTracks();
    for (std::int64_t i = 0; i < n; ++i) clear(getTrack(i));
    setSequenceLength(0.0);
}

void MIDISequence::clear(MusicTrack track) {
    // Everything goes, to the end of the track: events at or after the stored length and the
    // events of a track whose length is 0 (a lone program change at beat 0) included.
    forgetChannelTracks();
    // Read before the empty test, so an empty track that still has a stored length above 0 can be
    // warned about.
    const double length = getTrackLength(track);
    // isEmpty answers true for a null track, and false when it cannot tell, so an unknown track is
    // still cleared.
    if (isEmpty(track)) {
        if (length > 0.0) printWarning("Die Spur ist leer.");
        return;
    }
    if (MusicTrackClear(track, 0.0, kMusicTimeStamp_EndOfTrack) != noErr) {
        printWarning("Die Spur konnte nicht geleert werden oder hatte keine Events.");
    }
}

std::uint32_t MIDISequence::getTrackIndex(MusicTrack track) {
    UInt32 index = 0;
    // On failure the index becomes 0, which is also the first track's index: the result alone does
    // not tell the two apart.
    if (MusicSequenceGetTrackIndex(getMusicSequenceField(), track, &index) != noErr) {
        printError("Der Spur Index konnte nicht ermittelt werden.");
        index = 0;
    }
    return index;
}

// ---- Track properties -----------------------------------------------------------------------

namespace {

// Reads one property into `value`; prints the failure sentence on a refusal.
template <class T>
void readProperty(MusicTrack track, UInt32 id, T& value, std::string_view failure) {
    // The size passed in is sizeof(T), so each caller's T must have the property's width: double
    // for length and offset, SInt16 for resolution, UInt32 for automation.
    UInt32 size = sizeof(T);
    const OSStatus status = MusicTrackGetProperty(track, id, &value, &size);
    if (status != noErr) printStatusLine(status, failure);
}

}  // namespace

double MIDISequence::getTrackLength(MusicTrack track) {
    double value = 0.0;
    readProperty(track, kSequenceTrackProperty_TrackLength, value, "Die Länge der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Länge der Spur: " + numberText(value));
    return value;
}

MusicTrackLoopInfo MIDISequence::getTrackLoopInfo(MusicTrack track) {
    MusicTrackLoopInfo value{0.0, 0};
    readProperty(track, kSequenceTrackProperty_LoopInfo, value, "Loop Info für die Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Loop Info: " + numberText(value.loopDuration) + ", " + numberText(value.numberOfLoops));
    return value;
}

double MIDISequence::getTrackOffsetTime(MusicTrack track) {
    double value = -1.0;
    readProperty(track, kSequenceTrackProperty_OffsetTime, value,
                 "Der Zeitverstaz der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Zeitversatz: " + numberText(value));
    return value;
}

bool MIDISequence::getTrackMuteStaus(MusicTrack track) {
    Boolean value = 0;
    readProperty(track, kSequenceTrackProperty_MuteStatus, value,
                 "Die Stumm Schaltung der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Stumm: " + boolText(value & 1));
    // Only the lowest bit counts: a stored value of 2 reads as false, and 3 reads as true.
    return value & 1;
}

bool MIDISequence::getTrackSoloStatus(MusicTrack track) {
    Boolean value = 0;
    readProperty(track, kSequenceTrackProperty_SoloStatus, value,
                 "Die Solo Schaltung der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Solo: " + boolText(value & 1));
    return value & 1;
}

bool MIDISequence::getTrackAutomatedParameters(MusicTrack track) {
    // The property is 32 bits wide; read it whole and test its lowest bit.
    UInt32 value = 0;
    readProperty(track, kSequenceTrackProperty_AutomatedParameters, value,
                 "Die Automations Info der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Automation: " + boolText(value & 1));
    return value & 1;
}

std::int16_t MIDISequence::getTrackTimeResolution(MusicTrack track) {
    SInt16 value = 0;
    readProperty(track, kSequenceTrackProperty_TimeResolution, value,
                 "Die Zeitauflösung der Spur konnte nicht ermittelt werden.");
    diagnose("Diagnose: Zeitauflösung: " + numberText(static_cast<std::int64_t>(value)));
    // The raw resolution is returned as it is, without the positive-only check that fileResolution
    // applies.
    return value;
}

void MIDISequence::setTrackLength(MusicTrack track, double value) {
    // A negative length is stored as 0.0 (for example -2.5 becomes 0.0); any other value is stored
    // unchanged.
    const double length = value < 0.0 ? 0.0 : value;
    const OSStatus status = MusicTrackSetProperty(track, kSequenceTrackProperty_TrackLength, &length, sizeof length);
    if (status != noErr) printStatusLine(status, "Die Länge der Spur konnte nicht gesetzt werden.");
}

void MIDISequence::setLoopInfo(MusicTrack track, double from, double to, std::int32_t times) {
    double duration = to - from;
    // A reversed range falls back to 4.0: from 8 to 4 gives 4.0, from 4 to 12 gives 8.0, and from
    // == to gives 0.0.
    if (duration < 0.0) duration = 4.0;
    // `times` goes to the service unchecked.
    const MusicTrackLoopInfo info{duration, times};
    const OSStatus status = MusicTrackSetProperty(track, kSequenceTrackProperty_LoopInfo, &info, sizeof info);
    if (status != noErr) {
        printError("Die Loop Information konnte nicht zur Spur hinzugefügt werden: " +
                   numberText(static_cast<std::int64_t>(status)));
    }
}

void MIDISequence::setOfssetTime(MusicTrack track, double offset) {
    const OSStatus status = MusicTrackSetProperty(track, kSequenceTrackProperty_OffsetTime, &offset, sizeof offset);
    if (status != noErr) printStatusLine(status, "Der Zeitverstaz der Spur konnte nicht gestzt werden.");
}

void MIDISequence::setMuteStatus(MusicTrack track, bool value) {
    const Boolean b = value ? 1 : 0;
    // One byte is passed as the size, the width of the Boolean this property takes.
    const OSStatus status = MusicTrackSetProperty(track, kSequenceTrackProperty_MuteStatus, &b, 1);
    if (status != noErr) printStatusLine(status, "Die Stumm Schaltung der Spur konnte nicht gestzt werden.");
}

void MIDISequence::setSoloStatus(MusicTrack track, bool value) {
    const Boolean b = value ? 1 : 0;
    const OSStatus status = MusicTrackSetProperty(track, kSequenceTrackProperty_SoloStatus, &b, 1);
    if (status != noErr) printStatusLine(status, "Die Solo Schaltung der Spur konnte nicht gesetzt werden.");
}

// Both setters take a track list and leave the tracks unchanged.
void MIDISequence::setAutomatedParameters(std::vector<MusicTrack>) {}

void MIDISequence::setTimeResolution(std::vector<MusicTrack>) {}

// ---- Sequence and tree --------------------------------------------------------------------------

void MIDISequence::setMusicSequence(MusicSequence sequence) {
    // Noted channel tracks belong to the sequence being replaced, so they are dropped first.
    forgetChannelTracks();
    // The sequence is not added to ownedSequences_, so release() leaves it to the caller.
    setMusicSequenceField(sequence);
    // Null is accepted but warned about; later calls that need a sequence then print that it is
    // undefined and return early.
    if (getMusicSequenceField() == nullptr) printWarning("Die Sequenz wurde auf NULL gesetzt.");
}

MusicSequence MIDISequence::getMusicSequence() { return getMusicSequenceField(); }

std::shared_ptr<SequenceNode> MIDISequence::getSequenceNode() { return getSequenceNodeField(); }

double MIDISequence::getLength() { return getSequenceLength(); }

std::int64_t MIDISequence::getNumberOfTracks() {
    if (getMusicSequenceField() == nullptr) {
        printError("Die Sequenz ist undefiniert.");
        // -1 marks a missing sequence, distinct from 0, which a refused count also gives.
        return -1;
    }
    UInt32 count = 0;
    const OSStatus status = MusicSequenceGetTrackCount(getMusicSequenceField(), &count);
    if (status != noErr) {
        printStatusLine(status, "Die Anzahl der Spuren konnte nicht ermittelt werden.");
        checkStatus(status);
        count = 0;
    }
    return static_cast<std::int64_t>(count);
}

MusicTrack MIDISequence::getTrack(std::int64_t trackIndex) {
    if (getMusicSequenceField() == nullptr) {
        printError("Die Sequenz ist undefiniert.");
        return nullptr;
    }
    MusicTrack track = nullptr;
    // An index outside 0..2^32-1 names no track; the platform reports it like one past the end.
    const OSStatus status = trackIndex < 0 || trackIndex > 0xFFFFFFFFLL
                                ? kAudioToolboxErr_TrackIndexError
                                : MusicSequenceGetIndTrack(getMusicSequenceField(), static_cast<UInt32>(trackIndex), &track);
    if (status != noErr) {
        printStatusLine(status, "Für den Index konnte keine Spur gefunden werden.");
        checkStatus(status);
        return nullptr;
    }
    return track;
}

// ---- Import records -----------------------------------------------------------------------------

std::uint8_t MIDISequence::getChannelAssignment(std::uint8_t channel) {
    // The list is held as a local copy; a channel past its end, or one with no entry, maps to 0.
    const auto list = getChannelAssignments();
    if (channel >= list.size() || !list[channel]) return 0;
    return list[channel]->channel;
}

std::uint8_t MIDISequence::getPatchForChannel(std::uint8_t channel) {
    const auto list = getPatches();
    // Channels 16 and up, and channels past the list's end, give patch 0; for example, channel 3
    // with 4 entries gives list[3].
    return channel < 16 && channel < list.size() ? list[channel] : 0;
}

bool MIDISequence::isEmpty(MusicTrack track) {
    if (track == nullptr) {
        printError("Die Spur ist undefiniert.");
        return true;
    }
    MusicEventIterator iterator = nullptr;
    OSStatus status = NewMusicEventIterator(track, &iterator);
    if (status != noErr) {
        printStatusLine(status, "Es konnte kein Iterator erzeugt werden.");
        return false;  // unknown: a caller must not take the track for empty
    }
    Boolean has = 0;
    // Only whether a current event exists is asked: a new iterator stands at the track's first
    // event, if the track has any.
    status = MusicEventIteratorHasCurrentEvent(iterator, &has);
    if (status != noErr) {
        printStatusLine(status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden.");
    }
    // The iterator is disposed of on every path after it was made, including when the query fails.
    DisposeMusicEventIterator(iterator);
    return has == 0;
}

// ---- Status, diagnostics, files -----------------------------------------------------------------

void MIDISequence::checkStatus(OSStatus status) {
    // Prints three lines: the number, the platform's description, and a German sentence for the
    // known sequence errors or a general one for the others.
    safeprint("Fehler: " + numberText(static_cast<std::int64_t>(status)));
    safeprint(Error::osStatus(status).localizedDescription);
    const char* sentence = "Etwas ist fehlgeschlagen.";
    switch (status) {
        case kAudioToolboxErr_InvalidSequenceType: sentence = "Ungültiger Sequenztyp."; break;
        case kAudioToolboxErr_TrackIndexError: sentence = "Falscher Spur Index."; break;
        case kAudioToolboxErr_TrackNotFound: sentence = "Spur wurde nicht gefunden."; break;
        case kAudioToolboxErr_EndOfTrack: sentence = "Ende der Spur."; break;
        case kAudioToolboxErr_StartOfTrack: sentence = "Anfang der Spur."; break;
        case kAudioToolboxErr_IllegalTrackDestination: sentence = "Ungültiges Spurenziel."; break;
        case kAudioToolboxErr_NoSequence: sentence = "Keine Sequenz."; break;
        case kAudioToolboxErr_InvalidEventType: sentence = "Ungültiger Event Typ."; break;
        case kAudioToolboxErr_InvalidPlayerState: sentence = "Ungültiger Player Status."; break;
        case kAudioToolboxErr_CannotDoInCurrentContext: sentence = "Aktion im momentanen Kontext nicht möglich."; break;
        default: break;
    }
    safeprint(sentence);
}

void MIDISequence::diagnose(std::string_view) {}

void MIDISequence::diagnostics() {
    if (getMusicSequenceField() == nullptr) {
        printError("Die Sequenz ist undefiniert.");
        return;
    }
    // CAShow prints the sequence's contents for inspection.
    CAShow(getMusicSequenceField());
}

namespace {

// A line about memory that ran out; said if there is memory for the line itself.
void printOutOfMemory(std::string_view sentence) {
    // Catches any exception from building or printing the line, so a second allocation failure
    // does not escape the bad_alloc handler.
    try {
        printStatusLine(kAudio_MemFullError, sentence);
    } catch (...) {
    }
}

}  // namespace

void MIDISequence::saveToFile(const URL& url) {
    try {
        saveFile(url);
    } catch (const std::bad_alloc&) {
        // The file is written in one step at the end (a temporary file renamed over it): the
        // one already there is as it was.
        saveStatus_ = kAudio_MemFullError;
        printOutOfMemory("Der Speicher reichte nicht, um die MIDI Datei zu speichern (" + url.path() +
                         "). Die vorhandene Datei bleibt unverändert.");
    }
}

void MIDISequence::saveFile(const URL& url) {
    if (getMusicSequenceField() == nullptr) {
        // saveStatus_ is set on every path, so the outcome of each save can be read after it.
        saveStatus_ = kAudioToolboxErr_NoSequence;
        printError("MusicSequence konnte nicht initialisiert werden.");
        return;
    }
    const OSStatus status =
        MusicSequenceFileCreate(getMusicSequenceField(), url, kMusicSequenceFile_MIDIType, saveFileFlags(), 0);
    saveStatus_ = status;
    // The two lists below are read only for this status; the other failures use the status alone.
    if (status == kMusicSequenceErr_EventsLeftOut) {
        // The sequence lacks events of its song (its own record names them), or holds events a
        // file has no form for: a file without them would lose them, so nothing was written.
        std::uint64_t count = 0;
        std::vector<std::string> names;
        // The service can report more events than it names; listed() then adds "; ..." after the
        // names.
        MusicSequenceGetLeftOutEvents(getMusicSequenceField(), &count, &names);
        std::uint64_t formless = 0;
        std::vector<std::string> formlessNames;
        MusicSequenceGetEventsWithoutFileForm(getMusicSequenceField(), &formless, &formlessNames);
        // Example: n = 5 with names a and b gives " (a; b; ...)", and n = 0 with no names gives "
        // ()".
        const auto listed = [](std::uint64_t n, const std::vector<std::string>& named) {
            std::string text = " (";
            for (std::size_t i = 0; i < named.size(); ++i) {
                if (i != 0) text += "; ";
                text += named[i];
            }
            if (n > named.size()) text += "; ...";
            return text + ")";
        };
        std::string line = "Die MIDI Datei wurde nicht gespeichert (" + fileFailure(url, noErr) + "): ";
        // The missing-events part is written when count is not 0, and also when both counts are 0,
        // so the line always names something; count 0 with formless 3 gives only the second part.
        if (count != 0 || formless == 0) line += numberText(count) + " Event(s) des Songs fehlen in der Sequenz" + listed(count, names);
        if (formless != 0) {
            // The joining ", und " appears only when both parts are written.
            if (count != 0) line += ", und ";
            line += numberText(formless) + " Event(s) der Sequenz haben in einer MIDI Datei keine Form" +
                    listed(formless, formlessNames);
        }
        line += ". Die vorhandene Datei bleibt unverändert.";
        // The remedies follow the same conditions as the parts above, so each part is followed by
        // its own remedy.
        if (count != 0 || formless == 0) line += " " + leftOutRemedy();
        if (formless != 0) {
            line += " Wer die Datei ohne die Events ohne Form will, löscht sie aus ihren Spuren (MusicEventIteratorDeleteEvent).";
        }
        printError(line);
        return;
    }
    if (status == kMusicSequenceErr_FileTooLarge) {
        // Nothing was written: a file past the limits would not load again, and the file
        // already there stays as it was.
        printError("Die MIDI Datei wurde nicht gespeichert: Sie hätte mehr als " +
                   numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileEvents)) + " Events oder mehr als " +
                   numberText(static_cast<std::uint64_t>(kMusicSequenceMaxFileDataBytes / (1024 * 1024))) +
                   " MiB Daten und ließe sich nicht wieder laden. Die vorhandene Datei bleibt unverändert.");
        return;
    }
    // Any other failure gets one line with the status, the quoted path and the reason, plus a
    // remedy for the two write-permission statuses.
    if (status != noErr) {
        // One line: the status and the reason (the status report would only repeat them).
        // A folder or disk that may not be written: the line says what to do.
        std::string remedy;
        if (status == kMusicSequenceErr_VolumeReadOnly)
            remedy = " Das Laufwerk ist schreibgeschützt: Wählen Sie einen Ordner auf einem Laufwerk, auf das Sie schreiben dürfen.";
        else if (status == kMusicSequenceErr_NoPermission)
            remedy = " Wählen Sie einen Ordner, in den Sie schreiben dürfen.";
        printError("Die MIDI Datei konnte nicht gespeichert werden. : " + numberText(static_cast<std::int64_t>(status)) +
                   " (" + fileFailure(url, status) + ")" + remedy);
    }
}

std::string MIDISequence::leftOutRemedy() const {
    return "Wer die Datei ohne sie will, entfernt sie aus dem Baum und exportiert erneut.";
}

std::uint64_t MIDISequence::leftOutEventCount() {
    std::uint64_t count = 0;
    // With names passed as null, only the count is asked for; without a sequence the result is 0.
    if (getMusicSequenceField() != nullptr) MusicSequenceGetLeftOutEvents(getMusicSequenceField(), &count, nullptr);
    return count;
}

void MIDISequence::forgetLeftOutEvents(const SequenceNode* source) {
    MusicSequence sequence = getMusicSequenceField();
    if (sequence == nullptr) return;
    // The record is emptied, then rebuilt from the tree with one entry per lackedEvents. Where the
    // names run short, the entry gets an empty name: lackedEvents 3 with one name gives that name,
    // then two empty ones.
    MusicSequenceClearLeftOutEvents(sequence);
    if (source == nullptr) return;
    for (std::uint64_t i = 0; i < source->lackedEvents; ++i) {
        MusicSequenceAddLeftOutEvent(sequence, i < source->lackedEventNames.size() ? std::string_view(source->lackedEventNames[i])
                                                                                   : std::string_view{});
    }
}

void MIDISequence::beginNewSong() {
    // Nothing of the old song is left out of the new one; the tree's record is the old song's
    // until an import reads the new one or another tree is set.
    treelessLacked_ = 0;
    treelessLackedNames_.clear();
    carryTreeRecord_ = false;
}

void MIDISequence::noteLackedEventsInTree() {
    carryTreeRecord_ = true;  // the tree's record is the song's it reads now
    const auto tree = getSequenceNodeField();
    if (tree == nullptr || getMusicSequenceField() == nullptr) return;
    // The tree's counters are overwritten with the sequence's current record; forgetLeftOutEvents
    // can later copy it back into a sequence.
    MusicSequenceGetLeftOutEvents(getMusicSequenceField(), &tree->lackedEvents, &tree->lackedEventNames);
}

void MIDISequence::loadFromFile(const URL& url) {
    try {
        loadFile(url);
    } catch (const std::bad_alloc&) {
        // loadStatus_ records the memory failure even if loadFile had already stored another
        // status.
        loadStatus_ = kAudio_MemFullError;
        printOutOfMemory("Der Speicher reichte nicht, um die MIDI Datei zu laden (" + url.path() + ").");
        // As any failed load: a fresh sequence and tree, when there is memory for them.
        try {
            // A second bad_alloc is swallowed; the object then keeps whichever sequence the failed
            // load left set.
            create(16);
        } catch (const std::bad_alloc&) {
        }
    }
}

void MIDISequence::loadFile(const URL& url) {
    MusicSequence made = nullptr;
    // The new sequence is made before the old one is replaced, so if this fails the old sequence
    // and song record stay.
    OSStatus status = NewMusicSequence(&made);
    loadStatus_ = status;
    if (status != noErr) {
        printStatusLine(status, "Es konnte keine Sequenz erzeugt werden.");
        return;
    }
    forgetChannelTracks();
    // The sequence is replaced before the file is read, so a failed read leaves this new, partly
    // filled sequence set until create(16) replaces it.
    modifyMusicSequence() = made;
    adoptOwned(made);
    beginNewSong();  // the loaded song replaces the old one, and its losses
    status = MusicSequenceFileLoad(getMusicSequenceField(), url, kMusicSequenceFile_MIDIType, getLoadFlag());
    loadStatus_ = status;
    if (status != noErr) {
        // The status and the reason, once (the status report would only repeat them).
        printStatusLine(status, "Die MIDI Datei konnte nicht geladen werden. " + fileFailure(url, status) + ".");
        // loadStatus_ keeps the load's error, because create does not touch it; the model gets 16
        // empty tracks and a new tree, and the failed sequence stays owned until release().
        create(16);
        return;
    }
    // Only a successful load reports note-ends.
    reportNoteEnds(url);
}

double MIDISequence::fileResolution() {
    MusicTrack tempo = nullptr;
    SInt16 resolution = 0;
    UInt32 size = sizeof resolution;
    // Each call runs only if the one before it succeeded; any failure, or a missing sequence,
    // gives 0.0.
    if (getMusicSequenceField() == nullptr || MusicSequenceGetTempoTrack(getMusicSequenceField(), &tempo) != noErr ||
        MusicTrackGetProperty(tempo, kSequenceTrackProperty_TimeResolution, &resolution, &size) != noErr)
        return 0.0;
    // A resolution that is not positive also gives 0.0: -24 gives 0.0, and 480 gives 480.0.
    return resolution > 0 ? static_cast<double>(resolution) : 0.0;
}

void MIDISequence::reportNoteEnds(const URL& url) {
    // What a song of notes with lengths cannot hold as the file says it, in one line: note-offs
    // that end no sounding note, and notes that no note-off ends.
    MusicSequenceLoadReport report{0, 0};
    // If the report cannot be read, nothing is printed.
    if (MusicSequenceGetLoadReport(getMusicSequenceField(), &report) != noErr) return;
    // A clean load prints nothing.
    if (report.strayNoteOffs == 0 && report.unendedNotes == 0) return;
    std::string line = "Die MIDI Datei " + fileFailure(url, noErr) + " ist geladen, aber ";
    if (report.strayNoteOffs != 0) {
        line += numberText(report.strayNoteOffs);
        // Singular or plural follows the count: 1 gives the singular sentence, 2 the plural; "; "
        // separates the two parts only when both are written.
        line += report.strayNoteOffs == 1 ? " Note Off beendet keine klingende Note und fehlt im Song"
                                          : " Note Offs beenden keine klingende Note und fehlen im Song";
        if (report.unendedNotes != 0) line += "; ";
    }
    if (report.unendedNotes != 0) {
        line += numberText(report.unendedNotes);
        line += report.unendedNotes == 1 ? " Note endet mit keinem Note Off und klingt bis zum Ende des Songs"
                                         : " Noten enden mit keinem Note Off und klingen bis zum Ende des Songs";
    }
    line += ".";
    // Printed as a warning, because the file did load.
    printWarning(line);
}
