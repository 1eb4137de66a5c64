// A command-line program that edits a song the way the library's guide (midi/README.md) shows:
// it loads a Standard MIDI File, raises every note an octave except those of the drum channel
// (channel 9, counted from 0), and saves the result to a second file. Every other event of the
// file (the drums, controllers, names, tempo) is written back as it was read.
//
//   midi-transpose-song IN.mid OUT.mid
//
// Exits 0 when the song was loaded and saved, 1 when either failed, 2 on a usage error.
#include <cstdio>
#include <filesystem>

#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"

namespace {

constexpr std::uint8_t kDrumChannel = 9;

// The library prints its lines through the main queue: they appear when the main run loop
// runs. A command-line program has no run loop of its own, so it runs the queue before it
// returns, or it exits without its lines.
int finish(int status) {
    RunLoop::main().runUntilIdle();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN.mid OUT.mid\n", argc > 0 ? argv[0] : "midi-transpose-song");
        return 2;
    }

    // 1. Load: the platform sequence is read from the file (with the default load flag every
    //    channel gets a track of its own).
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(argv[1]));
    if (song->getLoadStatus() != noErr) {
        std::fprintf(stderr, "%s: cannot read %s (status %d)\n", argv[0], argv[1], int(song->getLoadStatus()));
        return finish(1);
    }

    // 2. Import: the sequence tree (SequenceNode → TrackNode → events) mirrors the file.
    song->musicSequenceToSequenceNode();

    // 3. Edit the tree: here, every note that is not a drum goes up an octave where it can.
    for (const auto& track : song->getSequenceNode()->tracks()) {
        for (const auto& note : track->getNotes()) {
            if (note->channel != kDrumChannel && note->number <= 127 - 12) note->number += 12;
        }
    }

    // 4. Export the whole tree back into the platform sequence, then save it.
    song->sequenceNodeToMusicSequence();
    const std::filesystem::path out = argv[2];
    std::error_code ec;
    std::filesystem::remove(out, ec);
    song->saveToFile(URL::fileURL(out.string()));
    if (!std::filesystem::exists(out)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return finish(1);
    }
    return finish(0);
}
