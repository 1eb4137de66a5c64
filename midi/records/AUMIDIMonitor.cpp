/*
 * Implements the monitor's operations as lambdas run through onQueue(), which holds the mutex and
 * records the owning thread so a nested call is refused instead of deadlocking. addMonitoring
 * copies each incoming record into inputList and passes the copy to trackEvents, which keeps
 * runningNotes and the per-channel isSustained flags in step with note and sustain messages.
 * Readers return counts or copies of the lists taken under the same lock, so the shared records
 * stay valid after their removal from the monitor. The static status tests read only the header's
 * inline data bytes.
 */
#include "midi/records/AUMIDIMonitor.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/MIDIConstants.h"
#include "platform/foundation/LineSink.h"

namespace {

std::uint8_t status(const AUMIDIEvent& e) { return e.data[0]; }
std::uint8_t channelOf(const AUMIDIEvent& e) { return e.data[0] & 0x0F; }

}  // namespace

AUMIDIMonitor::AUMIDIMonitor() {
    // Reserving lets ordinary use grow both lists without reallocating, and resetOnQueue's clear()
    // keeps that storage.
    inputList.reserve(std::size_t(MAXEVENTS));
    runningNotes.reserve(128);
    // Subclasses call their own reset() at the end of their constructors.
    AUMIDIMonitor::reset();
}

AUMIDIMonitor::~AUMIDIMonitor() = default;

void AUMIDIMonitor::reportReentry() {
    writeLine(fmt::format("AUMIDIMonitor::onQueue() : ERROR: queue '{}' entered again from one of its own "
                          "operations; the call was not run.",
                          kQueueLabel),
              OutputStream::standardError);
}

void AUMIDIMonitor::resetOnQueue() {
    inputList.clear();  // clear() keeps the reserved storage
    runningNotes.clear();
    // Releases the pedal on all 16 channels.
    isSustained.fill(false);
}

void AUMIDIMonitor::reset() {
    // reset and clearMonitoring run the same job, but each stays virtual so a subclass can
    // override them separately.
    onQueue([this] { resetOnQueue(); });
}

void AUMIDIMonitor::clearMonitoring() {
    onQueue([this] { resetOnQueue(); });
}

void AUMIDIMonitor::addMonitoring(const AUMIDIEventEx& event) {
    bool overflow = false;
    // Captures by reference, so overflow is set inside the lock and read after it is released.
    onQueue([&] {
        const AUMIDIEvent h = event.event();
        // The copy gets its own block from array() with the header's type, length and time; next
        // is absent and cable 0. A length that differs from the data count only logs a warning.
        auto copy = std::make_shared<AUMIDIEventEx>(h.eventType, event.array(), std::uint32_t(h.length),
                                                    h.eventSampleTime);
        inputList.push_back(copy);
        trackEvents(copy);
        overflow = autoClear.load(std::memory_order_relaxed) && std::int64_t(inputList.size()) > MAXEVENTS;
    });
    // Runs after onQueue has returned, because inside the job it would be refused as a re-entry.
    // Example: with autoClear on, the 513th event makes the size exceed 512 and the whole list,
    // that event included, is emptied.
    if (overflow) clearMonitoring();
}

std::shared_ptr<AUMIDIEventEx> AUMIDIMonitor::popMonitoring() {
    std::shared_ptr<AUMIDIEventEx> first;
    onQueue([&] {
        if (inputList.empty()) return;
        first = inputList.front();
        // Erasing the front shifts every remaining pointer, so each pop costs time proportional to
        // the list length.
        inputList.erase(inputList.begin());
    });
    return first;
}

void AUMIDIMonitor::sort() {
    onQueue([this] {
        // stable_sort keeps arrival order among equal sample times.
        std::stable_sort(inputList.begin(), inputList.end(), [](const auto& a, const auto& b) {
            return a->pEvent()->eventSampleTime < b->pEvent()->eventSampleTime;
        });
    });
}

std::int64_t AUMIDIMonitor::getSize() {
    std::int64_t size = 0;
    onQueue([&] { size = std::int64_t(inputList.size()); });
    return size;
}

AUMIDIMonitor::EventList AUMIDIMonitor::getEvents() {
    EventList copy;
    onQueue([&] { copy = inputList; });
    return copy;
}

std::int64_t AUMIDIMonitor::getRunningNotesCount() {
    std::int64_t size = 0;
    onQueue([&] { size = std::int64_t(runningNotes.size()); });
    return size;
}

AUMIDIMonitor::EventList AUMIDIMonitor::getRunningNotes() {
    EventList copy;
    onQueue([&] { copy = runningNotes; });
    return copy;
}

bool AUMIDIMonitor::isSustainedChannel(int channel) {
    // Out-of-range channels return before the lock is taken and never index isSustained.
    if (channel < 0 || channel > 15) return false;
    bool held = false;
    onQueue([&] { held = isSustained[std::size_t(channel)]; });
    return held;
}

bool AUMIDIMonitor::isNote(const AUMIDIEvent& e) {
    return status(e) >= STATUS_NOTEOFF && status(e) < STATUS_PPRESSURE;
}

bool AUMIDIMonitor::isController(const AUMIDIEvent& e) {
    return status(e) >= STATUS_CONTROLLER && status(e) < STATUS_PROGRAM;
}

bool AUMIDIMonitor::isController(const AUMIDIEvent& e, std::uint8_t controller) {
    return isController(e) && e.data[1] == controller;
}

bool AUMIDIMonitor::isNoteOn(const AUMIDIEvent& e) {
    // A note-on with velocity 0 is not a note-on here; isNoteOff's second case counts it as a
    // note-off.
    return status(e) >= STATUS_NOTEON && status(e) < STATUS_PPRESSURE && e.data[2] > 0;
}

bool AUMIDIMonitor::isNoteOff(const AUMIDIEvent& e) {
    return (status(e) >= STATUS_NOTEOFF && status(e) < STATUS_NOTEON) ||
           (status(e) >= STATUS_NOTEON && status(e) < STATUS_PPRESSURE && e.data[2] == 0);
}

void AUMIDIMonitor::addNote(const std::shared_ptr<AUMIDIEventEx>& event) { runningNotes.push_back(event); }

// A note ends only the running note of the same number on the same channel.
void AUMIDIMonitor::removeNote(const AUMIDIEvent& event) {
    const std::uint8_t channel = channelOf(event);
    const std::uint8_t note = event.data[1];
    // Only the first match is erased, so two running copies of one note need two note-offs.
    auto it = std::find_if(runningNotes.begin(), runningNotes.end(), [&](const auto& r) {
        const AUMIDIEvent* h = r->pEvent();
        return channelOf(*h) == channel && h->data[1] == note;
    });
    if (it != runningNotes.end()) runningNotes.erase(it);
}

void AUMIDIMonitor::trackEvents(const std::shared_ptr<AUMIDIEventEx>& event) {
    if (!event) return;
    const AUMIDIEvent& e = *event->pEvent();
    // The low nibble of the status is 0 to 15, so it always indexes isSustained's 16 entries, even
    // for non-channel statuses.
    const std::uint8_t channel = channelOf(e);
    // The third data byte is the pedal value: any nonzero value, 1 included, holds it, and only 0
    // releases it.
    if (isController(e, CONTROLLER_SUSTAIN)) {
        if (e.data[2] != 0) {
            isSustained[channel] = true;
        } else {
            isSustained[channel] = false;
            // The pedal's release ends exactly the notes it held on this channel.
            std::erase_if(runningNotes, [&](const auto& r) { return channelOf(*r->pEvent()) == channel; });
        }
    } else if (!isSustained[channel]) {
        // Without the pedal, note-ons are added and note-offs remove the matching running note;
        // other messages change nothing.
        if (isNoteOn(e)) {
            addNote(event);
        } else if (isNoteOff(e)) {
            removeNote(e);
        }
    } else if (isNote(e)) {
        // While the pedal is held, every note message, note-offs included, is added, and nothing
        // is removed until the pedal's release clears the channel.
        addNote(event);
    }
}
