// Test host for the MIDI sequence writers, tempo operations and export: a delegate that
// records every report it receives (name and node), a fixture that captures the log and
// drains the main queue, and short readers of tree tracks and platform tracks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "midi/sequence/MIDISequence.h"
#include "midi/sequence/MIDISequence16.h"
#include "midi/sequence/SequenceFoundDelegate.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/TrackNode.h"
#include "platform/audiotoolbox/MusicSequenceTesting.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "support/MusicSequenceHelpers.h"

namespace writer_host {

using Lines = std::vector<std::string>;

// Remembers each report as (operation name, node).
class RecordingDelegate : public SequenceFoundDelegate {
public:
    std::vector<std::pair<std::string, std::shared_ptr<EventNode>>> reports;
    Lines names() const {
        Lines out;
        for (const auto& r : reports) out.push_back(r.first);
        return out;
    }
#define QOV_RECORD_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>& event) override { reports.emplace_back(#name, event); }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_RECORD_FOUND)
#undef QOV_RECORD_FOUND
};

// The three lines of a status report for a status the report has no sentence for.
inline Lines report(OSStatus s) {
    return {"Fehler: " + std::to_string(s),
            "The operation couldn\xE2\x80\x99t be completed. (NSOSStatusErrorDomain error " + std::to_string(s) + ".)",
            "Etwas ist fehlgeschlagen."};
}

inline Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SequenceTest : public ::testing::Test {
protected:
    void TearDown() override {
        music_sequence_testing::resetFailures();
        testing_support::drainMainQueue();
    }
    // The lines logged since the last call (after every queued job has run).
    Lines logged() {
        testing_support::drainMainQueue();
        Lines l = out_.lines();
        out_.clear();
        return l;
    }
    // A sixteen-track sequence with a recording delegate, log cleared.
    std::shared_ptr<MIDISequence16> sixteen() {
        auto s = MIDISequence::make<MIDISequence16>();
        s->setDelegate(delegate_);
        logged();
        return s;
    }
    // The platform events of track `index`, described.
    static Lines platform(MIDISequence& s, std::int64_t index) { return seq_test::events(s.getTrack(index)); }
    static Lines tempoTrack(MIDISequence& s) {
        MusicTrack t = nullptr;
        MusicSequenceGetTempoTrack(s.getMusicSequence(), &t);
        return seq_test::events(t);
    }
    // The event nodes of tree track `index`.
    static PatternNode::EventList tree(MIDISequence& s, std::uint16_t index) {
        return s.getSequenceNode()->getTrack(index)->eventChildren();
    }

    testing_support::CapturedOutput out_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

}  // namespace writer_host
