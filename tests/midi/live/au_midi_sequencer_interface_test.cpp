// The sequencer's loading calls as callers write them: a file load answers a plain bool (kept in
// a variable, returned from a bool function, overridden by a subclass that returns bool), a
// sequence load answers nothing, and how many events a load left out is asked afterwards. The
// file compiles only while those forms do.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "midi/live/AUMIDISequencer.h"
#include "platform/audiotoolbox/MusicSequence.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSink.h"
#include "support/SequencerHost.h"

using testing_support::sequencerFixture;

namespace {

static_assert(std::is_same_v<decltype(std::declval<AUMIDISequencer&>().loadMIDIFile(std::declval<const URL&>())), bool>);
static_assert(std::is_same_v<decltype(std::declval<AUMIDISequencer&>().loadSequence(MusicSequence{})), void>);

// A bool function that hands the load's answer on.
bool loadInto(AUMIDISequencer& sequencer, const URL& url) { return sequencer.loadMIDIFile(url); }

// A subclass that overrides both loads with the base's signatures and counts them.
class CountingSequencer : public AUMIDISequencer {
public:
    bool loadMIDIFile(const URL& url, bool force = true) override {
        ++fileLoads;
        return AUMIDISequencer::loadMIDIFile(url, force);
    }
    void loadSequence(MusicSequence musicSequence) override {
        ++sequenceLoads;
        AUMIDISequencer::loadSequence(musicSequence);
    }
    int fileLoads = 0;
    int sequenceLoads = 0;
};

struct QuietLines {
    QuietLines() : previous(setLineSink([](OutputStream, std::string_view) {})) {}
    ~QuietLines() {
        testing_support::drainMainQueue();
        setLineSink(std::move(previous));
    }
    LineSinkFunction previous;
};

}  // namespace

TEST(AUMIDISequencerInterface, LoadsAnswerAsCallersExpect) {
    const QuietLines quiet;
    CountingSequencer s;
    bool ok = s.loadMIDIFile(sequencerFixture("four_notes.mid"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.getSkippedEventCount(), 0u);
    EXPECT_TRUE(loadInto(s, sequencerFixture("ends_with_marker.mid")));
    ok = s.loadMIDIFile(sequencerFixture("no_such_file.mid"));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(loadInto(s, sequencerFixture("no_such_file.mid")));
    // Through the base class the subclass's overrides are called.
    AUMIDISequencer& base = s;
    EXPECT_TRUE(base.loadMIDIFile(sequencerFixture("four_notes.mid"), false));
    MusicSequence platform = nullptr;
    NewMusicSequence(&platform);
    MusicSequenceFileLoad(platform, sequencerFixture("ends_on_channel5.mid"), 0, kMusicSequenceLoadSMF_ChannelsToTracks);
    base.loadSequence(platform);
    DisposeMusicSequence(platform);
    EXPECT_EQ(s.getSkippedEventCount(), 0u);
    EXPECT_EQ(s.fileLoads, 5);
    EXPECT_EQ(s.sequenceLoads, 1);
    EXPECT_FALSE(s.getEventList().empty());
}
