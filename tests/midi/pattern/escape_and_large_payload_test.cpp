// Events at the edges of the file format, taken through every save a user has: an F7 escape
// holding raw bytes, and a 17 MB meta payload through the one-track pattern and the live
// sequencer's save. The raw bytes of the saved file are the judge.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "midi/live/AUMIDISequencer.h"
#include "midi/live/MIDISequencer.h"
#include "midi/pattern/MIDIPattern.h"
#include "midi/pattern/MIDIPatternSequence.h"
#include "midi/sequence/MIDISequence.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "support/MusicSequenceHelpers.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void appendVlq(Bytes& out, std::uint32_t v) {
    std::uint8_t buf[5];
    int n = 0;
    buf[n++] = v & 0x7F;
    while (v >>= 7) buf[n++] = static_cast<std::uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(buf[--n]);
}

Bytes smf(const std::vector<Bytes>& chunks) {
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, static_cast<std::uint8_t>(chunks.size()), 0x01, 0xE0};
    for (const auto& c : chunks) {
        f.insert(f.end(), {'M', 'T', 'r', 'k'});
        const auto n = static_cast<std::uint32_t>(c.size());
        f.insert(f.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
        f.insert(f.end(), c.begin(), c.end());
    }
    return f;
}

std::size_t find(const Bytes& hay, const Bytes& needle) {
    const auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<std::size_t>(it - hay.begin());
}

const Bytes kConductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00};

std::shared_ptr<MIDISequence> loadWith(const std::string& saver, const std::string& input) {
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
    return s;
}

// An F7 escape of raw bytes (a split SysEx's continuation) is raw data as it stands: every
// tree save writes it back as an F7 escape with the same bytes.
TEST(FileEdgeEvents, AnF7EscapeOfRawBytesSurvivesEveryTreeSave) {
    testing_support::TempFolder dir;
    const Bytes escape = {0xF7, 0x05, 0x43, 0x12, 0x00, 0x43, 0xF7};
    Bytes track = {0x00, 0x90, 60, 100};
    track.push_back(0x10);
    track.insert(track.end(), escape.begin(), escape.end());
    track.insert(track.end(), {0x83, 0x50, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    const std::string input = dir.path() + "/escape.mid";
    seq_test::writeFileBytes(input, smf({kConductor, track}));
    for (const std::string saver : {"sequence", "pattern", "pattern sequence"}) {
        SCOPED_TRACE(saver);
        auto s = loadWith(saver, input);
        ASSERT_EQ(s->getLoadStatus(), noErr);
        const std::string output = dir.path() + "/saved-" + saver + ".mid";
        s->saveToFile(URL::fileURL(output));
        RunLoop::main().runUntilIdle();
        ASSERT_EQ(s->getSaveStatus(), noErr);
        const Bytes saved = seq_test::readFileBytes(output);
        EXPECT_NE(find(saved, escape), std::string::npos) << saved.size() << " bytes saved";
    }
}

// A 17 MB meta payload is within what the reader takes; the one-track pattern's save keeps it.
TEST(FileEdgeEvents, ALargeMetaPayloadSurvivesThePatternSave) {
    testing_support::TempFolder dir;
    Bytes event = {0xFF, 0x7F};
    const std::uint32_t size = 17'000'000;
    appendVlq(event, size);
    const std::size_t at = event.size();
    event.resize(at + size);
    for (std::uint32_t i = 0; i < size; ++i) event[at + i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0x7F);
    Bytes track = {0x00};
    track.insert(track.end(), event.begin(), event.end());
    track.insert(track.end(), {0x00, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00});
    const std::string input = dir.path() + "/big.mid";
    seq_test::writeFileBytes(input, smf({kConductor, track}));

    auto pattern = MIDISequence::make<MIDIPattern>();
    pattern->loadFromFile(URL::fileURL(input));
    ASSERT_EQ(pattern->getLoadStatus(), noErr);
    const std::string output = dir.path() + "/pattern.mid";
    pattern->saveToFile(URL::fileURL(output));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(pattern->getSaveStatus(), noErr);
    const Bytes saved = seq_test::readFileBytes(output);
    EXPECT_NE(find(saved, event), std::string::npos) << saved.size() << " bytes saved";

    // The live sequencer plays what it can and saves the loaded song whole.
    AUMIDISequencer sequencer;
    EXPECT_TRUE(sequencer.loadMIDIFile(URL::fileURL(input)));
    const std::string live = dir.path() + "/live.mid";
    sequencer.saveMIDIFile(URL::fileURL(live));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(sequencer.getSequence()->getSaveStatus(), noErr);
    const Bytes liveSaved = seq_test::readFileBytes(live);
    EXPECT_NE(find(liveSaved, event), std::string::npos) << liveSaved.size() << " bytes saved";
}

}  // namespace
