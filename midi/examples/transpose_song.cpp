// A command-line program that edits a song the way the library's guide (midi/README.md) shows:
// it loads a Standard MIDI File, raises every note an octave except those of the drum channel
// (channel 9, counted from 0), and saves the result to a second file. Every event of the file
// is kept; the round trip through the song tree changes where some of them stand, as the
// guide's "What a round trip changes" says: each channel gets the track of its number (a
// track per channel up to the highest used, the unused ones empty), a track's name goes with
// its channel's track, and the conductor's other meta events (time signature, markers, ...)
// move onto the first track; the tempo track keeps the tempo events and the conductor's names.
//
//   midi-transpose-song IN.mid OUT.mid
//   midi-transpose-song --help
//
// Exits 0 when the song was loaded and saved (or on --help), 1 when either failed (memory that
// runs out and a file-size limit included: the library's line and the program's own say so,
// and a file already at OUT.mid is kept), 2 on a usage error. Everything it says goes to
// standard error, the library's lines as its own, so a failure reads in one place: the
// library's line with the reason, then the program's line that refers to it.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "midi/model/ChannelEvents.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/LineSink.h"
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

void printUsage(std::FILE* to, const char* program) {
    std::fprintf(to,
                 "usage: %s IN.mid OUT.mid\n"
                 "Raises every note of the Standard MIDI File IN.mid an octave (the drums of channel 9\n"
                 "stay as they are) and saves the song as OUT.mid; IN.mid is not changed.\n",
                 program);
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = argc > 0 ? argv[0] : "midi-transpose-song";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        printUsage(stdout, program);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "%s: expected the song to read and the file to write, got %d argument(s)\n", program,
                     argc - 1);
        printUsage(stderr, program);
        return 2;
    }

    // A write past the file-size limit (ulimit -f) fails with an error the library reports,
    // instead of the signal that would end the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);

    // The library's lines tell what it did and why something failed: they are this program's
    // messages, and go where its own go, to standard error (standard output stays free).
    setLineSink([](OutputStream, std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    });

    // 1. Load: the platform sequence is read from the file (with the default load flag every
    //    channel gets a track of its own).
    auto song = MIDISequence::make();
    song->loadFromFile(URL::fileURL(argv[1]));
    if (song->getLoadStatus() != noErr) {
        RunLoop::main().runUntilIdle();  // the library's lines first: this one points back at them
        std::fprintf(stderr, "%s: cannot read %s (status %d); the library's line above says why\n", argv[0], argv[1],
                     int(song->getLoadStatus()));
        return finish(1);
    }

    // 2. Import: the sequence tree (SequenceNode → TrackNode → events) mirrors the file.
    song->musicSequenceToSequenceNode();
    if (song->getConversionStatus() != noErr) {  // memory ran out: the library's line says so
        RunLoop::main().runUntilIdle();
        std::fprintf(stderr, "%s: cannot read the song %s into its tree; the library's line above says why\n", argv[0],
                     argv[1]);
        return finish(1);
    }

    // 3. Edit the tree: here, every note that is not a drum goes up an octave where it can.
    //    The tree's lists are copies (std::vector), whose making throws std::bad_alloc when
    //    memory runs out, as any container's does.
    try {
        for (const auto& track : song->getSequenceNode()->tracks()) {
            for (const auto& note : track->getNotes()) {
                if (note->channel != kDrumChannel && note->number <= 127 - 12) note->number += 12;
            }
        }
    } catch (const std::bad_alloc&) {
        RunLoop::main().runUntilIdle();
        std::fprintf(stderr, "%s: ran out of memory while it raised the notes of %s; nothing was written\n", argv[0],
                     argv[1]);
        return finish(1);
    }

    // 4. Export the whole tree back into the platform sequence (each event onto the track of
    //    its channel), then save it.
    song->sequenceNodeToMusicSequence();
    if (song->getConversionStatus() != noErr) {  // memory ran out: nothing is saved short
        RunLoop::main().runUntilIdle();
        std::fprintf(stderr, "%s: cannot write %s; the library's line above says why, and a file already there is kept\n",
                     argv[0], argv[2]);
        return finish(1);
    }
    song->saveToFile(URL::fileURL(argv[2]));
    if (song->getSaveStatus() != noErr) {  // the library's line says why; the old file is kept
        RunLoop::main().runUntilIdle();
        std::fprintf(stderr, "%s: cannot write %s; the library's line above says why, and a file already there is kept\n",
                     argv[0], argv[2]);
        return finish(1);
    }
    return finish(0);
}
