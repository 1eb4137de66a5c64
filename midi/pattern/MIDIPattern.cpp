#include "midi/pattern/MIDIPattern.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/NumberText.h"
#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/TrackEvents.h"
#include "platform/foundation/LineSink.h"

namespace {

// "<number> Fehler: <status>. \n<sentence>", printed at once.
void printNumberedError(int number, OSStatus status, std::string_view sentence) {
    std::string line = numberText(number);
    line += " Fehler: ";
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    writeLine(line);
}

// Calls `visit(time, bpm)` for every extended tempo event of `track`, in order.
template <class Visit>
void forEachTempoEvent(MusicTrack track, Visit&& visit) {
    forEachTrackEvent(track, [&visit](MusicTimeStamp time, MusicEventType type, const void* payload, UInt32 size) {
        if (type != kMusicEventType_ExtendedTempo || payload == nullptr || size < sizeof(ExtendedTempoEvent)) return;
        ExtendedTempoEvent record;
        std::memcpy(&record, payload, sizeof record);
        visit(time, record.bpm);
    });
}

}  // namespace

void MIDIPattern::initialise() {
    // The base initialisation runs this class's create() already; the pattern then starts over
    // with a sequence of its own track count.
    MIDISequence::initialise();
    setMaxTracks(trackCount_);
    create(trackCount_);
    setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
}

void MIDIPattern::create(std::uint16_t) {
    MusicSequence made = nullptr;
    OSStatus status = NewMusicSequence(&made);
    if (status != noErr) {
        printNumberedError(51, status, "Es konnte keine Sequenz erzeugt werden.");
        return;
    }
    modifyMusicSequence() = made;
    adoptOwned(made);
    beginNewSong();
    MusicTrack track = nullptr;
    status = MusicSequenceNewTrack(made, &track);
    if (status != noErr) {
        writeLine("Fehler: Die interne Spur konnte nicht erzeugt werden. : " + numberText(static_cast<std::int64_t>(status)));
        return;
    }
    setMusicTrack(track);
    setSequenceNodeField(SequenceNode::make(1));
}

MusicTrack MIDIPattern::getTrack(std::int64_t) { return getMusicTrack(); }

double MIDIPattern::getLength() {
    double length = 0.0;
    UInt32 size = sizeof length;
    const OSStatus status = MusicTrackGetProperty(getMusicTrack(), kSequenceTrackProperty_TrackLength, &length, &size);
    if (status != noErr) {
        printNumberedError(83, status, "Die Länge der Spur konnte nicht ermittelt werden.");
        return 0.0;
    }
    return length;
}

void MIDIPattern::writePattern(const PatternNode& patternNode) {
    MusicTrack track = getMusicTrack();
    patternNode.forEachEvent([&](const std::shared_ptr<EventNode>& event) { eventsToMusicTrack(event, track, 0.0); });
    const double length = static_cast<double>(patternNode.bars) * static_cast<double>(patternNode.beats);
    setTrackLength(track, length);
    // The loop repeats the pattern's own length, so an n-beat pattern comes round every n beats.
    if (patternNode.loop) setLoopInfo(track, 0.0, length, 0);
    if (patternNode.mute) setMuteStatus(track, true);
    if (patternNode.solo) setSoloStatus(track, true);
    if (patternNode.offset >= 0.0) setOfssetTime(track, patternNode.offset);
}

void MIDIPattern::writeTrackContent(const TrackNode& trackNode) {
    trackNode.forEachEvent([&](const std::shared_ptr<EventNode>& event) { eventsToMusicTrack(event, getMusicTrack(), 0.0); });
    for (const auto& pattern : trackNode.patternChildren()) {
        if (pattern != nullptr) writePattern(*pattern);
    }
}

bool MIDIPattern::writeTrackNode(const std::shared_ptr<TrackNode>& trackNode) {
    if (getMusicSequenceField() == nullptr) {
        writeLine("Fehler: Die Ziel Sequenz ist undefiniert.");
        return false;
    }
    if (getMusicTrack() == nullptr) {
        writeLine("Fehler: Die Ziel Spur ist undefiniert.");
        if (trackNode != nullptr) refusedWrites(*trackNode);
        return false;
    }
    if (trackNode == nullptr) {
        writeLine("Fehler: Die Quell Spur ist undefiniert.");
        return false;
    }
    // Emptied once: the node's own events and all of its patterns end up in the track, which is
    // the pattern's whole song, so what earlier writes left out is forgotten (and what this one
    // leaves out recorded anew; so is what the node's own song lacks).
    forgetLeftOutEvents(trackNode->sequence.lock().get());
    emptyTrackForExport(getMusicTrack());  // without a line for a track already empty
    writeTrackContent(*trackNode);
    return true;
}

bool MIDIPattern::isOwnTrackNode(const std::shared_ptr<TrackNode>& trackNode) const {
    const auto tree = getSequenceNodeField();
    return tree != nullptr && tree->getTrackCount() > 0 && tree->child(0) == trackNode;
}

void MIDIPattern::trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, MusicTrack) {
    // The tree's own first track node is what the tree holds already; any other node replaces
    // the pattern's content, so the tree takes it over from the track.
    const bool own = isOwnTrackNode(trackNode);
    if (writeTrackNode(trackNode) && !own && tookWholeNode()) readTrackIntoTree();
}

void MIDIPattern::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, MusicTrack) {
    if (getMusicSequenceField() == nullptr) return writeLine("Fehler: Die Ziel Sequenz ist undefiniert.");
    if (getMusicTrack() == nullptr) {
        writeLine("Fehler: Die Ziel Spur ist undefiniert.");
        if (patternNode != nullptr) {
            for (const auto& event : patternNode->eventChildren()) {
                if (event != nullptr) refusedWrite(*event);
            }
        }
        return;
    }
    if (patternNode == nullptr) return writeLine("Fehler: Das Quell Pattern ist undefiniert.");
    forgetLeftOutEvents(patternNode->sequence.lock().get());  // the node becomes the whole song (see writeTrackNode)
    emptyTrackForExport(getMusicTrack());
    writePattern(*patternNode);
    if (tookWholeNode()) readTrackIntoTree();
}

bool MIDIPattern::tookWholeNode() {
    if (leftOutEventCount() == 0) return true;
    // Read back, the track would become the song without the events it could not take, and
    // the next save would write that song whole: the node is not taken, the pattern keeps the
    // song it had (written back into its track).
    writeLine("Fehler: Die Spur des Patterns kann nicht jedes Event des Knotens aufnehmen (die Zeilen oben nennen "
              "sie); das Pattern behält seinen bisherigen Inhalt.");
    writeTreeToTrack();
    return false;
}

void MIDIPattern::sequenceNodeToMusicSequence() {
    // Checked before anything is emptied: without a tree to write, the track keeps its events.
    const auto tree = getSequenceNodeField();
    if (tree == nullptr) return writeLine("Fehler: Die Quell Sequenz ist undefiniert.");
    const auto first = tree->child(0);
    if (first == nullptr) return writeLine("Fehler: Die Quell Spur ist undefiniert.");
    // Every track index answers the pattern's one track: emptied without the line about a track
    // already empty, which every index after the first would print (nothing is lost by it).
    emptyTracksForExport();
    if (!writeTrackNode(first)) return;
    // A pattern is one track, which holds every channel: the tree's other track nodes (one a
    // caller added, or those of a tree handed in) go into it after the first, so that no event
    // of the tree is missing from the save.
    const auto tracks = tree->children();
    for (std::size_t i = 1; i < tracks.size(); ++i) {
        if (tracks[i] != nullptr) writeTrackContent(*tracks[i]);
    }
    // The tree's tempo track is the song's too (after the track nodes, whose write starts the
    // record of what the song lacks anew).
    if (tree->getTempoTrack() == nullptr) return;
    const MusicTrack tempoTrack = platformTempoTrack();
    if (tempoTrack == nullptr) {
        writeLine("Fehler: Die Tempo Spur ist undefiniert; ihre Events werden nicht geschrieben.");
        return refusedWrites(*tree->getTempoTrack());
    }
    writeTempoTrackNode(*tree->getTempoTrack(), tempoTrack);
}

void MIDIPattern::writeTempoTrackNode(const TrackNode& tempoNode, MusicTrack tempoTrack) {
    // The tree's tempo events and metas replace the platform's: the import filed every meta of
    // the tempo track in the tree (the conductor's names on its tempo track, the others on the
    // first track node, written into the pattern's track above), so each is written once.
    const double tempo = getCurrentTempo();
    deleteTempoEvents(tempoTrack);
    setCurrentTempo(tempo);
    removeReexportedTempoMetas(tempoTrack, true);
    for (const auto& event : tempoNode.eventChildren()) {
        if (event == nullptr) continue;
        if (const auto tempoEvent = std::dynamic_pointer_cast<TempoEvent>(event)) {
            const OSStatus status = MusicTrackNewExtendedTempoEvent(tempoTrack, tempoEvent->position, tempoEvent->value);
            if (status != noErr) {
                writeLine("Fehler: Das Tempo Event bei Position " + numberText(tempoEvent->position) + " mit dem Tempo " +
                          numberText(tempoEvent->value) + " kann nicht eingefügt werden: " +
                          numberText(static_cast<std::int64_t>(status)) + ".");
                refusedWrite(*tempoEvent, "TEMPO");
            }
        } else if (const auto meta = std::dynamic_pointer_cast<MetaEvent>(event)) {
            writeTempoTrackMeta(meta, tempoTrack);
        } else {
            writeLine("Fehler: Auf der Tempo Spur stehen nur Tempo und Meta Events; das Event wird nicht geschrieben.");
            refusedWrite(*event);
        }
    }
}

MusicTrack MIDIPattern::platformTempoTrack() {
    MusicTrack tempoTrack = nullptr;
    if (getMusicSequenceField() == nullptr || MusicSequenceGetTempoTrack(getMusicSequenceField(), &tempoTrack) != noErr)
        return nullptr;
    return tempoTrack;
}

void MIDIPattern::takeTempoEventsIntoTree() {
    const auto tree = getSequenceNodeField();
    const MusicTrack tempoTrack = platformTempoTrack();
    if (tree == nullptr || tree->getTempoTrack() == nullptr || tempoTrack == nullptr) return;
    const auto node = tree->getTempoTrack();
    for (const auto& event : node->events()) {
        if (std::dynamic_pointer_cast<TempoEvent>(event) != nullptr) node->removeEvent(event);
    }
    forEachTempoEvent(tempoTrack, [&](double time, double bpm) {
        auto tempo = std::make_shared<TempoEvent>();
        tempo->position = time;
        tempo->value = bpm;
        node->addEvent(tempo);
    });
}

void MIDIPattern::setTempo(double tempo) {
    MIDISequence::setTempo(tempo);
    takeTempoEventsIntoTree();
}

void MIDIPattern::setTempo(double tempo, double at) {
    // The tree takes the event when the platform took it: one tempo event more than before.
    const auto count = [this] {
        std::size_t n = 0;
        if (const MusicTrack track = platformTempoTrack()) forEachTempoEvent(track, [&n](double, double) { ++n; });
        return n;
    };
    const std::size_t before = count();
    MIDISequence::setTempo(tempo, at);
    const auto tree = getSequenceNodeField();
    if (tree == nullptr || tree->getTempoTrack() == nullptr || count() != before + 1) return;
    auto node = std::make_shared<TempoEvent>();
    node->position = at;
    node->value = tempo;
    tree->getTempoTrack()->addEvent(node);
}

void MIDIPattern::removeTempoEvents(MusicTrack track) {
    MIDISequence::removeTempoEvents(track);
    if (track != nullptr && track == platformTempoTrack()) takeTempoEventsIntoTree();
}

void MIDIPattern::addWrittenEvent(const std::shared_ptr<EventNode>& node, const std::function<void()>& write) {
    // The pattern's one track holds every channel, and so does the tree's first track node:
    // a written node goes there whatever its channel (the base class would look for the track
    // of its channel, which a one-track tree has not), then into the track.
    const auto tree = getSequenceNodeField();
    if (tree == nullptr) return MIDISequence::addWrittenEvent(node, write);
    if (tree->getTrackCount() == 0) tree->growTo(1);
    const auto tracks = tree->children();
    if (!tracks.empty() && tracks.front() != nullptr) tracks.front()->addEvent(node);
    write();
}

void MIDIPattern::trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) {
    trackNodeToMusicTrack(trackNode, getMusicTrack());
}

void MIDIPattern::patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) {
    emptyTracksForExport();
    patternNodeToMusicTrack(patternNode, getTrack(0));
}

void MIDIPattern::saveToFile(const URL& url) {
    sequenceNodeToMusicSequence();
    MIDISequence::saveToFile(url);
}

bool MIDIPattern::writeTreeToTrack() {
    // Without a tree the track is all the pattern holds: nothing to bring over.
    if (getSequenceNodeField() == nullptr) return true;
    const double songLength = getSequenceLength();
    sequenceNodeToMusicSequence();
    setSequenceLength(songLength);
    return leftOutEventCount() == 0;
}

void MIDIPattern::readTrackIntoTree() {
    if (getSequenceNodeField() == nullptr) return;
    const double songLength = getSequenceLength();
    musicSequenceToSequenceNode();
    setSequenceLength(songLength);
}

// What a load replaces, kept until the new song is read whole: the sequence and track the
// pattern names, the tree's content (the tree object itself stays) and the import's records.
struct MIDIPattern::Song {
    struct Track {
        PatternNode::EventList events;
        TrackNode::PatternList patterns;
    };
    MusicSequence sequence = nullptr;
    MusicTrack track = nullptr;
    std::shared_ptr<SequenceNode> tree;
    PatternNode::EventList tempo;
    std::vector<Track> tracks;
    // What the song lacks (the read replaces the tree's record by the file's).
    std::uint64_t lackedEvents = 0;
    std::vector<std::string> lackedEventNames;
    double length = 0.0;
    std::vector<std::shared_ptr<ChannelAssignment>> assignments;
    std::vector<std::uint8_t> patches;
};

MIDIPattern::Song MIDIPattern::currentSong() const {
    Song song;
    song.sequence = getMusicSequenceField();
    song.track = getMusicTrack();
    song.tree = getSequenceNodeField();
    if (song.tree != nullptr) {
        if (const auto tempo = song.tree->getTempoTrack()) song.tempo = tempo->events();
        song.lackedEvents = song.tree->lackedEvents;
        song.lackedEventNames = song.tree->lackedEventNames;
        for (const auto& track : song.tree->children()) {
            song.tracks.push_back(track != nullptr ? Song::Track{track->events(), track->patterns()} : Song::Track{});
        }
    }
    song.length = getSequenceLength();
    song.assignments = getChannelAssignments();
    song.patches = getPatches();
    return song;
}

void MIDIPattern::takeLoadedSequence(const Song& previous) {
    try {
        // A failed read has made a fresh sequence whose track the pattern names already. After
        // a successful read the pattern moves to the loaded sequence, so that its length, its
        // range edits and the next save all act on what was loaded.
        MusicSequence sequence = getMusicSequenceField();
        UInt32 index = 0;
        if (sequence != nullptr && MusicSequenceGetTrackIndex(sequence, getMusicTrack(), &index) != noErr) {
            MusicTrack first = nullptr;
            if (MusicSequenceGetIndTrack(sequence, 0, &first) != noErr) first = createTrack();
            setMusicTrack(first);
            mergeLoadedTracks();
        }
        musicSequenceToSequenceNode();
    } catch (...) {
        // A half-read tree would be what the next save writes: the pattern goes back to the song
        // it had. The sequence it leaves stays with the others this pattern made.
        modifyMusicSequence() = previous.sequence;
        setMusicTrack(previous.track);
        setSequenceNodeField(previous.tree);
        if (previous.tree != nullptr) {
            if (const auto tempo = previous.tree->getTempoTrack()) tempo->setEvents(previous.tempo);
            previous.tree->lackedEvents = previous.lackedEvents;
            previous.tree->lackedEventNames = previous.lackedEventNames;
            const auto tracks = previous.tree->children();
            for (std::size_t i = 0; i < tracks.size() && i < previous.tracks.size(); ++i) {
                if (tracks[i] == nullptr) continue;
                tracks[i]->setEvents(previous.tracks[i].events);
                tracks[i]->setPatterns(previous.tracks[i].patterns);
            }
        }
        setSequenceLength(previous.length);
        setChannelAssignments(previous.assignments);
        setPatches(previous.patches);
        writeLine("Fehler: Das Lesen der Datei wurde abgebrochen; das Pattern behält seinen bisherigen Inhalt.");
        throw;
    }
}

void MIDIPattern::loadFromFile(const URL& url) {
    const Song previous = currentSong();
    MIDISequence::loadFromFile(url);
    takeLoadedSequence(previous);
}

void MIDIPattern::setMusicSequence(MusicSequence sequence) {
    if (sequence == nullptr || sequence == getMusicSequenceField()) return MIDISequence::setMusicSequence(sequence);
    if (ownsSequence(sequence)) {
        // An earlier sequence of this pattern's own: the pattern works on it again, whole.
        const Song previous = currentSong();
        MIDISequence::setMusicSequence(sequence);
        return takeLoadedSequence(previous);
    }
    // The caller's sequence is read, never written: its content goes into a sequence of the
    // pattern's own as its file would hold it, which is all a save of it could keep.
    std::vector<std::uint8_t> bytes;
    OSStatus status = MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_Default, 0, &bytes);
    MusicSequence copy = nullptr;
    if (status == noErr) status = NewMusicSequence(&copy);
    if (status == noErr) status = MusicSequenceFileLoadData(copy, bytes, kMusicSequenceFile_MIDIType, getLoadFlag());
    if (status != noErr) {
        if (copy != nullptr) DisposeMusicSequence(copy);
        writeLine("Fehler: Die übergebene Sequenz konnte nicht übernommen werden: " +
                  numberText(static_cast<std::int64_t>(status)) + ". Das Pattern behält seinen bisherigen Inhalt.");
        return;
    }
    const Song previous = currentSong();
    adoptOwned(copy);
    modifyMusicSequence() = copy;
    takeLoadedSequence(previous);
}

void MIDIPattern::mergeLoadedTracks() {
    // A pattern is one track: the other tracks of a loaded file are merged into it, so that the
    // track the range edits and the next save work on holds the whole file, once. At one time
    // the first track's events come first, then those of the last track, the one before it, and
    // so on down to the second.
    //
    // A merge costs the sizes of both tracks, so merging the tracks one by one into one growing
    // track would take time in the square of their number. They are merged in pairs of equal
    // standing instead, like the digits of a binary counter, from the last track on: each event
    // moves about log2(tracks) times. The merged blocks stand at the end of the sequence, the
    // newest one first, so the track that is merged away and deleted has only those few blocks
    // after it.
    MusicSequence sequence = getMusicSequenceField();
    MusicTrack first = getMusicTrack();
    double length = getTrackLength(first);
    struct Block {
        MusicTrack track;
        std::int64_t index;  // the file's track of its lowest number, for the failure line
        std::size_t tracks;  // how many of the file's tracks it holds
    };
    // Merges `from` into `into` (whose events come first at one time) and deletes `from`; false
    // when the merge failed: `from` then stays, its events not lost, only kept apart.
    auto merge = [&](const Block& from, const Block& into) {
        if (!isEmpty(from.track)) {
            const OSStatus status = MusicTrackMerge(from.track, 0.0, kMusicTimeStamp_EndOfTrack, into.track, 0.0);
            if (status != noErr) {
                writeLine("Fehler: Die Spur " + numberText(from.index) +
                          " der Datei konnte nicht in die Pattern Spur übernommen werden. : " +
                          numberText(static_cast<std::int64_t>(status)));
                return false;
            }
        }
        deleteTrack(from.track);
        return true;
    };
    std::vector<Block> blocks;  // from the end of the sequence: back() the newest, the lowest numbers
    for (std::int64_t i = getNumberOfTracks() - 1; i >= 1; --i) {
        MusicTrack other = nullptr;
        if (MusicSequenceGetIndTrack(sequence, static_cast<UInt32>(i), &other) != noErr || other == nullptr) continue;
        if (other == first) continue;
        length = std::max(length, getTrackLength(other));
        Block block{other, i, 1};
        while (!blocks.empty() && blocks.back().tracks == block.tracks) {
            Block later = blocks.back();  // the higher numbers: their events come first
            blocks.pop_back();
            if (!merge(block, later)) {
                blocks.push_back(later);  // both stay; the new one goes on alone
                break;
            }
            block = Block{later.track, block.index, later.tracks + block.tracks};
        }
        blocks.push_back(block);
    }
    // What is left: blocks of decreasing size toward the newest; each goes into the one after
    // it, and the whole into the first track.
    while (!blocks.empty()) {
        const Block from = blocks.back();
        blocks.pop_back();
        const Block into = blocks.empty() ? Block{first, 0, 1} : blocks.back();
        if (!merge(from, into)) continue;
        if (!blocks.empty()) blocks.back() = Block{into.track, from.index, into.tracks + from.tracks};
    }
    if (length > getTrackLength(first)) setTrackLength(first, length);
}

void MIDIPattern::setChannel(std::uint8_t) {}
