// The pattern grid keeps a file's own channel prefixes and sequence numbers where they stand,
// apart from the stamps it writes itself (a channel prefix, then a sequence number, at beat 0,
// leading each cell's track). python3-mido judges the files: every event of the merged stream,
// with its tick, once the grid's own leading pair is set aside in each chunk.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/LargeMidiFiles.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using testing_support::commandOutput;
using testing_support::haveMido;

namespace {

// A format-1 file of a conductor chunk and the given chunks (each closed by its end of track).
Bytes fileOf(const Bytes& conductor, const std::vector<Bytes>& chunks) {
    const std::size_t count = chunks.size() + 1;
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(count), 0x01, 0xE0};
    for (std::size_t i = 0; i < count; ++i) {
        Bytes body = i == 0 ? conductor : chunks[i - 1];
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        large_midi::appendChunk(file, body);
    }
    return file;
}

// Every message of the file as "tick hex", sorted, leaving out the pair of a channel prefix and a
// sequence number that opens a chunk at tick 0 (the grid's place stamps) and the ends of track.
Lines eventsBesideTheGridsStamps(const std::string& path) {
    const auto out = commandOutput(
        "/usr/bin/python3 -c \"import mido,sys\n"
        "rows=[]\n"
        "for track in mido.MidiFile(sys.argv[1]).tracks:\n"
        "  msgs=list(track)\n"
        "  if len(msgs)>1 and msgs[0].type=='channel_prefix' and msgs[1].type=='sequence_number' and msgs[0].time==0 "
        "and msgs[1].time==0: msgs=msgs[2:]\n"
        "  t=sum(m.time for m in track[:len(track)-len(msgs)])\n"
        "  for m in msgs:\n"
        "    t+=m.time\n"
        "    if m.type!='end_of_track': rows.append('%d %s' % (t, m.hex().lower() if not m.is_meta else "
        "bytes(m.bytes()).hex(' ')))\n"
        "for r in sorted(rows): print(r)\" '" +
        path + "'");
    Lines lines;
    if (!out) return {"(python3-mido failed)"};
    std::string line;
    for (char c : *out) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

}  // namespace

// Before, the grid dropped the conductor's sequence number without a line and wrote the channel
// prefix that stood at beat 2 at beat 0, as a cell's stamp. A second load and save of what the
// grid wrote gives the same bytes.
TEST(GridFileStamps, AFilesOwnStampsAreSavedWhereTheyStood) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/song.mid";
    // The conductor: its sequence number (FF 00 02 00 00) and a tempo. Track 1: a note on channel
    // 0, then at beat 2 a channel prefix of 5 and a note on channel 5 at beat 3. Track 2: the
    // grid's own pair at its head (naming cell 0/1), a controller, and later a sequence number
    // of its own cell's section.
    seq_test::writeFileBytes(
        input, fileOf({0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                      {{0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 64, 0x83, 0x60, 0xFF, 0x20, 0x01, 0x05, 0x83, 0x60,
                        0x95, 62, 90, 0x83, 0x60, 0x85, 62, 64},
                       {0x00, 0xFF, 0x20, 0x01, 0x01, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB1, 7, 100, 0x87, 0x40,
                        0xFF, 0x00, 0x02, 0x00, 0x00}}));
    const std::string first = dir.path() + "/first.mid";
    const std::string second = dir.path() + "/second.mid";
    testing_support::MidiTranscript transcript;
    {
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->loadFromFile(URL::fileURL(input));
        ASSERT_EQ(grid->getLoadStatus(), noErr);
        // The file's own stamps are in the cells they name; the grid's pair of track 2 is not.
        const auto cell01 = grid->getPattern(0, 1)->eventChildren();
        ASSERT_EQ(cell01.size(), 2u);
        EXPECT_NE(std::dynamic_pointer_cast<MetaSequenceNumberEvent>(cell01[1]), nullptr);
        EXPECT_EQ(cell01[1]->position, 2.0);
        grid->saveToFile(URL::fileURL(first));
        ASSERT_EQ(grid->getSaveStatus(), noErr);
    }
    {
        auto grid = MIDISequence::make<MIDIPatternSequence>();
        grid->loadFromFile(URL::fileURL(first));
        grid->saveToFile(URL::fileURL(second));
        ASSERT_EQ(grid->getSaveStatus(), noErr);
    }
    const Lines lines = transcript.take();
    for (const auto& line : lines) EXPECT_EQ(line.find("Warnung"), std::string::npos) << line;
    const Lines expected = {"0 90 3c 64",
                            "0 b1 07 64",
                            "0 ff 00 02 00 00",
                            "0 ff 51 03 07 a1 20",
                            "1440 95 3e 5a",
                            "1920 85 3e 40",
                            "480 80 3c 40",
                            "960 ff 00 02 00 00",
                            "960 ff 20 01 05"};
    EXPECT_EQ(eventsBesideTheGridsStamps(input), expected);
    EXPECT_EQ(eventsBesideTheGridsStamps(first), expected);
    EXPECT_EQ(seq_test::readFileBytes(second), seq_test::readFileBytes(first));
}

// A stamp put into a cell that names that cell is the caller's event like any other: saved
// where it stands, and back in the same cell after a load (before, every stamp in a cell was
// refused). One that names another cell is still refused (it would move the cell's later
// events there on a load).
TEST(GridFileStamps, AStampThatNamesItsOwnCellIsWrittenInPlace) {
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed (scripts/deps installs it)";
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/grid.mid";
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    grid->createControllerEvent(4.5, 3, 7, 90);                // section 1, column 3
    grid->getPattern(1, 3)->addEvent(MetaChannelPrefixEvent::make(5.0, 3));
    grid->createMetaSequenceNumberEvent(6.0, 1);              // lands in section 1, column 0, and names section 1
    testing_support::MidiTranscript transcript;
    grid->saveToFile(URL::fileURL(path));
    transcript.take();
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    const Lines events = eventsBesideTheGridsStamps(path);
    EXPECT_NE(std::find(events.begin(), events.end(), "2400 ff 20 01 03"), events.end()) << testing::PrintToString(events);
    EXPECT_NE(std::find(events.begin(), events.end(), "2880 ff 00 02 01 00"), events.end()) << testing::PrintToString(events);
    auto again = MIDISequence::make<MIDIPatternSequence>();
    again->loadFromFile(URL::fileURL(path));
    transcript.take();
    const auto cell = again->getPattern(1, 3)->eventChildren();
    ASSERT_EQ(cell.size(), 2u);
    EXPECT_EQ(cell[1]->position, 5.0);
    const auto column0 = again->getPattern(1, 0)->eventChildren();  // the new section's name, then the number
    ASSERT_FALSE(column0.empty());
    EXPECT_NE(std::dynamic_pointer_cast<MetaSequenceNumberEvent>(column0.back()), nullptr);
    EXPECT_EQ(column0.back()->position, 6.0);

    grid->getPattern(1, 3)->addEvent(MetaChannelPrefixEvent::make(5.5, 4));  // names column 4
    grid->saveToFile(URL::fileURL(path));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    transcript.take();
}
