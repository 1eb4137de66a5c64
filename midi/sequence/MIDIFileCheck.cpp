/*
 * Loads the file into a scratch sequence and disposes of it right after the load, so only the
 * status reaches the caller.
 */
#include "midi/sequence/MIDIFileCheck.h"

#include "platform/foundation/URL.h"

OSStatus checkMIDIFile(const URL& url) {
    MusicSequence scratch = nullptr;
    OSStatus status = NewMusicSequence(&scratch);
    if (status != noErr) return status;
    status = MusicSequenceFileLoad(scratch, url, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_ChannelsToTracks);
    DisposeMusicSequence(scratch);
    return status;
}
