// A quiet walk over the events of a platform track, for readers that need no lines or status
// reports of their own (the import's walk, which reports each failure, is MIDISequence::walkTrack).
#pragma once

#include "platform/audiotoolbox/MusicSequence.h"

// Calls `visit(time, type, payload, size)` for each event of `track` the platform describes, in
// order (`payload` may be null); the walk ends at the first step the platform refuses.
template <class Visit>
void forEachTrackEvent(MusicTrack track, Visit&& visit) {
    MusicEventIterator iterator = nullptr;
    if (track == nullptr || NewMusicEventIterator(track, &iterator) != noErr) return;
    Boolean hasEvent = 0;
    while (MusicEventIteratorHasCurrentEvent(iterator, &hasEvent) == noErr && hasEvent) {
        MusicTimeStamp time = 0.0;
        MusicEventType type = 0;
        const void* payload = nullptr;
        UInt32 size = 0;
        if (MusicEventIteratorGetEventInfo(iterator, &time, &type, &payload, &size) == noErr) {
            visit(time, type, payload, size);
        }
        if (MusicEventIteratorNextEvent(iterator) != noErr) break;
    }
    DisposeMusicEventIterator(iterator);
}
