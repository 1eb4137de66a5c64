// A platform sequence built by hand may hold events a Standard MIDI File has no form for (user,
// extended-note, parameter and AU preset events). No save writes the song without them: a save
// of the sequence as it stands, and the tree's round trip through import and export, refuse
// and name each; a file already at the name is kept.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/URL.h"
#include "support/MidiTranscript.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

namespace {

struct Formless {
    const char* name;
    std::function<OSStatus(MusicTrack, MusicTimeStamp)> insert;
    std::string kind;  // how a refusal names it: the kind, then its place (beat 2.0)
};

std::vector<Formless> formless() {
    return {
        {"user event",
         [](MusicTrack t, MusicTimeStamp at) {
             const std::uint8_t record[8] = {2, 0, 0, 0, 5, 6, 0, 0};
             return MusicTrackNewUserEvent(t, at, reinterpret_cast<const MusicEventUserData*>(record));
         },
         "User Event ("},
        {"extended note",
         [](MusicTrack t, MusicTimeStamp at) {
             ExtendedNoteOnEvent e{};
             e.duration = 1.0f;
             return MusicTrackNewExtendedNoteEvent(t, at, &e);
         },
         "Extended Note ("},
        {"parameter event",
         [](MusicTrack t, MusicTimeStamp at) {
             const ParameterEvent p{1, 0, 0, 0.25f};
             return MusicTrackNewParameterEvent(t, at, &p);
         },
         "Parameter Event ("},
        {"AU preset event",
         [](MusicTrack t, MusicTimeStamp at) {
             const AUPresetEvent p{0, 0, nullptr};
             return MusicTrackNewAUPresetEvent(t, at, &p);
         },
         "AU Preset Event ("},
    };
}

// The refusal line names the event: its kind, then its place at beat 2.
bool refusalNames(const Lines& lines, const std::string& kind) {
    for (const auto& line : lines) {
        const auto at = line.find(kind);
        if (line.find("nicht gespeichert") != std::string::npos && at != std::string::npos &&
            line.find("Position 2.0", at) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Before, the save of the sequence as it stands wrote the song without the event, status 0, no
// line; the round trips wrote it without an extended note, and refused the other kinds under
// another name (a user event as a "SYSTEM RESET").
TEST(EventsWithoutFileForm, EverySaveOfASongHoldingOneRefusesByName) {
    testing_support::TempFolder dir;
    const std::string path = dir.path() + "/song.mid";
    const Bytes old = {'o', 'l', 'd'};
    for (const auto& event : formless()) {
        SCOPED_TRACE(event.name);
        seq_test::OwnedSequence song;
        const MusicTrack track = song.newTrack();
        ASSERT_EQ(seq_test::note(track, 0.0, 0, 60), noErr);
        ASSERT_EQ(event.insert(track, 2.0), noErr);
        const std::vector<std::pair<std::string, std::function<OSStatus()>>> saves = {
            {"the sequence saved as it stands",
             [&] {
                 auto s = MIDISequence::make();
                 s->setMusicSequence(song);
                 s->saveToFile(URL::fileURL(path));
                 return s->getSaveStatus();
             }},
            {"the tree's round trip",
             [&] {
                 auto s = MIDISequence::make();
                 s->setMusicSequence(song);
                 s->musicSequenceToSequenceNode();
                 s->sequenceNodeToMusicSequence();
                 s->saveToFile(URL::fileURL(path));
                 return s->getSaveStatus();
             }},
            {"the pattern grid's round trip",
             [&] {
                 auto grid = MIDISequence::make<MIDIPatternSequence>();
                 grid->setMusicSequence(song);
                 grid->musicTrackToPatterns();
                 grid->saveToFile(URL::fileURL(path));
                 return grid->getSaveStatus();
             }},
        };
        for (const auto& [how, save] : saves) {
            SCOPED_TRACE(how);
            seq_test::writeFileBytes(path, old);
            testing_support::MidiTranscript transcript;
            EXPECT_EQ(save(), kMusicSequenceErr_EventsLeftOut);
            const Lines lines = transcript.take();
            EXPECT_TRUE(refusalNames(lines, event.kind)) << testing::PrintToString(lines);
            EXPECT_EQ(seq_test::readFileBytes(path), old);
        }
    }
}
