// The file limits at every save of the MIDI library (the sequence, the single-track pattern,
// the pattern grid and the live sequencer): a file the reader takes loads again after a save
// that changed nothing, even when the save writes it larger; a save whose file the reader
// would refuse writes nothing, says so in one line and leaves the file already there as it
// was.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/live/AUMIDISequencer.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "platform/foundation/URL.h"
#include "support/LargeMidiFiles.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

namespace {

// Three sequencer-specific meta events of 11.5 MiB: 34.5 MiB of data, past the 32 MiB a file
// may hold.
constexpr std::size_t kBigMeta = 23u * 512 * 1024;
std::shared_ptr<MetaSequencerSpecificEvent> bigMeta(int i) {
    const Bytes data(kBigMeta, static_cast<std::uint8_t>(i));
    return MetaSequencerSpecificEvent::make(static_cast<double>(i), static_cast<std::uint32_t>(data.size()), data);
}

const Bytes kNoteOn = {0x90, 60, 100};

const std::string kNotSaved =
    "MIDISequence::Fehler: Die MIDI Datei wurde nicht gespeichert: Sie hätte mehr als 4194304 Events oder mehr als "
    "32 MiB Daten und ließe sich nicht wieder laden. Die vorhandene Datei bleibt unverändert.";

}  // namespace

TEST(FileLimitsTest, EverySaveOfAFileTheReaderWouldRefuseSaysSoAndKeepsTheOldFile) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    struct Row {
        const char* name;
        // Fills an object with the big meta events and returns its save.
        std::function<std::function<void(const URL&)>()> make;
    };
    const Row rows[] = {
        {"sequence",
         [] {
             auto s = MIDISequence::make();
             for (int i = 0; i < 3; ++i) s->createMetaSequencerSpecificMessage(bigMeta(i));
             return [s](const URL& url) { s->saveToFile(url); };
         }},
        {"pattern",
         [] {
             auto p = MIDISequence::make<MIDIPattern>();
             for (int i = 0; i < 3; ++i) p->getSequenceNode()->child(0)->addEvent(bigMeta(i));
             return [p](const URL& url) { p->saveToFile(url); };
         }},
        {"pattern sequence",
         [] {
             auto grid = MIDISequence::make<MIDIPatternSequence>();
             for (int i = 0; i < 3; ++i) grid->getPattern(0, 1)->addEvent(bigMeta(i));
             return [grid](const URL& url) { grid->saveToFile(url); };
         }},
        {"live sequencer",
         [&] {
             // A small file loaded, then the big events written into the sequence it plays.
             const URL small = URL::fileURL(dir.path() + "/small.mid");
             {
                 seq_test::OwnedSequence s;
                 seq_test::note(s.newTrack(), 0.0, 0, 60);
                 MusicSequenceFileCreate(s, small, kMusicSequenceFile_MIDIType, kMusicSequenceFileFlags_EraseFile, 0);
             }
             auto sequencer = std::make_shared<AUMIDISequencer>();
             EXPECT_TRUE(sequencer->loadMIDIFile(small, true));
             sequencer->process(0, 512);
             for (int i = 0; i < 3; ++i) sequencer->getSequence()->createMetaSequencerSpecificMessage(bigMeta(i));
             std::filesystem::remove(small.path());
             return [sequencer](const URL& url) { sequencer->saveMIDIFile(url); };
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto save = row.make();
        seq_test::writeFileBytes(path, {'o', 'l', 'd'});
        testing_support::MidiTranscript transcript;
        save(URL::fileURL(path));
        const Lines lines = transcript.take();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kNotSaved), 1);
        EXPECT_EQ(seq_test::readFileBytes(path), (Bytes{'o', 'l', 'd'}));
        // Nothing else is left in the folder: no temporary file.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}

namespace {

// A file whose one track holds a SysEx message of exactly the data a file may hold (F0, then
// 32 MiB counted by its length field, F7 last) and a note. The message as the file frames it is
// returned in `event`.
Bytes fileAtTheDataLimit(Bytes& event) {
    const std::size_t size = kMusicSequenceMaxFileDataBytes;
    event = {0xF0};
    large_midi::putVlq(event, static_cast<std::uint32_t>(size));
    const std::size_t at = event.size();
    event.resize(at + size);
    for (std::size_t i = 0; i < size; ++i) event[at + i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0x7F);
    event.back() = 0xF7;
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0};
    large_midi::appendChunk(file, {0x00, 0xFF, 0x2F, 0x00});
    Bytes body = {0x00};
    body.insert(body.end(), event.begin(), event.end());
    body.insert(body.end(), {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    large_midi::appendChunk(file, body);
    return file;
}

// True when `saved` holds `event` whole (found by its framing, then compared).
bool holds(const Bytes& saved, const Bytes& event) {
    const std::size_t head = event.size() - kMusicSequenceMaxFileDataBytes;
    for (auto at = saved.begin();; ++at) {
        at = std::search(at, saved.end(), event.begin(), event.begin() + static_cast<std::ptrdiff_t>(head));
        if (at == saved.end()) return false;
        if (static_cast<std::size_t>(saved.end() - at) >= event.size() && std::equal(event.begin(), event.end(), at))
            return true;
    }
}

}  // namespace

// What the reader takes at its exact data limit every save that writes the song anew writes
// again (a save of the platform sequence as loaded writes what the reader read; the platform
// tests hold its writer to the reader's count). Before, a SysEx message of exactly 32 MiB of
// data saved only as loaded: the tree's, the pattern's and the grid's saves counted its F0 as
// data and refused it ("33554433 Bytes"); and the grid, holding exactly 32 MiB of data, counted
// the three bytes of the stamps that place its pattern too.
TEST(FileLimitsTest, EverySaveWritesAPayloadAtTheExactDataLimit) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/limit.mid";
    const std::string output = dir.path() + "/saved.mid";
    Bytes event;
    seq_test::writeFileBytes(input, fileAtTheDataLimit(event));
    struct Row {
        const char* name;
        std::function<std::shared_ptr<MIDISequence>()> load;  // the loaded song, ready to save
    };
    const Row rows[] = {
        {"sequence through the tree",
         [&] {
             std::shared_ptr<MIDISequence> s = MIDISequence::make<MIDISequence16>();
             s->loadFromFile(URL::fileURL(input));
             s->musicSequenceToSequenceNode();
             s->sequenceNodeToMusicSequence();
             return s;
         }},
        {"pattern",
         [&] {
             std::shared_ptr<MIDISequence> p = MIDISequence::make<MIDIPattern>();
             p->loadFromFile(URL::fileURL(input));
             return p;
         }},
        {"pattern sequence",
         [&] {
             std::shared_ptr<MIDISequence> g = MIDISequence::make<MIDIPatternSequence>();
             g->loadFromFile(URL::fileURL(input));
             return g;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(output);
        testing_support::MidiTranscript transcript;
        {
            const auto song = row.load();
            song->saveToFile(URL::fileURL(output));
            EXPECT_EQ(song->getSaveStatus(), noErr);
        }
        transcript.take();
        const Bytes saved = seq_test::readFileBytes(output);
        EXPECT_TRUE(holds(saved, event)) << saved.size() << " bytes saved";
        EXPECT_NE(std::search(saved.begin(), saved.end(), kNoteOn.begin(), kNoteOn.end()), saved.end());
        // What was saved loads again.
        seq_test::OwnedSequence back;
        EXPECT_EQ(MusicSequenceFileLoadData(back, saved, kMusicSequenceFile_MIDIType, 0), noErr);
    }
}
