// Where the writers put an event: the platform track and the tree track of its channel. A song
// made here has a track per channel, track i for channel i; a loaded one has a track for each
// channel it uses, in channel order (channels 0, 1 and 9 on tracks 0, 1 and 2), so a track's
// index says nothing of its channel there. The channel a track holds is what its events say.
#include <string>

#include "midi/model/EventNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequenceTexts.h"
#include "midi/sequence/TrackEvents.h"

using namespace midi_sequence_texts;

namespace {

// One bit per MIDI channel that the notes and channel-voice messages of `track` use.
std::uint16_t channelsOf(MusicTrack track) {
    std::uint16_t channels = 0;
    forEachTrackEvent(track, [&channels](MusicTimeStamp, MusicEventType type, const void* payload, UInt32 size) {
        if (payload == nullptr) return;
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        if (type == kMusicEventType_MIDINoteMessage && size >= sizeof(MIDINoteMessage)) {
            channels |= static_cast<std::uint16_t>(1u << (bytes[0] & 0x0F));
        } else if (type == kMusicEventType_MIDIChannelMessage && size >= sizeof(MIDIChannelMessage) &&
                   bytes[0] >= 0x80 && bytes[0] < 0xF0) {
            channels |= static_cast<std::uint16_t>(1u << (bytes[0] & 0x0F));
        }
    });
    return channels;
}

bool isChannelVoice(const EventNode& event) { return event.statusMask >= 0x80 && event.statusMask < 0xF0; }

}  // namespace

void MIDISequence::forgetChannelTracks() { channelTracks_ = ChannelTracks{}; }

MusicTrack MIDISequence::writerTrack(const EventNode& event, std::int64_t index) {
    if (isChannelVoice(event) && event.channel <= 15 && index == static_cast<std::int64_t>(event.channel))
        return trackOfChannel(event.channel);
    return writerTrackAt(index);
}

MusicTrack MIDISequence::writerTrackAt(std::int64_t index) {
    MusicSequence sequence = getMusicSequenceField();
    UInt32 count = 0;
    if (sequence != nullptr && index >= 0 && index < static_cast<std::int64_t>(getMaxTracks()) &&
        MusicSequenceGetTrackCount(sequence, &count) == noErr) {
        // The tracks up to the index are made, as for a song made with that many.
        for (std::int64_t made = count; made <= index; ++made) {
            MusicTrack track = nullptr;
            const OSStatus status = MusicSequenceNewTrack(sequence, &track);
            if (status != noErr) {
                printError("Die Spur " + numberText(made) + " konnte nicht erzeugt werden: " +
                           numberText(static_cast<std::int64_t>(status)) + ".");
                return nullptr;
            }
        }
    }
    return getTrack(index);
}

MusicTrack MIDISequence::trackOfChannel(std::uint8_t channel) {
    MusicSequence sequence = getMusicSequenceField();
    if (sequence == nullptr) return getTrack(channel);  // says that there is no sequence
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UInt32 count = 0;
        if (MusicSequenceGetTrackCount(sequence, &count) != noErr) return getTrack(channel);
        auto& known = channelTracks_;
        if (known.sequence != sequence || known.tracks.size() != count) {
            forgetChannelTracks();
            known.sequence = sequence;
            known.tracks.reserve(count);
            for (UInt32 i = 0; i < count; ++i) {
                MusicTrack track = nullptr;
                if (MusicSequenceGetIndTrack(sequence, i, &track) != noErr) track = nullptr;
                known.tracks.emplace_back(track, track != nullptr ? channelsOf(track) : std::uint16_t{0});
            }
        }
        // The track whose channel events all use the channel, else one that holds it among others,
        // else the track at the channel's index while it holds no channel's events.
        std::int64_t chosen = -1;
        for (std::size_t i = 0; i < known.tracks.size() && chosen < 0; ++i) {
            if (known.tracks[i].second == bit) chosen = static_cast<std::int64_t>(i);
        }
        for (std::size_t i = 0; i < known.tracks.size() && chosen < 0; ++i) {
            if ((known.tracks[i].second & bit) != 0) chosen = static_cast<std::int64_t>(i);
        }
        if (chosen < 0 && channel < known.tracks.size() && known.tracks[channel].second == 0) chosen = channel;
        if (chosen >= 0) {
            MusicTrack current = nullptr;
            if (MusicSequenceGetIndTrack(sequence, static_cast<UInt32>(chosen), &current) != noErr ||
                current != known.tracks[static_cast<std::size_t>(chosen)].first) {
                forgetChannelTracks();  // the tracks changed under the record: read them again
                continue;
            }
            known.tracks[static_cast<std::size_t>(chosen)].second |= bit;
            return current;
        }
        // No track holds the channel and none stands free at its index: the song gets one, at the
        // channel's index while the tracks do not reach it yet (those before it made empty), else
        // at the end.
        MusicTrack made = nullptr;
        for (std::size_t index = known.tracks.size(); made == nullptr || index <= channel; ++index) {
            MusicTrack track = nullptr;
            const OSStatus status = MusicSequenceNewTrack(sequence, &track);
            if (status != noErr) {
                printError("Für Kanal " + numberText(static_cast<unsigned>(channel)) +
                           " konnte keine Spur erzeugt werden: " + numberText(static_cast<std::int64_t>(status)) + ".");
                forgetChannelTracks();
                return nullptr;
            }
            known.tracks.emplace_back(track, std::uint16_t{0});
            made = track;
        }
        known.tracks.back().second |= bit;
        return made;
    }
    return getTrack(channel);
}

std::shared_ptr<TrackNode> MIDISequence::treeTrackOfChannel(SequenceNode& tree, std::uint8_t channel) {
    const std::size_t count = tree.getTrackCount();
    const auto tracks = tree.children();
    if (channel < count && tracks[channel] != nullptr && tracks[channel]->channel == channel) return tracks[channel];
    for (const auto& track : tracks) {
        if (track != nullptr && track->channel == channel) return track;
    }
    if (channel < getMaxTracks()) {
        if (channel >= count) {
            tree.growTo(static_cast<std::uint16_t>(channel + 1));
            if (tree.getTrackCount() > channel) {
                auto grown = tree.children()[channel];
                if (grown != nullptr && grown->channel == channel) return grown;
            }
        } else if (count < getMaxTracks() && tree.addTrack() != 0) {
            auto added = tree.children().back();
            added->channel = channel;
            return added;
        }
    }
    return tree.getTrack(channel);
}
