// The road a caller takes from a file back to a file: load, import into the tree, edit, export
// the tree and save. Every event of the file reaches the saved file (python3-mido or the raw
// bytes judge), a save that cannot keep an event is refused with a line that names it and a
// status the caller reads, and the generic meta writer writes no channel prefix.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/model/ChannelEvents.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/PatternNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/model/SequenceNode.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "platform/foundation/URL.h"
#include "support/FixtureTools.h"
#include "support/MusicSequenceHelpers.h"
#include "support/SequenceWriterHost.h"
#include "support/TempFolder.h"

using namespace writer_host;
using testing_support::haveMido;
using testing_support::occurrences;

namespace {

using Bytes = std::vector<std::uint8_t>;

void appendVlq(Bytes& out, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

// A format-1 file of the given chunks (each its events, the end of track included).
Bytes smf(std::uint16_t division, const std::vector<Bytes>& chunks) {
    Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, static_cast<std::uint8_t>(chunks.size() >> 8),
                  static_cast<std::uint8_t>(chunks.size()), static_cast<std::uint8_t>(division >> 8),
                  static_cast<std::uint8_t>(division)};
    for (const Bytes& c : chunks) {
        const auto n = static_cast<std::uint32_t>(c.size());
        file.insert(file.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        file.insert(file.end(), c.begin(), c.end());
    }
    return file;
}

Bytes named(const std::string& name) {
    Bytes b = {0x00, 0xFF, 0x03, static_cast<std::uint8_t>(name.size())};
    for (const char c : name) b.push_back(static_cast<std::uint8_t>(c));
    return b;
}

// A named track of `count` quarter notes of `channel`, from `key` upwards.
Bytes noteTrack(const std::string& name, std::uint8_t channel, std::uint8_t key, int count) {
    Bytes b = named(name);
    for (int i = 0; i < count; ++i) {
        const auto k = static_cast<std::uint8_t>(key + i);
        b.insert(b.end(), {0x00, static_cast<std::uint8_t>(0x90 | channel), k, 100, 0x83, 0x60,
                           static_cast<std::uint8_t>(0x80 | channel), k, 64});
    }
    b.insert(b.end(), {0x00, 0xFF, 0x2F, 0x00});
    return b;
}

// A conductor chunk (tempo, name "Song") and three tracks: piano on channel 0 (6 notes), bass
// on channel 1 (2) and drums on channel 9 (2).
Bytes bandFile() {
    Bytes conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    const Bytes song = named("Song");
    conductor.insert(conductor.end(), song.begin(), song.end());
    conductor.insert(conductor.end(), {0x00, 0xFF, 0x2F, 0x00});
    return smf(480, {conductor, noteTrack("Piano", 0, 60, 6), noteTrack("Bass", 1, 40, 2), noteTrack("Drums", 9, 36, 2)});
}

std::string hexText(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        char b[4];
        std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", unsigned(c));
        out += b;
    }
    return out;
}

// Every note node of the tree (track events and pattern events).
std::vector<std::shared_ptr<MidiNoteEvent>> treeNotes(MIDISequence& s) {
    std::vector<std::shared_ptr<MidiNoteEvent>> out;
    auto take = [&out](const auto& events) {
        for (const auto& e : events) {
            if (auto note = std::dynamic_pointer_cast<MidiNoteEvent>(e)) out.push_back(note);
        }
    };
    for (const auto& track : s.getSequenceNode()->children()) {
        take(track->eventChildren());
        for (const auto& pattern : track->patternChildren()) take(pattern->eventChildren());
    }
    return out;
}

class TreeSaveTest : public SequenceTest {};

// A file loaded with its channels on tracks of their own has three channel tracks and a track
// for its meta events; the tree export puts each event on the track of its channel, so the
// drums of channel 9 had no track and were lost, with the save reporting success.
TEST_F(TreeSaveTest, EveryNoteAndTrackNameOfAMultiTrackFileWithDrumsSurvivesTheRoundTrip) {
    testing_support::TempFolder dir;
    const std::string input = dir.path() + "/band.mid";
    seq_test::writeFileBytes(input, bandFile());
    for (const bool sixteenTracks : {false, true}) {
        for (const MusicSequenceLoadFlags flag : {kMusicSequenceLoadSMF_ChannelsToTracks, kMusicSequenceLoadSMF_PreserveTracks}) {
            SCOPED_TRACE(std::string(sixteenTracks ? "MIDISequence16" : "MIDISequence") + ", load flag " +
                         std::to_string(flag));
            std::shared_ptr<MIDISequence> s = sixteenTracks ? std::static_pointer_cast<MIDISequence>(sixteen())
                                                            : MIDISequence::make();
            s->setLoadFlag(flag);
            s->loadFromFile(URL::fileURL(input));
            ASSERT_EQ(s->getLoadStatus(), noErr);
            s->musicSequenceToSequenceNode();
            const auto notes = treeNotes(*s);
            ASSERT_EQ(notes.size(), 10u);
            for (const auto& note : notes) note->velocity = 90;  // the edit
            s->sequenceNodeToMusicSequence();
            const std::string output = dir.path() + "/saved.mid";
            s->saveToFile(URL::fileURL(output));
            EXPECT_EQ(s->getSaveStatus(), noErr);
            logged();
            if (!haveMido()) {
                std::fprintf(stderr, "python3-mido is not installed (scripts/deps installs it): outside check left out\n");
                return;
            }
            const auto theirs = testing_support::midoReading(output);
            ASSERT_TRUE(theirs.has_value());
            auto count = [&](const std::string& what) { return occurrences(*theirs, what); };
            EXPECT_EQ(count(" on 0 "), 6u) << *theirs;
            EXPECT_EQ(count(" on 1 "), 2u) << *theirs;
            EXPECT_EQ(count(" on 9 36 90\n"), 1u) << *theirs;
            EXPECT_EQ(count(" on 9 37 90\n"), 1u) << *theirs;
            EXPECT_EQ(count(" 90\n"), 10u) << *theirs;  // every note edited, none twice
            EXPECT_EQ(count(" off 9 36 64\n"), 1u) << *theirs;
            for (const std::string name : {"Song", "Piano", "Bass", "Drums"}) {
                EXPECT_EQ(count(" meta 03 [" + hexText(name) + "]\n"), 1u) << name << "\n" << *theirs;
            }
        }
    }
}

// ---- Payloads up to the file limits ------------------------------------------------------------

// The position of `needle` in `hay`, or npos.
std::size_t find(const Bytes& hay, const Bytes& needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

// A payload of `size` bytes (below 0x80 each, a SysEx's closing F7 last when `sysEx`).
Bytes payload(std::size_t size, bool sysEx) {
    Bytes p(size);
    for (std::size_t i = 0; i < size; ++i) p[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0x7F);
    p[0] = 0x7D;
    if (sysEx) p.back() = 0xF7;
    return p;
}

// The event as the file carries it: F0 <length> <payload> or FF <type> <length> <payload>.
Bytes framed(bool sysEx, const Bytes& data) {
    Bytes b = sysEx ? Bytes{0xF0} : Bytes{0xFF, 0x7F};
    appendVlq(b, static_cast<std::uint32_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Payloads between 16 and 32 MiB are within what the reader takes; every tree save used to
// lose them (the platform took at most 16 MiB per event) and wrote the file anyway.
TEST_F(TreeSaveTest, PayloadsTheReaderTakesSurviveEveryTreeSave) {
    testing_support::TempFolder dir;
    const std::size_t size = 17'000'000;
    for (const bool sysEx : {true, false}) {
        const Bytes data = payload(size, sysEx);
        Bytes track = named("Big");
        track.push_back(0x00);
        const Bytes event = framed(sysEx, data);
        track.insert(track.end(), event.begin(), event.end());
        track.insert(track.end(), {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
        const std::string input = dir.path() + "/big.mid";
        seq_test::writeFileBytes(input, smf(480, {Bytes{0x00, 0xFF, 0x2F, 0x00}, track}));
        for (const std::string saver : {"sequence", "pattern", "pattern sequence"}) {
            // The meta payload takes the sequence's and the grid's road; the pattern writes it
            // through the same meta writer as the sequence (kept out for the test's time).
            if (!sysEx && saver == "pattern") continue;
            SCOPED_TRACE(std::string(sysEx ? "SysEx, " : "meta, ") + saver);
            const std::string output = dir.path() + "/saved.mid";
            std::filesystem::remove(output);
            std::shared_ptr<MIDISequence> s;
            if (saver == "sequence") {
                s = MIDISequence::make();
                s->loadFromFile(URL::fileURL(input));
                s->musicSequenceToSequenceNode();
                s->sequenceNodeToMusicSequence();
            } else if (saver == "pattern") {
                s = MIDISequence::make<MIDIPattern>();
                s->loadFromFile(URL::fileURL(input));
            } else {
                s = MIDISequence::make<MIDIPatternSequence>();
                s->loadFromFile(URL::fileURL(input));
            }
            ASSERT_EQ(s->getLoadStatus(), noErr);
            s->saveToFile(URL::fileURL(output));
            logged();
            EXPECT_EQ(s->getSaveStatus(), noErr);
            const Bytes saved = seq_test::readFileBytes(output);
            EXPECT_NE(find(saved, event), std::string::npos) << saved.size() << " bytes saved";
            EXPECT_NE(find(saved, Bytes{0x90, 60, 100}), std::string::npos);
        }
    }
}

// A node whose payload no file can hold is refused by name; the save that follows the export
// writes nothing (the file there stays) and tells the caller.
TEST_F(TreeSaveTest, ASaveThatWouldLoseAnExportedEventIsRefusedAndNamesIt) {
    testing_support::TempFolder dir;
    const std::string output = dir.path() + "/song.mid";
    const Bytes before = smf(480, {Bytes{0x00, 0xFF, 0x2F, 0x00}});
    seq_test::writeFileBytes(output, before);
    auto s = sixteen();
    s->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
    auto huge = std::make_shared<SystemExclusiveEvent>();
    huge->position = 2.0;
    huge->data = payload(kMusicSequenceMaxFileDataBytes + 1, true);
    huge->length = static_cast<decltype(huge->length)>(huge->data.size());
    s->getSequenceNode()->getTrack(0)->addEvent(huge);
    logged();
    s->sequenceNodeToMusicSequence();
    const Lines exportLines = logged();
    EXPECT_NE(std::find_if(exportLines.begin(), exportLines.end(),
                           [](const std::string& l) {
                               return l.find("Das SYSEX Event bei Position 2.0 hat 33554433 Bytes Daten") != std::string::npos;
                           }),
              exportLines.end());
    s->saveToFile(URL::fileURL(output));
    EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    const Lines saveLines = logged();
    ASSERT_EQ(saveLines.size(), 1u);
    EXPECT_NE(saveLines[0].find("Die MIDI Datei wurde nicht gespeichert"), std::string::npos) << saveLines[0];
    EXPECT_NE(saveLines[0].find("SYSEX (Position 2.0, Status 240, Kanal 0)"), std::string::npos) << saveLines[0];
    EXPECT_EQ(seq_test::readFileBytes(output), before);

    // Without the node the export and the save go through.
    s->getSequenceNode()->getTrack(0)->removeEvent(huge);
    s->sequenceNodeToMusicSequence();
    s->saveToFile(URL::fileURL(output));
    logged();
    EXPECT_EQ(s->getSaveStatus(), noErr);
    EXPECT_NE(seq_test::readFileBytes(output), before);
}

// A failed save was visible only as a queued log line; the caller now reads its status.
TEST_F(TreeSaveTest, TheSaveStatusTellsTheCallerWhatHappened) {
    testing_support::TempFolder dir;
    auto s = sixteen();
    s->createNoteEvent(0.0, 0, 60, 100, 0, 1.0f);
    logged();
    s->saveToFile(URL::fileURL(dir.path() + "/no such folder/song.mid"));
    EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_FileNotFound);
    s->saveToFile(URL::fileURL(dir.path() + "/song.mid"));
    EXPECT_EQ(s->getSaveStatus(), noErr);
    // A sequence past the limits: refused, the file stays.
    const Bytes before = seq_test::readFileBytes(dir.path() + "/song.mid");
    for (int i = 0; i < 3; ++i) s->createMetaTextEvent(1.0, std::string(12 * 1024 * 1024, 'x'));
    logged();
    s->saveToFile(URL::fileURL(dir.path() + "/song.mid"));
    EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_FileTooLarge);
    EXPECT_EQ(seq_test::readFileBytes(dir.path() + "/song.mid"), before);
    // The pattern classes' saves end in the same save and set the same status.
    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->saveToFile(URL::fileURL(dir.path() + "/no such folder/pattern.mid"));
    EXPECT_EQ(pattern->getSaveStatus(), kMusicSequenceErr_FileNotFound);
    logged();
}

// ---- Channel prefixes -------------------------------------------------------------------------

// The generic meta writer wrote a channel prefix raw, past the pattern grid's refusal of one,
// and a reload then filed the notes after it in another column. It refuses one now, and the
// refused prefix is left out of the song: every save refuses, an export first or not (before,
// the export forgot it and the pattern classes' saves wrote the file without it, status 0),
// until the caller accepts the loss.
TEST_F(TreeSaveTest, TheGenericMetaWriterWritesNoChannelPrefix) {
    testing_support::TempFolder dir;
    const Bytes message = {0xFF, 0x20, 0x01, 0x05};
    for (const std::string kind : {"sequence", "pattern", "pattern sequence"}) {
        SCOPED_TRACE(kind);
        std::shared_ptr<MIDISequence> s;
        if (kind == "sequence") s = sixteen();
        else if (kind == "pattern") s = MIDISequence::make<MIDIPattern>();
        else s = MIDISequence::make<MIDIPatternSequence>();
        logged();
        s->createMetaEvent(0.0, 4, message, 0x20);
        const Lines lines = logged();
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "MIDISequence::Fehler: Ein Kanal Prefix (Meta Typ 0x20) wird nur mit "
                            "createMetaChannelPrefixEvent geschrieben. Das Event wird nicht geschrieben."),
                  lines.end());
        s->createNoteEvent(1.0, 2, 64, 100, 0, 1.0f);
        const std::string output = dir.path() + "/prefix.mid";
        for (int save = 0; save < 2; ++save) {
            s->sequenceNodeToMusicSequence();
            s->saveToFile(URL::fileURL(output));
            EXPECT_EQ(s->getSaveStatus(), kMusicSequenceErr_EventsLeftOut) << save;
            const Lines refusal = logged();
            EXPECT_TRUE(std::any_of(refusal.begin(), refusal.end(), [](const std::string& l) {
                return l.find("(META (Position 0.0, Status 0, Kanal 0))") != std::string::npos;
            })) << save;
        }
        s->getSequenceNode()->lackedEvents = 0;
        s->sequenceNodeToMusicSequence();
        s->saveToFile(URL::fileURL(output));
        logged();
        ASSERT_EQ(s->getSaveStatus(), noErr);
        const Bytes saved = seq_test::readFileBytes(output);
        EXPECT_EQ(find(saved, Bytes{0xFF, 0x20, 0x01, 0x05}), std::string::npos);
        EXPECT_NE(find(saved, Bytes{0x92, 64, 100}), std::string::npos);
    }
}

// The grid writes a sequence number behind every pattern's channel prefix to place it on
// reload; one written through the generic meta writer would misplace the pattern, so the grid
// refuses it as it refuses its typed writer's.
TEST_F(TreeSaveTest, TheGridRefusesASequenceNumberFromTheGenericMetaWriter) {
    testing_support::TempFolder dir;
    auto grid = MIDISequence::make<MIDIPatternSequence>();
    logged();
    grid->createMetaEvent(0.0, 5, Bytes{0xFF, 0x00, 0x02, 0x00, 0x07}, 0x00);
    const Lines lines = logged();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Sequenznummer") != std::string::npos; }),
              1);
    grid->createNoteEvent(1.0, 2, 64, 100, 0, 1.0f);
    const std::string output = dir.path() + "/number.mid";
    // Left out of the song: the save refuses until the caller accepts the loss.
    grid->saveToFile(URL::fileURL(output));
    EXPECT_EQ(grid->getSaveStatus(), kMusicSequenceErr_EventsLeftOut);
    grid->getSequenceNode()->lackedEvents = 0;
    grid->saveToFile(URL::fileURL(output));
    logged();
    ASSERT_EQ(grid->getSaveStatus(), noErr);
    const Bytes saved = seq_test::readFileBytes(output);
    EXPECT_EQ(find(saved, Bytes{0xFF, 0x00, 0x02, 0x00, 0x07}), std::string::npos);
    EXPECT_NE(find(saved, Bytes{0x92, 64, 100}), std::string::npos);
}

}  // namespace
