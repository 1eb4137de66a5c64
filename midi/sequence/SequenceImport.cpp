// The import of a platform sequence into the sequence tree: the driver over the tempo track
// and the tracks, the track reader, and the payload copies from fixed records.
#include <algorithm>
#include <array>
#include <bit>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "common/NumberText.h"
#include "midi/records/MIDIRawDataExtension.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/ChannelEvents.h"
#include "midi/records/MusicEventUserDataEx.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/sequence/TrackEventDecoder.h"

namespace {

constexpr std::string_view kError = "MIDISequence::Fehler: ";
constexpr std::string_view kWarning = "MIDISequence::Warnung: ";

// "<prefix><status>. \n<sentence>"
void printStatusLine(std::string_view prefix, OSStatus status, std::string_view sentence) {
    std::string line(prefix);
    line += numberText(static_cast<std::int64_t>(status));
    line += ". \n";
    line += sentence;
    safeprint(line);
}

// A tree track index for a source track index: -1 has none (the tempo track takes those
// events), indexes past 65535 stay on the last one.
std::uint16_t treeIndex(std::int64_t index) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(index, 0, 0xFFFF));
}

// The metas that name the track they stand on: track, instrument, program and device names.
bool namesTheTrack(const EventNode& node) {
    const auto* meta = dynamic_cast<const MetaEvent*>(&node);
    if (meta == nullptr) return false;
    return meta->type == META_TRACKNAME || meta->type == META_INSTRUMENTNAME || meta->type == META_PROGRAMNAME ||
           meta->type == META_DEVICENAME;
}

// The one channel of `channels` (one bit each); none for none or several.
std::optional<std::uint8_t> soleOf(std::uint16_t channels) {
    if (channels == 0 || (channels & (channels - 1)) != 0) return std::nullopt;
    return static_cast<std::uint8_t>(std::countr_zero(channels));
}

template <class Node>
void appendPayload(std::span<const std::uint8_t> payload, Node& dest) {
    dest.data.insert(dest.data.end(), payload.begin(), payload.end());
}

}  // namespace

void MIDISequence::musicSequenceToSequenceNode() {
    try {
        walkSequence([this](MusicTrack track, std::int64_t index) { iterateEvents(track, index); });
        conversionStatus_ = noErr;
    } catch (const std::bad_alloc&) {
        conversionStatus_ = kAudio_MemFullError;
        // The part read goes (which gives its memory back); the empty tree is marked as lacking
        // the song, so that an export of it records them as left out and no save writes it short.
        if (auto tree = getSequenceNodeField()) {
            tree->clear();
            tree->lackedEvents = std::max<std::uint64_t>(tree->lackedEvents, 1);
            try {
                tree->lackedEventNames = {"die Events des Songs (der Speicher reichte beim Lesen nicht)"};
            } catch (const std::bad_alloc&) {
            }
        }
        try {
            safeprint(std::string(kError) + numberText(static_cast<std::int64_t>(kAudio_MemFullError)) +
                      ". \nDer Speicher reichte nicht, um die Sequenz in den Baum zu lesen. Der Baum bleibt leer; die "
                      "Sequenz bleibt unverändert.");
        } catch (...) {
        }
    }
}

void MIDISequence::walkSequence(const std::function<void(MusicTrack, std::int64_t)>& read) {
    MusicSequence sequence = getMusicSequenceField();
    if (sequence == nullptr) {
        safeprint(std::string(kError) + "Die Sequenz ist undefiniert.");
        return;
    }
    setChannelAssignments({});
    setPatches(std::vector<std::uint8_t>(16, 0));
    if (auto tree = getSequenceNodeField()) tree->clear();
    noteLackedEventsInTree();
    diagnose("------------------------------ MIDI Sequence START ------------------------------");
    setSequenceLength(0.0);

    MusicTrack tempoTrack = nullptr;
    OSStatus status = MusicSequenceGetTempoTrack(sequence, &tempoTrack);
    diagnose("Diagnose: Tempo Spur");
    if (status == noErr) {
        getTrackLength(tempoTrack);
        getTrackLoopInfo(tempoTrack);
        getTrackTimeResolution(tempoTrack);
        read(tempoTrack, -1);
    } else {
        printStatusLine(kError, status, "Die Tempo Spur konnte nicht ermittelt werden.");
        checkStatus(status);
        noteUnread("Tempo Spur (nicht gelesen)");
    }

    UInt32 count = 0;
    status = MusicSequenceGetTrackCount(getMusicSequenceField(), &count);
    if (status != noErr) {
        printStatusLine(kError, status, "Die Anzahl der Spuren konnte nicht ermittelt werden.");
        checkStatus(status);
        noteUnread("Spuren (ihre Anzahl war nicht lesbar)");
    }
    diagnose("Diagnose: " + std::to_string(count) + " Spuren in der MIDI Datei gefunden.");

    // Tracks past the track limit are read as every other: their events go on the tracks of
    // their channels (a name on its channel's track, or on the first), which the export writes
    // them on, so nothing of them is lost and no line is due.
    for (UInt32 i = 0; i < count; ++i) {
        MusicTrack track = nullptr;
        status = MusicSequenceGetIndTrack(getMusicSequenceField(), i, &track);
        if (status != noErr) {
            printStatusLine(kError, status, "Für den Index konnte keine Spur ermittelt werden.");
            checkStatus(status);
            noteUnread("Spuren " + std::to_string(i) + " bis " + std::to_string(count - 1) + " (nicht gelesen)");
            break;
        }
        diagnose("Diagnose: Spur Nr. " + std::to_string(i));
        getTrackLength(track);
        getTrackLoopInfo(track);
        getTrackOffsetTime(track);
        getTrackMuteStaus(track);
        getTrackSoloStatus(track);
        getTrackAutomatedParameters(track);
        read(track, static_cast<std::int64_t>(i));
    }
    diagnose("------------------------------ MIDI Sequence STOP -------------------------------");
}

std::shared_ptr<MIDISequence::ChannelAssignment> MIDISequence::beginTrackRead(MusicTrack track, std::int64_t index) {
    auto assignment = std::make_shared<ChannelAssignment>();
    if (index >= 0 && index < 16) {
        assignment->trackIndex = index;
        modifyChannelAssignments().push_back(assignment);
    }
    if (track == nullptr) {
        safeprint("Fehler: Die Spur ist undefiniert.");
        return nullptr;
    }
    return assignment;
}

void MIDISequence::iterateEvents(MusicTrack track, std::int64_t index) {
    const auto assignment = beginTrackRead(track, index);
    if (!assignment) return;
    const auto tree = getSequenceNodeField();
    const TrackEventDecoder decoder([](std::string_view line) { safeprint(line); }, "MIDISequence::", *this);
    TrackReading reading{track, index};
    const TrackEventDecoder::Placement place = [this, &tree, &reading](const DecodedEvent& event) {
        return placeInTree(tree.get(), event, reading);
    };
    auto& patches = modifyPatches();
    walkTrack(track, index,
              [&](MusicTimeStamp time, MusicEventType type, const void* payload, UInt32 size, const MusicEventPlace& at) {
                  ensureSongLength(time);
                  DecodedEvent event = decoder.decode(time, type, payload, size, at);
                  if (event.unreadable) noteUnread(emptyEventName(index, time));
                  if (event.noNodeKind) noteUnread(noNodeEventName(index, time));
                  if (!event.node) return;
                  if (event.channelVoice) assignment->channel = event.node->channel;
                  if (event.programChange && event.node->channel < patches.size()) {
                      patches[event.node->channel] = static_cast<const MidiProgramChangeEvent&>(*event.node).value;
                  }
                  // A name of the track goes on the track of the one channel the whole track
                  // uses: the first name asks the platform which channels those are, so every
                  // node is filed (and reported) where and when it is read.
                  if (waitsForTrackChannel(event, reading)) reading.learnChannels(voiceChannels(track));
                  const auto delegate = getDelegate();
                  decoder.file(event, place, delegate.get());
              });
}

std::uint16_t MIDISequence::voiceChannels(MusicTrack track) {
    std::uint16_t channels = 0;
    if (MusicTrackGetVoiceChannels(track, &channels) == noErr) return channels;
    // Not known: the names stay by their source track, as for a track of several channels.
    return 0xFFFF;
}

void MIDISequence::TrackReading::learnChannels(std::uint16_t channels) {
    static_assert(kNoteMessageSize == sizeof(MIDINoteMessage) && kChannelMessageSize == sizeof(MIDIChannelMessage));
    channelKnown = true;
    soleChannel = soleOf(channels);
}

bool MIDISequence::waitsForTrackChannel(const DecodedEvent& event, const TrackReading& reading) {
    return event.node && event.track == TreeTrack::Own && reading.index >= 0 && !reading.channelKnown &&
           namesTheTrack(*event.node);
}

std::shared_ptr<PatternNode> MIDISequence::placeInTree(SequenceNode* tree, const DecodedEvent& event,
                                                       TrackReading& reading) {
    if (!tree) return nullptr;
    // The track of a channel (or of a source track): added when the tree lacks it and the
    // sequence's track limit allows; past that limit the last track within it (a one-track
    // pattern's first track, whatever tracks a caller added). The event keeps its channel, by
    // which every export writes it, so nothing moves in a file: no line is due, however many
    // events a load places so.
    const auto trackAt = [this, tree](std::uint16_t position) {
        if (position >= tree->getTrackCount() && position < getMaxTracks()) tree->growTo(position + 1);
        if (tree->getTrackCount() == 0) tree->growTo(1);
        const std::uint16_t within = std::max<std::uint16_t>(1, std::min(tree->getTrackCount(), getMaxTracks()));
        return tree->getTrack(std::min<std::uint16_t>(position, static_cast<std::uint16_t>(within - 1)));
    };
    switch (event.track) {
        case TreeTrack::Channel: return trackAt(event.node->channel);
        case TreeTrack::Tempo: return tree->getTempoTrack();
        case TreeTrack::Own: {
            if (reading.index < 0) return tree->getTempoTrack();
            if (namesTheTrack(*event.node)) {
                // The walk learns the track's channels before it files the names
                // (waitsForTrackChannel); unknown, they count as none.
                // A tree that cannot hold the channel's track (a one-track pattern's) files
                // the name by its source track, with channel 0.
                const auto channel = reading.soleChannel;
                if (channel && (*channel < tree->getTrackCount() || *channel < getMaxTracks())) {
                    event.node->channel = *channel;
                    return trackAt(*channel);
                }
            }
            // Filed by its source track where the tree has that track. A source track past the
            // tree's (a format-0 file's name or channel prefix, read with a track per channel,
            // stands on the track after the channels') leaves it on the first track, where the
            // export writes it (its channel is 0): that moves nothing the export would not.
            const std::uint16_t own = treeIndex(reading.index);
            return tree->getTrack(own < tree->getTrackCount() ? own : 0);
        }
        case TreeTrack::First: break;
    }
    return tree->getTrack(0);
}

void MIDISequence::walkTrack(
    MusicTrack track, std::int64_t index,
    const std::function<void(MusicTimeStamp, MusicEventType, const void*, UInt32, const MusicEventPlace&)>& onEvent,
    bool inBlocks) {
    // A platform failure leaves events of the track unread: the tree lacks them (noteUnread).
    MusicEventIterator iterator = nullptr;
    OSStatus status = NewMusicEventIterator(track, &iterator);
    if (status != noErr) {
        printStatusLine(kError, status, "Es konnte kein Iterator erzeugt werden.");
        noteUnread(readTrackName(index) + " (nicht lesbar)");
        return;
    }
    Boolean hasEvent = 0;
    status = MusicEventIteratorHasCurrentEvent(iterator, &hasEvent);
    if (status != noErr) {
        printStatusLine(kError, status, "Es konnte nicht festgestellt werden, ob sich Daten in der Spur befinden.");
        if ((hasEvent & 1) == 0) noteUnread(readTrackName(index) + " (nicht lesbar)");
    }
    if ((hasEvent & 1) == 0) {
        diagnose("Diagnose: Die Spur enthält keine Daten.");
        DisposeMusicEventIterator(iterator);
        return;
    }

    MusicTimeStamp lastRead = 0.0;
    if (inBlocks) {
        // A block of events a call; event by event from where the platform will not read blocks.
        std::array<MusicEventInfo, 256> block;
        for (;;) {
            UInt32 count = 0;
            if (MusicEventIteratorReadEvents(iterator, block.data(), block.size(), &count) != noErr) break;
            if (count == 0) {
                hasEvent = 0;
                break;
            }
            for (UInt32 i = 0; i < count; ++i) {
                const MusicEventInfo& e = block[i];
                lastRead = e.time;
                onEvent(e.time, e.type, e.data, e.size, e.place);
            }
        }
    }
    while ((hasEvent & 1) != 0) {
        MusicTimeStamp time = -1.0;
        MusicEventType type = 0;
        const void* payload = nullptr;
        UInt32 size = 0;
        // With the event's place in the file's order.
        MusicEventPlace place{kMusicEventPlace_None, kMusicEventPlace_None};
        status = MusicEventIteratorGetEventInfoAndPlace(iterator, &time, &type, &payload, &size, &place);
        if (status != noErr) {
            // Nothing valid was read: the event is passed over, never replayed with old values.
            printStatusLine(kError, status, "Zum Event konnten keine Informationen abgerufen werden.");
            noteUnread(unreadEventName(index, lastRead));
        } else {
            lastRead = time;
            onEvent(time, type, payload, size, place);
        }
        bool nextUnknown = false;
        status = MusicEventIteratorHasNextEvent(iterator, &hasEvent);
        if (status != noErr) {
            printStatusLine(kWarning, status, "Das Folge Event konnte nicht ermittelt werden.");
            checkStatus(status);
            hasEvent = 0;  // unknown: reading on could repeat the same event for ever
            nextUnknown = true;
        }
        const bool more = (hasEvent & 1) != 0;
        status = MusicEventIteratorNextEvent(iterator);
        if (status != noErr) {
            printStatusLine(kWarning, status, "Das Folge Event konnte nicht abgerufen werden (Ende der Spur?).");
            checkStatus(status);
            hasEvent = 0;  // the iterator did not move: the next read would repeat this event
            // Events the track still holds are not read: those the platform said follow, or
            // (when it could not say) possibly some.
            if (more || nextUnknown) noteUnread(restUnreadName(index, lastRead));
        } else if (nextUnknown) {
            // Moved on: whether an event stands there says whether the rest goes unread.
            Boolean left = 0;
            if (MusicEventIteratorHasCurrentEvent(iterator, &left) != noErr || (left & 1) != 0) {
                noteUnread(restUnreadName(index, lastRead));
            }
        }
    }
    DisposeMusicEventIterator(iterator);
}

std::string MIDISequence::unreadEventName(std::int64_t index, MusicTimeStamp after) {
    return "Event (" + readTrackName(index) + ", nach Position " + numberText(after) + ", nicht lesbar)";
}

std::string MIDISequence::emptyEventName(std::int64_t index, MusicTimeStamp time) {
    return "Event (" + readTrackName(index) + ", Position " + numberText(time) + ", ohne Daten)";
}

std::string MIDISequence::noNodeEventName(std::int64_t index, MusicTimeStamp time) {
    return "Extended Note (" + readTrackName(index) + ", Position " + numberText(time) + ")";
}

std::string MIDISequence::restUnreadName(std::int64_t index, MusicTimeStamp after) {
    return readTrackName(index) + " nach Position " + numberText(after) + " (nicht gelesen)";
}

void MIDISequence::fillMetaData(const MIDIMetaEventEx& source, MetaEvent& dest) {
    appendPayload(MIDIRecordPayload(source), dest);
}

void MIDISequence::fillSysExData(const MIDIRawDataEx& source, SystemExclusiveEvent& dest) {
    appendPayload(MIDIRecordPayload(source), dest);
}

void MIDISequence::fillUserData(const MusicEventUserDataEx& source, UserEvent& dest) {
    appendPayload(source.payload(), dest);
}
