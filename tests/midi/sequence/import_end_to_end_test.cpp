// A Standard MIDI File written by another tool (format 1, a track name in the first chunk,
// running status, a 2000-byte system-exclusive message) loaded, imported and converted: the
// listener reports and the render events must match what the fixture script computed from
// that tool's own reading of the file.
#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "midi/records/AUMIDIEventEx.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/model/SequenceNode.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSinkTesting.h"
#include "platform/foundation/URL.h"
#include "support/RecordingSequenceDelegate.h"

using Lines = std::vector<std::string>;

namespace {

std::string fixture(const char* name) {
    const char* dir = std::getenv("QOV_FIXTURES");
    return dir == nullptr ? std::string() : std::string(dir) + "/import/" + name;
}

Lines readLines(const std::string& path) {
    std::ifstream in(path);
    Lines lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string number(double x) { return fmt::format("{}", x); }

TEST(ImportEndToEnd, AFileFromAnotherWriterImportsAndConvertsAsThatWriterReadsIt) {
    if (fixture("").empty()) GTEST_SKIP() << "QOV_FIXTURES not set";
    testing_support::CapturedOutput out;
    auto delegate = std::make_shared<testing_support::RecordingSequenceDelegate>();
    auto s = MIDISequence::make();
    s->create(16);
    s->setLoadFlag(0);  // keep the file's tracks
    s->loadFromFile(URL::fileURL(fixture("import.mid")));
    s->setDelegate(delegate);
    s->musicSequenceToSequenceNode();

    const auto tree = s->getSequenceNode();
    auto where = [&](const std::shared_ptr<EventNode>& node) -> std::string {
        if (node->track.lock() == tree->getTempoTrack()) return "tempo";
        const auto tracks = tree->tracks();
        for (std::size_t i = 0; i < tracks.size(); ++i)
            if (node->track.lock() == tracks[i]) return std::to_string(i);
        return "none";
    };
    Lines reports;
    for (const auto& [op, node] : delegate->reports)
        reports.push_back(fmt::format("{} {} {}", foundOperationName(op), number(node->position), where(node)));
    EXPECT_EQ(reports, readLines(fixture("import_reports.txt")));

    EXPECT_EQ(s->getSequenceLength(), 2.7083333333333335);  // the last event's start
    EXPECT_EQ(s->getChannelAssignment(0), 0);
    EXPECT_EQ(s->getChannelAssignment(1), 9);
    EXPECT_EQ(s->getPatchForChannel(0), 5);

    const auto events = s->nodesToAUMIDIEvent(48000.0, 2);
    Lines got;
    for (const auto& e : events) {
        const AUMIDIEvent h = e->event();
        std::string bytes;
        for (auto b : e->array()) bytes += fmt::format("{}{:02X}", bytes.empty() ? "" : " ", b);
        got.push_back(fmt::format("{} #{} t{} c{} [{}] b{} d{} m{}", h.eventSampleTime, e->id, unsigned(h.eventType),
                                  h.cable, bytes, number(e->beats), number(e->duration), e->meta));
    }
    EXPECT_EQ(got, readLines(fixture("import_events.txt")));
    testing_support::drainMainQueue();
}

}  // namespace
