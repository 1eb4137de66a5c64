#include "midi/live/AUMIDIRecorder.h"

#include <algorithm>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/model/SampleTimeMath.h"
#include "platform/foundation/URL.h"

AUMIDIRecorder::AUMIDIRecorder() : recorder_(MIDISequence::make<MIDIRecorder>()) {
    autoClear = false;
    AUMIDIRecorder::reset();
    recorder_->setTempo(120.0);
}

void AUMIDIRecorder::reset() {
    AUMIDIMonitor::reset();
    soundingKeyZero_.fill(0);
    startTime_ = 0;
    eventPosition_ = 0;
    isStarted_ = false;
    stopPosition_.reset();
}

void AUMIDIRecorder::start(AUEventSampleTime time) {
    clearMonitoring();
    soundingKeyZero_.fill(0);
    startTime_ = time;
    isStarted_ = true;
    stopPosition_.reset();
}

void AUMIDIRecorder::stop() {
    // A stop of a stopped recorder keeps the take's stop: its held notes end there.
    if (isStarted_) stopPosition_.reset();
    isStarted_ = false;
    startTime_ = 0;
    eventPosition_ = 0;
}

void AUMIDIRecorder::stop(AUEventSampleTime time) {
    const bool recording = isStarted_;
    const std::int64_t at = sample_time::subSaturated(time, startTime_);
    stop();
    if (recording) stopPosition_ = at;
}

bool AUMIDIRecorder::filterGhostNotes(const AUMIDIEventEx& event) {
    const AUMIDIEvent h = event.event();
    const std::uint8_t kind = h.data[0] & 0xF0;
    if ((kind != STATUS_NOTEON && kind != STATUS_NOTEOFF) || event.length() < 2 || h.data[1] != 0) return false;
    // Key 0 is a note like any other (C-1, where sample libraries put keyswitches): a note-on
    // that sounds is recorded, and so is the note-off that ends it. A key-0 end that ends
    // nothing recorded is the ghost some hosts send, dropped as before.
    auto& sounding = soundingKeyZero_[h.data[0] & 0x0F];
    if (kind == STATUS_NOTEON && event.length() >= 3 && h.data[2] != 0) {
        ++sounding;
        return false;
    }
    if (sounding == 0) return true;
    --sounding;
    return false;
}

void AUMIDIRecorder::record(const AUMIDIEventEx& event) {
    if (!isStarted_ || filterGhostNotes(event)) return;
    const AUMIDIEvent h = event.event();
    auto copy = std::make_shared<AUMIDIEventEx>(h.eventType, event.array(), std::uint32_t(h.length), h.eventSampleTime);
    // The meta type travels with the record, so a saved meta event keeps its kind.
    copy->meta = event.meta;
    // So does the mark of a record cut short: the save leaves it out by name.
    copy->cutBytes = event.cutBytes;
    eventPosition_ = sample_time::subSaturated(h.eventSampleTime, startTime_);
    AUMIDIEvent header = copy->event();
    header.eventSampleTime = eventPosition_;
    copy->setEvent(header);
    debugprint(fmt::format(
        "AUMIDIRecorder::record() : Recorded MIDI event: AUMIDIEvent(next: nil, eventSampleTime: {}, eventType: {}, "
        "reserved: {}, length: {}, cable: {}, data: ({}, {}, {}))",
        header.eventSampleTime, static_cast<unsigned>(header.eventType), header.reserved, header.length, header.cable,
        header.data[0], header.data[1], header.data[2]));
    // Appended as it is (not re-copied by the monitor), with its running-note bookkeeping.
    onQueue([&] {
        inputList.push_back(copy);
        trackEvents(copy);
    });
}

std::int64_t AUMIDIRecorder::getCount() {
    std::int64_t count = 0;
    onQueue([&] { count = static_cast<std::int64_t>(inputList.size()); });
    return count;
}

void AUMIDIRecorder::save(const URL& url) {
    EventList events;
    onQueue([&] {
        // A stable sort: a note-off and a note-on of one key at one time keep their order.
        std::stable_sort(inputList.begin(), inputList.end(), [](const auto& a, const auto& b) {
            return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
        });
        events = inputList;
    });
    if (events.empty()) {
        debugprint("AUMIDIRecorder::save() : ERROR: The recorder list is empty.");
        return;
    }
    recorder_ = MIDISequence::make<MIDIRecorder>();
    recorder_->setTempo(120.0);
    recorder_->start();
    recorder_->addAUMIDIEvents(events);
    // Notes still held end at the stop: where stop(time) put it, else at the last event heard.
    if (stopPosition_) {
        recorder_->stopAtSamplePosition(*stopPosition_);
    } else {
        recorder_->stop();
    }
    recorder_->saveToFile(url);
}
