/*
 * Drives the platform MIDI-file player for one engine. connect creates the player and sets a
 * single destination unit. A load replaces the player's content, and on success adopt records the
 * file, takes the lengths from the tracks and routes them when a unit is set. The parsed load
 * first imports the file into a 16-track model that calls back here for every event, where program
 * changes fill the patch tables, and then hands the model's sequence to the player as file bytes.
 * Each load snapshots the previous material and restores it on failure, while transport calls keep
 * a pause mark and rewind on stop.
 */
#include "midi/live/MIDISequencer.h"

#include <algorithm>
#include <string>

#include "common/Folders.h"
#include "common/Logging.h"
#include "common/NumberText.h"
#include "midi/sequence/MIDIFileCheck.h"
#include "platform/dispatch/LineSink.h"
#include "platform/foundation/Bundle.h"

namespace {

// The bundle's "test1.mid": in the resource folder, or in its MIDI subfolder.
std::optional<URL> findDefaultMIDIFile() {
    const Bundle bundle = deliverableBundle();
    if (auto url = bundle.url("test1", "mid")) return url;
    return bundle.url("test1", "mid", std::string_view("MIDI"));
}

// Maps the AudioToolbox sequence status codes listed here to their constant names for checkStatus;
// any other status reads "unknown error".
const char* statusName(OSStatus status) {
    switch (status) {
        case -10846: return "kAudioToolboxErr_InvalidSequenceType";
        case -10859: return "kAudioToolboxErr_TrackIndexError";
        case -10858: return "kAudioToolboxErr_TrackNotFound";
        case -10857: return "kAudioToolboxErr_EndOfTrack";
        case -10856: return "kAudioToolboxErr_StartOfTrack";
        case -10855: return "kAudioToolboxErr_IllegalTrackDestination";
        case -10854: return "kAudioToolboxErr_NoSequence";
        case -10853: return "kAudioToolboxErr_InvalidEventType";
        case -10852: return "kAudioToolboxErr_InvalidPlayerState";
        case -10863: return "kAudioToolboxErr_CannotDoInCurrentContext";
        default: return "unknown error";
    }
}

}  // namespace

// resetPatches leaves the melodic and rhythmic lists each holding one 0 entry and sets sixteen 0
// programs, so getMelodicPatches returns {0} before any parsed load.
MIDISequencer::MIDISequencer() : defaultMIDIFile(findDefaultMIDIFile()) { resetPatches(); }

void MIDISequencer::connect(const std::shared_ptr<AVAudioEngine>& engine) {
    engine_ = engine;
    // Only the first non-null engine creates the player. Later calls replace engine_, but the
    // player stays bound to the first engine, and a null engine leaves an existing player in
    // place.
    if (engine_ && !sequencer_) sequencer_ = std::make_shared<AVAudioSequencer>(engine_);
}

void MIDISequencer::connect(const std::shared_ptr<AVAudioUnit>& unit) { unit_ = unit; }

// A snapshot of everything a load overwrites: the model pointer and the per-file vectors, with the
// music sequence kept only as its handle. The current file and the pause mark are not part of it;
// only adopt changes the file.
MIDISequencer::Material MIDISequencer::keep() const {
    return {sequences, musicSequence_, lengthInSeconds_, lengthInBeats_, melodicPatches_, rhythmicPatches_, patches_};
}

void MIDISequencer::restore(Material m) {
    sequences = std::move(m.sequences);
    musicSequence_ = m.musicSequence;
    lengthInSeconds_ = m.lengthInSeconds;
    lengthInBeats_ = m.lengthInBeats;
    melodicPatches_ = std::move(m.melodicPatches);
    rhythmicPatches_ = std::move(m.rhythmicPatches);
    patches_ = std::move(m.patches);
}

void MIDISequencer::loadMIDIFile(const URL& url) {
    // The snapshot is taken before the reset below, so a failed load can give back the previous
    // patches and lengths. stop() runs only while playing and also rewinds to beat 0.
    Material previous = keep();
    resetPatches();
    if (sequencer_) stop();
    lengthInSeconds_ = 0.0;
    lengthInBeats_ = 0.0;
    if (!sequencer_) return;
    Error error;
    // ChannelsToTracks has the player map each MIDI channel's data to its own track instead of
    // keeping the file's track layout.
    if (!sequencer_->loadFromURL(url, AVMusicSequenceLoadSMF_ChannelsToTracks, &error)) {
        debugprint("MIDISequencer::loadMIDIFile() : ERROR: The MIDI file could not be loaded: " +
                   error.localizedDescription);
        restore(std::move(previous));
        return;
    }
    debugprint("MIDISequencer::loadMIDIFile() : The following file was loaded into the sequencer: " +
               url.absoluteString());
    adopt(url);
}

void MIDISequencer::loadMIDIFileAndParse(const URL& url) {
    Material previous = keep();
    resetPatches();
    if (sequencer_) stop();
    lengthInSeconds_ = 0.0;
    lengthInBeats_ = 0.0;
    if (!sequencer_) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: sequencer is nil");
        return;
    }
    // An unreadable file would leave the model with an empty sequence; refuse it instead and
    // keep what is loaded.
    if (const OSStatus status = checkMIDIFile(url); status != noErr) {
        const std::string reason = MusicSequenceFileErrorReason(status);
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: The MIDI file could not be loaded: " +
                   (reason.empty() ? Error::osStatus(status).localizedDescription : reason));
        restore(std::move(previous));
        return;
    }
    // The model is replaced before the import, and every failure after this point restores the
    // previous model from the snapshot.
    sequences = MIDISequence::make<MIDISequence16>();
    // A wrapper that is not shared-owned lends itself for the synchronous import only.
    std::shared_ptr<SequenceFoundDelegate> self = weak_from_this().lock();
    const bool lent = !self;
    // weak_from_this is empty when no shared_ptr owns this object. The no-op deleter then lends
    // this without taking ownership, and the delegate is cleared again right after the synchronous
    // import and node conversion, so the model keeps no pointer to it past this call.
    if (lent) self = std::shared_ptr<SequenceFoundDelegate>(this, [](SequenceFoundDelegate*) {});
    sequences->setDelegate(self);
    sequences->loadFromFile(url);
    sequences->musicSequenceToSequenceNode();
    if (lent) sequences->setDelegate(nullptr);
    // The player receives this sequence below as MIDI file bytes, not as the handle.
    musicSequence_ = sequences->getMusicSequence();

    const auto bytes = sequenceData(musicSequence_);
    if (!bytes) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: Could not receive data from music sequence.");
        restore(std::move(previous));
        return;
    }
    Error error;
    if (!sequencer_->loadFromData(*bytes, AVMusicSequenceLoadSMF_ChannelsToTracks, &error)) {
        debugprint("MIDISequencer::loadMIDIFileAndParse() : ERROR: The external sequencer could not load Data. Status: " +
                   error.localizedDescription);
        restore(std::move(previous));
        return;
    }
    debugprint("MIDISequencer::loadMIDIFileAndParse() : The external sequencer was loaded with data.");
    adopt(url);
}

// Serialises the sequence as a Standard MIDI File in memory, passing 480 as the resolution
// argument. Any nonzero status is logged and yields no bytes, which makes the parsed load restore
// the snapshot.
std::optional<std::vector<std::uint8_t>> MIDISequencer::sequenceData(MusicSequence sequence) {
    std::vector<std::uint8_t> bytes;
    const OSStatus status = MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType,
                                                        kMusicSequenceFileFlags_EraseFile, 480, &bytes);
    if (status != noErr) {
        debugprint("MIDISequencer::sequenceData() : Error: Could not convert music sequence to data. Status: " +
                   numberText(static_cast<std::int64_t>(status)));
        return std::nullopt;
    }
    return bytes;
}

void MIDISequencer::adopt(const URL& url) {
    // currentMIDIFile_ is set only here, after a load has succeeded.
    currentMIDIFile_ = url;
    takeLengths();
    // Without a single destination unit, the tracks stay unrouted here and the player is not
    // prepared; setTrackPorts(units) can route them later.
    if (unit_) {
        setTrackPorts();
        sequencer_->prepareToPlay();
    }
}

void MIDISequencer::takeLengths() {
    // Both lengths are reset before the maxima are taken, so a shorter new file does not inherit
    // the previous file's length. Example: tracks of 12.5 s/25 beats and 10 s/30 beats give 12.5 s
    // and 30 beats, taken from different tracks.
    lengthInSeconds_ = 0.0;
    lengthInBeats_ = 0.0;
    for (const auto& track : sequencer_->tracks()) {
        lengthInSeconds_ = std::max(lengthInSeconds_, track->lengthInSeconds());
        lengthInBeats_ = std::max(lengthInBeats_, track->lengthInBeats());
    }
}

void MIDISequencer::noteTrackLength(const AVMusicTrack& track) {
    // Only ever raises the lengths. Since adopt calls takeLengths first, routing the same tracks
    // afterwards leaves them as they are and only logs them.
    if (track.lengthInSeconds() > lengthInSeconds_) lengthInSeconds_ = track.lengthInSeconds();
    if (track.lengthInBeats() > lengthInBeats_) lengthInBeats_ = track.lengthInBeats();
    debugprint("lengthInSeconds: " + numberText(lengthInSeconds_) + ", lengthInBeats: " + numberText(lengthInBeats_));
}

void MIDISequencer::setTrackPorts() {
    if (!unit_) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: The synthesizer is nil.");
        return;
    }
    if (!sequencer_) return;
    // The tempo track is routed too, to the same unit as every other track.
    if (const auto tempo = sequencer_->tempoTrack()) tempo->setDestinationAudioUnit(unit_);
    const auto tracks = sequencer_->tracks();
    for (const auto& track : tracks) {
        noteTrackLength(*track);
        track->setDestinationAudioUnit(unit_);
    }
}

void MIDISequencer::setTrackPorts(const std::vector<std::shared_ptr<AVAudioUnit>>& units) {
    if (units.empty()) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: The unit list is empty.");
        return;
    }
    if (!sequencer_ || !sequences) {
        debugprint("MIDISequencer::setTrackPorts() : ERROR: No MIDI file was loaded with parsing.");
        return;
    }
    // The tempo track goes to the first unit whatever the channel assignments are.
    if (const auto tempo = sequencer_->tempoTrack()) tempo->setDestinationAudioUnit(units.front());
    const auto tracks = sequencer_->tracks();
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        noteTrackLength(*tracks[i]);
        // Track indexes past 255 have no assignment; they count as channel 0, like 16–255.
        const std::int64_t channel = i < 256 ? sequences->getChannelAssignment(static_cast<std::uint8_t>(i)) : 0;
        // Example: with four units, tracks assigned channels 0–3 go to units[0]–units[3]. A track
        // assigned channel 9 ends the loop, leaving earlier tracks routed and later ones with
        // their previous destination.
        if (channel >= static_cast<std::int64_t>(units.size())) {
            debugprint("MIDISequencer::setTrackPorts() : ERROR: The unit count is smaller than the channel number.");
            return;
        }
        tracks[i]->setDestinationAudioUnit(units[static_cast<std::size_t>(channel)]);
    }
}

bool MIDISequencer::isPlaying() const { return sequencer_ && sequencer_->isPlaying(); }

bool MIDISequencer::start() {
    if (!sequencer_) return false;
    // stop() also rewinds, so start always plays from beat 0; the pause mark is left untouched.
    if (isPlaying()) stop();
    sequencer_->setCurrentPositionInBeats(0.0);
    Error error;
    if (!sequencer_->startAndReturnError(&error)) {
        writeLine("Error: The sequencer could not be started: " + error.localizedDescription);
        return false;
    }
    writeLine("The sequencer is playing.");
    return true;
}

bool MIDISequencer::pause() {
    if (!sequencer_) return false;
    // The mark is taken even when nothing plays, so pausing a stopped player sets it to the
    // current position, which is 0 after stop(). sequencer_->stop() is called directly because
    // stop() would rewind first.
    if (isPlaying()) sequencer_->stop();
    currentPosition_ = sequencer_->currentPositionInBeats();
    writeLine("The sequencer was paused.");
    return true;
}

bool MIDISequencer::play() {
    if (!sequencer_) return false;
    if (isPlaying()) stop();
    // The mark is 0.0 until the first pause and is changed only by pause(), so play() after stop()
    // or a load resumes from the last mark.
    sequencer_->setCurrentPositionInBeats(currentPosition_);
    Error error;
    if (!sequencer_->startAndReturnError(&error)) {
        // After a failed start, the position is left at beat 0, not at the mark.
        sequencer_->setCurrentPositionInBeats(0.0);
        writeLine("Error: The sequencer could not be started. Status: " + error.localizedDescription);
        return false;
    }
    writeLine("The sequencer is playing / continuing.");
    return true;
}

bool MIDISequencer::stop() {
    // Returns false and leaves the position alone when nothing plays, which is why getPosition
    // rewinds by itself after calling it.
    if (!isPlaying()) return false;
    sequencer_->stop();
    sequencer_->setCurrentPositionInBeats(0.0);
    writeLine("The sequencer was stopped.");
    return true;
}

double MIDISequencer::getPosition() {
    if (!sequencer_) return 0.0;
    // Compares seconds with seconds but returns beats. Example: a 30 s file gives a limit of 34 s,
    // so a poll at 34.2 s stops, rewinds and reports the end; with no known length the limit is
    // 1.0 + 4.0 = 5 s.
    const double limit = getLength() + 4.0;
    if (sequencer_->currentPositionInSeconds() > limit) {
        if (isPlaying()) stop();
        sequencer_->setCurrentPositionInBeats(0.0);
        writeLine("The sequencer has been finished.");
    }
    return sequencer_->currentPositionInBeats();
}

double MIDISequencer::getLength() const { return lengthInSeconds_ > 0.0 ? lengthInSeconds_ : 1.0; }

double MIDISequencer::getBeats() const { return lengthInBeats_ > 0.0 ? lengthInBeats_ : 1.0; }

double MIDISequencer::getTime() const { return sequencer_ ? sequencer_->currentPositionInSeconds() : 0.0; }

PlistDictionary MIDISequencer::getInfo() const { return sequencer_ ? sequencer_->userInfo() : PlistDictionary{}; }

void MIDISequencer::setTempo(float factor) {
    if (sequencer_) sequencer_->setRate(factor);
}

void MIDISequencer::setPosition(float value) {
    if (sequencer_) sequencer_->setCurrentPositionInBeats(static_cast<double>(value));
}

std::uint8_t MIDISequencer::getPatch(std::int64_t channel) const {
    if (channel < 0 || channel > 15) return 0;
    return patches_[static_cast<std::size_t>(channel)];
}

void MIDISequencer::resetPatches() {
    melodicPatches_ = {0};
    rhythmicPatches_ = {0};
    // The table always has 16 entries, so getPatch and foundProgramChangeEvent can index it for
    // channels 0–15.
    patches_.assign(16, 0);
}

void MIDISequencer::checkStatus(OSStatus status) const {
    writeLine("Error: " + numberText(static_cast<std::int64_t>(status)));
    writeLine(Error::osStatus(status).localizedDescription);
    writeLine(statusName(status));
}

void MIDISequencer::foundProgramChangeEvent(const std::shared_ptr<MidiProgramChangeEvent>& event) {
    // Channels above 15 are dropped, and the last change on a channel wins. Example: programs 5 on
    // channel 0, 5 on channel 1 and then 40 on channel 0 give patches 40 and 5 and melodic patches
    // {0, 5, 40}, because a program already listed, including the initial 0, is not added again.
    if (!event || event->channel > 15) return;
    patches_[event->channel] = event->value;
    if (std::find(melodicPatches_.begin(), melodicPatches_.end(), event->value) == melodicPatches_.end()) {
        melodicPatches_.push_back(event->value);
    }
}

// The kinds the wrapper does not use.
#define QOV_SEQUENCER_IGNORED(name, Class) \
    void MIDISequencer::name(const std::shared_ptr<Class>&) {}
// Each line defines one empty handler override, so those events pass through the import with no
// effect here.
QOV_SEQUENCER_IGNORED(foundNoteEvent, MidiNoteEvent)
QOV_SEQUENCER_IGNORED(foundPolyPressureEvent, MidiPolyPressureEvent)
QOV_SEQUENCER_IGNORED(foundControllerEvent, MidiControllerEvent)
QOV_SEQUENCER_IGNORED(foundChannelPressureEvent, MidiChannelPressureEvent)
QOV_SEQUENCER_IGNORED(foundPitchBendEvent, MidiPitchBendEvent)
QOV_SEQUENCER_IGNORED(foundSysExEvent, SystemExclusiveEvent)
QOV_SEQUENCER_IGNORED(foundSystemTimeCodeEvent, SystemTimeCodeEvent)
QOV_SEQUENCER_IGNORED(foundSystemSongPositionPointerEvent, SystemSongPositionPointerEvent)
QOV_SEQUENCER_IGNORED(foundSystemSongSelectEvent, SystemSongSelectEvent)
QOV_SEQUENCER_IGNORED(foundSystemTuneRequestEvent, SystemTuneRequestEvent)
QOV_SEQUENCER_IGNORED(foundSystemClockEvent, SystemClockEvent)
QOV_SEQUENCER_IGNORED(foundSystemStartEvent, SystemStartEvent)
QOV_SEQUENCER_IGNORED(foundSystemContinueEvent, SystemContinueEvent)
QOV_SEQUENCER_IGNORED(foundSystemStopEvent, SystemStopEvent)
QOV_SEQUENCER_IGNORED(foundSystemActiveSensingEvent, SystemActiveSensingEvent)
QOV_SEQUENCER_IGNORED(foundSystemResetEvent, SystemResetEvent)
QOV_SEQUENCER_IGNORED(foundTempoEvent, TempoEvent)
QOV_SEQUENCER_IGNORED(foundParameterEvent, AParameterEvent)
QOV_SEQUENCER_IGNORED(foundAUPresetEvent, AAUPresetEvent)
QOV_SEQUENCER_IGNORED(foundMetaEvent, MetaEvent)
QOV_SEQUENCER_IGNORED(foundMetaSequenceNumberEvent, MetaSequenceNumberEvent)
QOV_SEQUENCER_IGNORED(foundMetaTextEvent, MetaTextEvent)
QOV_SEQUENCER_IGNORED(foundMetaCopyrightEvent, MetaCopyrightEvent)
QOV_SEQUENCER_IGNORED(foundMetaTrackNameEvent, MetaTrackNameEvent)
QOV_SEQUENCER_IGNORED(foundMetaInstrumentNameEvent, MetaInstrumentNameEvent)
QOV_SEQUENCER_IGNORED(foundMetaLyricsEvent, MetaLyricsEvent)
QOV_SEQUENCER_IGNORED(foundMetaMarkerEvent, MetaMarkerEvent)
QOV_SEQUENCER_IGNORED(foundMetaCuePointEvent, MetaCuePointEvent)
QOV_SEQUENCER_IGNORED(foundMetaProgramNameEvent, MetaProgramNameEvent)
QOV_SEQUENCER_IGNORED(foundMetaDeviceNameEvent, MetaDeviceNameEvent)
QOV_SEQUENCER_IGNORED(foundMetaChannelPrefixEvent, MetaChannelPrefixEvent)
QOV_SEQUENCER_IGNORED(foundMetaMidiPortEvent, MetaMidiPortEvent)
QOV_SEQUENCER_IGNORED(foundMetaEndOfTrackEvent, MetaEndOfTrackEvent)
QOV_SEQUENCER_IGNORED(foundMetaSetTempoEvent, MetaSetTempoEvent)
QOV_SEQUENCER_IGNORED(foundMetaSMTPOffsetEvent, MetaSMTPOffsetEvent)
QOV_SEQUENCER_IGNORED(foundMetaTimeSignatureEvent, MetaTimeSignatureEvent)
QOV_SEQUENCER_IGNORED(foundMetaKeySignatureEvent, MetaKeySignatureEvent)
QOV_SEQUENCER_IGNORED(foundMetaSequencerSpecificEvent, MetaSequencerSpecificEvent)
QOV_SEQUENCER_IGNORED(foundMetaUnknownEvent, MetaUnknownEvent)
QOV_SEQUENCER_IGNORED(foundUserEvent, UserEvent)
QOV_SEQUENCER_IGNORED(foundExtendedNoteEvent, AExtendedNoteOnEvent)
QOV_SEQUENCER_IGNORED(foundUnknownEvent, UnknownEvent)
#undef QOV_SEQUENCER_IGNORED
