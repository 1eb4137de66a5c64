// Test listeners for sequence imports: one records every report (operation and node) in order,
// one only counts them (for loads too large to keep every node).
#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "midi/sequence/SequenceFoundDelegate.h"

namespace testing_support {

class RecordingSequenceDelegate : public SequenceFoundDelegate {
public:
    std::vector<std::pair<FoundOperation, std::shared_ptr<EventNode>>> reports;

#define QOV_RECORD_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>& event) override { reports.emplace_back(FoundOperation::name, event); }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_RECORD_FOUND)
#undef QOV_RECORD_FOUND
};

// Counts the reports and keeps no node, as the library's own delegates do (they read a node's
// fields and let it go).
class CountingSequenceDelegate final : public SequenceFoundDelegate {
public:
    std::size_t reports = 0;

#define QOV_COUNT_FOUND(name, Class) \
    void name(const std::shared_ptr<Class>&) override { ++reports; }
    QOV_SEQUENCE_FOUND_OPERATIONS(QOV_COUNT_FOUND)
#undef QOV_COUNT_FOUND
};

// Records every report and throws at the `throwAt`-th note, as a delegate that fails mid-load.
class ThrowingSequenceDelegate : public RecordingSequenceDelegate {
public:
    explicit ThrowingSequenceDelegate(int throwAt) : throwAt_(throwAt) {}
    void foundNoteEvent(const std::shared_ptr<MidiNoteEvent>& event) override {
        if (++notes_ == throwAt_) throw std::runtime_error("delegate stops the load");
        RecordingSequenceDelegate::foundNoteEvent(event);
    }

private:
    int throwAt_;
    int notes_ = 0;
};

}  // namespace testing_support
