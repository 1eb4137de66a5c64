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
