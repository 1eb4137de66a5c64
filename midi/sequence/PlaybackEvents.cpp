// The conversion of the sequence tree into render events for playback, at a fixed 120 beats
// per minute: one beat lasts samplerate / 2 samples. Sample times from the tree's numbers are
// range-checked: NaN becomes 0, values past the 64-bit range saturate.
#include <algorithm>
#include <cstring>
#include <memory>
#include <typeinfo>
#include <span>
#include <string>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/model/ChannelEvents.h"
#include "midi/sequence/MIDISequence.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SampleTimeMath.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/UserEvent.h"

namespace {

using EventList = std::vector<std::shared_ptr<AUMIDIEventEx>>;

using sample_time::addSaturated;
// Float products convert to double exactly, so they truncate as they are.
using sample_time::truncToI64;

// A status byte never turns into another kind: only the channel's low four bits are added.
std::uint8_t channelStatus(std::uint8_t statusMask, std::uint8_t channel) {
    return static_cast<std::uint8_t>(statusMask | (channel & 0x0F));
}

// The line for a channel-voice node whose channel is above 15 (its events use the low four
// bits of it); nothing for channels 0 to 15.
void warnChannel(std::uint8_t channel) {
    if (channel <= 15) return;
    safeprint(fmt::format("warning: channel {} is above 15; the events use channel {}.", channel, channel & 0x0F));
}

// A pitch-bend node whose bend value was taken away after it was made: nothing to play.
constexpr std::string_view kNoBend = "error: pitch bend event without a bend value.";

// The payload bytes that both `length` and `data` vouch for.
std::span<const std::uint8_t> payloadOf(const UserEvent& node) {
    return {node.data.data(), std::min<std::size_t>(node.length, node.data.size())};
}

// The events of one conversion, built in place in one block: the list hands out shared
// pointers that share the block's ownership, so a conversion costs one allocation for its
// events rather than one per event (short records keep their bytes inline). Holds at most the
// capacity it was made with.
class EventBlock {
public:
    explicit EventBlock(std::size_t capacity) : events_(allocator().allocate(capacity)), capacity_(capacity) {}
    ~EventBlock() {
        std::destroy_n(events_, size_);
        allocator().deallocate(events_, capacity_);
    }
    EventBlock(const EventBlock&) = delete;
    EventBlock& operator=(const EventBlock&) = delete;

    bool full() const { return size_ == capacity_; }
    std::size_t size() const { return size_; }
    AUMIDIEventEx& operator[](std::size_t index) { return events_[index]; }
    // Constructs the next event; the block must not be full.
    template <class... Args>
    AUMIDIEventEx& emplace(Args&&... args) {
        AUMIDIEventEx* event = std::construct_at(events_ + size_, std::forward<Args>(args)...);
        ++size_;
        return *event;
    }

private:
    static std::allocator<AUMIDIEventEx> allocator() { return {}; }

    AUMIDIEventEx* events_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// The render events of a conversion in the order they are made, with their sample times kept
// beside them so the sort never reaches into the events' memory. Events made elsewhere (the
// tempo events) or past the block's capacity are held on their own.
class EventCollector {
public:
    EventCollector(EventList first, std::size_t capacity)
        : block_(std::make_shared<EventBlock>(capacity)), own_(std::move(first)) {
        keys_.reserve(own_.size() + capacity);
        for (std::size_t i = 0; i < own_.size(); ++i) keys_.push_back({own_[i]->pEvent()->eventSampleTime, ownSlot(i)});
    }

    // A new event at sample time 0.
    template <class... Args>
    AUMIDIEventEx& make(Args&&... args) {
        if (block_->full()) {
            own_.push_back(std::make_shared<AUMIDIEventEx>(std::forward<Args>(args)...));
            keys_.push_back({0, ownSlot(own_.size() - 1)});
            return *own_.back();
        }
        keys_.push_back({0, static_cast<std::int64_t>(block_->size())});
        return block_->emplace(std::forward<Args>(args)...);
    }
    // Sets the sample time of the event made last.
    void setLastTime(AUMIDIEventEx& event, AUEventSampleTime time) {
        event.pEvent()->eventSampleTime = time;
        keys_.back().time = time;
    }
    std::size_t size() const { return keys_.size(); }

    // The events in stable order by sample time, each with its index in that order as id.
    EventList sorted() {
        // Ties keep the order of making. Each track's events come nearly in order, which the
        // merging sort handles well.
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        EventList result;
        result.reserve(keys_.size());
        for (const auto& key : keys_) {
            if (key.slot >= 0) {
                result.emplace_back(block_, &(*block_)[static_cast<std::size_t>(key.slot)]);
            } else {
                result.push_back(std::move(own_[static_cast<std::size_t>(-1 - key.slot)]));
            }
            result.back()->id = static_cast<std::int64_t>(result.size() - 1);
        }
        keys_.clear();
        own_.clear();
        return result;
    }

private:
    // Where an event lives: its index in the block, or -1 - its index in own_.
    static std::int64_t ownSlot(std::size_t index) { return -1 - static_cast<std::int64_t>(index); }

    struct Key {
        AUEventSampleTime time;
        std::int64_t slot;
    };
    std::shared_ptr<EventBlock> block_;
    EventList own_;
    std::vector<Key> keys_;
};

std::string recordText(const AUMIDIEvent& r) {
    return fmt::format("AUMIDIEvent(time: {}, type: {}, length: {}, cable: {}, data: {:02X} {:02X} {:02X})",
                       r.eventSampleTime, static_cast<unsigned>(r.eventType), r.length, r.cable, r.data[0],
                       r.data[1], r.data[2]);
}

}  // namespace

std::vector<std::shared_ptr<AUMIDIEventEx>> MIDISequence::nodesToAUMIDIEvent(double samplerate, std::uint8_t cable) {
    const auto tree = getSequenceNodeField();
    if (!tree) return {};
    const double beatLength = samplerate / 2.0;
    // The tempo events are the sequence's own render tempo events, taken as they come.
    EventList tempo;
    if (MusicTrack tempoTrack = getTempoTrack()) tempo = getTempoEvents(tempoTrack, samplerate);
    const auto tracks = tree->tracks();
    std::size_t bound = 0;
    for (const auto& track : tracks) bound += track ? 2 * static_cast<std::size_t>(track->getEventCount()) : 0;
    EventCollector result(std::move(tempo), bound);
    std::size_t invalid = 0;
    // Meta events are assembled here: status, type, a zero, then the payload.
    std::vector<std::uint8_t> metaBytes;

    // Ids are the events' places in the sorted list: sorted() gives them.
    auto finish = [&](AUMIDIEventEx& event, AUEventSampleTime time, double beats) {
        event.beats = beats;
        event.pEvent()->cable = cable;
        if (event.data()[0] == 0) ++invalid;
        result.setLastTime(event, time);
    };
    auto midi = [&](AUEventSampleTime time, double beats, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                    std::uint32_t length) -> AUMIDIEventEx& {
        const std::uint8_t bytes[3] = {b0, b1, b2};
        auto& event = result.make(AURenderEventType::MIDI, bytes, length, AUEventSampleTime{0});
        finish(event, time, beats);
        return event;
    };

    for (const auto& track : tracks) {
        if (!track) continue;
        for (const auto& node : track->eventList()) {
            if (!node) continue;
            const AUEventSampleTime time = truncToI64(node->position * beatLength);
            const EventNode* n = node.get();
            auto noteOnOff = [&](const MidiNoteEvent& note) {
                warnChannel(note.channel);
                midi(time, note.position, channelStatus(STATUS_NOTEON, note.channel), note.number, note.velocity, 3)
                    .duration = static_cast<double>(note.duration);
                const AUEventSampleTime length = truncToI64(note.duration * static_cast<float>(beatLength));
                midi(addSaturated(time, length), note.position + static_cast<double>(note.duration),
                     channelStatus(STATUS_NOTEOFF, note.channel), note.number, 0x00, 3);
            };
            auto controllerChange = [&](const MidiControllerEvent& controller) {
                warnChannel(controller.channel);
                midi(time, controller.position, channelStatus(STATUS_CONTROLLER, controller.channel), controller.number,
                     controller.value, 3);
            };
            // Notes and controllers, nearly all of a file, are matched by their exact class
            // before the casts (no class derives from either, so the result is the same).
            const std::type_info& kind = typeid(*n);
            if (kind == typeid(MidiNoteEvent)) {
                noteOnOff(static_cast<const MidiNoteEvent&>(*n));
            } else if (kind == typeid(MidiControllerEvent)) {
                controllerChange(static_cast<const MidiControllerEvent&>(*n));
            } else if (const auto* note = dynamic_cast<const MidiNoteEvent*>(n)) {
                noteOnOff(*note);
            } else if (const auto* program = dynamic_cast<const MidiProgramChangeEvent*>(n)) {
                warnChannel(program->channel);
                midi(time, n->position, channelStatus(STATUS_PROGRAM, program->channel), program->value, 0, 2);
            } else if (const auto* controller = dynamic_cast<const MidiControllerEvent*>(n)) {
                controllerChange(*controller);
            } else if (const auto* bend = dynamic_cast<const MidiPitchBendEvent*>(n)) {
                if (bend->bend == nullptr) {
                    safeprint(kNoBend);
                    continue;
                }
                warnChannel(bend->channel);
                midi(time, n->position, channelStatus(STATUS_PITCHBEND, bend->channel), bend->bend->msb, bend->bend->lsb, 3);
            } else if (const auto* pressure = dynamic_cast<const MidiChannelPressureEvent*>(n)) {
                warnChannel(pressure->channel);
                midi(time, n->position, channelStatus(STATUS_CPRESSURE, pressure->channel), pressure->value, 0, 2);
            } else if (const auto* poly = dynamic_cast<const MidiPolyPressureEvent*>(n)) {
                warnChannel(poly->channel);
                midi(time, n->position, channelStatus(STATUS_PPRESSURE, poly->channel), poly->number, poly->value, 3);
            } else if (const auto* meta = dynamic_cast<const MetaEvent*>(n)) {
                if (meta->data.empty()) {
                    safeprint("error: data count of meta is zero.");
                    continue;
                }
                if (meta->length == 0) {
                    safeprint("error: meta length is smaller than 1.");
                    continue;
                }
                const auto payload = payloadOf(*meta);
                if (payload.size() > 0xFFFF - 3) {
                    safeprint(fmt::format("error: meta data of {} bytes do not fit one event.", payload.size()));
                    continue;
                }
                metaBytes.assign({STATUS_RESERVED4, meta->type, 0x00});
                metaBytes.insert(metaBytes.end(), payload.begin(), payload.end());
                auto& event = result.make(AURenderEventType::MIDISysEx, metaBytes.data(),
                                          static_cast<std::uint32_t>(metaBytes.size()), AUEventSampleTime{0});
                event.meta = meta->type;
                finish(event, time, n->position);
            } else if (const auto* user = dynamic_cast<const UserEvent*>(n)) {
                const bool sysex = dynamic_cast<const SystemExclusiveEvent*>(n) != nullptr;
                safeprint(fmt::format("{}{} : ", sysex ? " S Y S E X : length = " : " U S E R E V E N T : length = ",
                                      user->length));
                user->dumpout();
                // The first byte is tested first, then the length; an empty payload has no first
                // byte and counts as too short.
                if (!user->data.empty() && user->data.front() == 0) {
                    safeprint("error: data of user event is 0.");
                    continue;
                }
                if (user->data.empty() || user->length == 0) {
                    safeprint("error: user event length is smaller than 1.");
                    continue;
                }
                const auto payload = payloadOf(*user);
                if (payload.size() > 0xFFFF) {
                    safeprint(fmt::format("error: user data of {} bytes do not fit one event.", payload.size()));
                    continue;
                }
                finish(result.make(AURenderEventType::MIDISysEx, payload.data(), static_cast<std::uint32_t>(payload.size()),
                                   AUEventSampleTime{0}),
                       time, n->position);
            } else {
                midi(time, 0.0, 0x00, 0x00, 0x00, 3);
            }
        }
    }

    // One line per event without a status byte (all lines read alike, so they need not wait
    // for the sort).
    for (std::size_t i = 0; i < invalid; ++i) safeprint("INVALID EVENT (status): QOV_Dudurod_Extension.AUMIDIEventEx");
    return result.sorted();
}

std::vector<AUMIDIEvent> MIDISequence::nodesToAUMIDIEventRecords(double samplerate) {
    const auto tree = getSequenceNodeField();
    if (!tree) return {};
    const double beatLength = samplerate / 2.0;
    std::vector<AUMIDIEvent> result;

    auto append = [&](AURenderEventType type, AUEventSampleTime time, std::uint16_t length, std::uint8_t b0,
                      std::uint8_t b1, std::uint8_t b2) {
        AUMIDIEvent record{};
        record.next = nullptr;
        record.eventSampleTime = time;
        record.eventType = type;
        record.reserved = 0;
        record.length = length;
        record.cable = 0;
        record.data[0] = b0;
        record.data[1] = b1;
        record.data[2] = b2;
        result.push_back(record);
    };
    constexpr auto midi = AURenderEventType::MIDI;

    for (const auto& track : tree->tracks()) {
        if (!track) continue;
        const auto events = track->events();
        for (const auto& node : events) {
            if (!node) continue;
            const AUEventSampleTime time = truncToI64(node->position * beatLength);
            const EventNode* n = node.get();
            if (const auto* note = dynamic_cast<const MidiNoteEvent*>(n)) {
                warnChannel(note->channel);
                append(midi, time, 3, channelStatus(STATUS_NOTEON, note->channel), note->number, note->velocity);
                const AUEventSampleTime length = truncToI64(note->duration * static_cast<float>(beatLength));
                append(midi, addSaturated(time, length), 3, channelStatus(STATUS_NOTEOFF, note->channel), note->number,
                       0x00);
            } else if (const auto* program = dynamic_cast<const MidiProgramChangeEvent*>(n)) {
                warnChannel(program->channel);
                append(midi, time, 2, channelStatus(STATUS_PROGRAM, program->channel), program->value, 0x00);
            } else if (const auto* controller = dynamic_cast<const MidiControllerEvent*>(n)) {
                warnChannel(controller->channel);
                append(midi, time, 3, channelStatus(STATUS_CONTROLLER, controller->channel), controller->number,
                       controller->value);
            } else if (const auto* bend = dynamic_cast<const MidiPitchBendEvent*>(n)) {
                if (bend->bend == nullptr) {
                    safeprint(kNoBend);
                    continue;
                }
                warnChannel(bend->channel);
                append(midi, time, 3, channelStatus(STATUS_PITCHBEND, bend->channel), bend->bend->msb, bend->bend->lsb);
            } else if (const auto* pressure = dynamic_cast<const MidiChannelPressureEvent*>(n)) {
                warnChannel(pressure->channel);
                append(midi, time, 2, channelStatus(STATUS_CPRESSURE, pressure->channel), pressure->value, 0x00);
            } else if (const auto* poly = dynamic_cast<const MidiPolyPressureEvent*>(n)) {
                warnChannel(poly->channel);
                append(midi, time, 3, channelStatus(STATUS_PPRESSURE, poly->channel), poly->number, poly->value);
            } else if (const auto* meta = dynamic_cast<const MetaEvent*>(n)) {
                if (meta->data.empty() || meta->data.front() == 0 || meta->length == 0) continue;
                append(midi, time, 3, STATUS_RESERVED4, meta->type, 0x00);
            } else if (const auto* user = dynamic_cast<const UserEvent*>(n)) {
                if (user->data.empty() || user->data.front() == 0 || user->length == 0) continue;
                append(AURenderEventType::MIDISysEx, time, 3, STATUS_SYSEX, 0x00, 0x00);
            } else {
                safeprint("stop");
            }
        }
    }

    std::stable_sort(result.begin(), result.end(),
                     [](const AUMIDIEvent& a, const AUMIDIEvent& b) { return a.eventSampleTime < b.eventSampleTime; });
    for (const auto& record : result) {
        if (record.data[0] == 0) safeprint("INVALID EVENT (status): " + recordText(record));
        if (record.eventType != AURenderEventType::MIDI) safeprint("INVALID EVENT (type): " + recordText(record));
    }
    return result;
}
