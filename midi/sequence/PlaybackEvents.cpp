// The conversion of the sequence tree into render events for playback, at a fixed 120 beats
// per minute: one beat lasts samplerate / 2 samples. Sample times from the tree's numbers are
// range-checked: NaN becomes 0, values past the 64-bit range saturate.
#include <algorithm>
#include <array>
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
#include "midi/sequence/PlaybackConversion.h"
#include "midi/model/MetaEvent.h"
#include "midi/model/SampleTimeMath.h"
#include "midi/model/SequenceNode.h"
#include "midi/model/SystemExclusiveEvent.h"
#include "midi/model/UserEvent.h"

namespace {

using EventList = std::vector<std::shared_ptr<AUMIDIEventEx>>;

using playback_conversion::channelStatus;
using playback_conversion::kNoBend;
using playback_conversion::noteOffTime;
using playback_conversion::timeOf;

// The line for a channel-voice node whose channel is above 15.
void warnChannel(std::uint8_t channel) {
    struct Printer {
        void print(std::string_view text) { safeprint(text); }
    } printer;
    playback_conversion::warnChannel(printer, channel);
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
        for (std::size_t i = 0; i < own_.size(); ++i)
            keys_.push_back({own_[i]->pEvent()->eventSampleTime, 0, 0, ownSlot(i)});
    }

    // A new event at sample time 0.
    template <class... Args>
    AUMIDIEventEx& make(Args&&... args) {
        if (block_->full()) {
            own_.push_back(std::make_shared<AUMIDIEventEx>(std::forward<Args>(args)...));
            keys_.push_back({0, 0, 0, ownSlot(own_.size() - 1)});
            return *own_.back();
        }
        keys_.push_back({0, 0, 0, static_cast<std::int64_t>(block_->size())});
        return block_->emplace(std::forward<Args>(args)...);
    }
    // Sets the sample time and the place in the file's order (0: none) of the event made last;
    // a note-off's `startPlace` is its note's place, with kBeganEarlier when that began earlier.
    void setLastTime(AUMIDIEventEx& event, AUEventSampleTime time, std::uint32_t place, std::uint32_t startPlace = 0) {
        event.pEvent()->eventSampleTime = time;
        keys_.back().time = time;
        keys_.back().place = place;
        keys_.back().start = startPlace;
    }
    std::size_t size() const { return keys_.size(); }

    // The events in stable order by sample time, those of one time as a save writes a tick
    // (playback_conversion::keyTick), each with its index in that order as id.
    EventList sorted() {
        // Ties keep the order of making. Each track's events come nearly in order, which the
        // merging sort handles well.
        std::stable_sort(keys_.begin(), keys_.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        orderTimes();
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
        std::uint32_t place;
        std::uint32_t start;  // a note-off's: its note's place (kBeganEarlier: it began earlier)
        std::int64_t slot;
    };
    const AUMIDIEventEx& eventAt(const Key& key) const {
        return key.slot >= 0 ? (*block_)[static_cast<std::size_t>(key.slot)]
                             : *own_[static_cast<std::size_t>(-1 - key.slot)];
    }
    // Each time's events, in the order of making, ordered by their keys
    // (playback_conversion::keyTick), then each note struck where an earlier note of its key
    // ends put after that note's off (playback_conversion::strikeAfterEnds).
    void orderTimes() {
        std::vector<std::pair<playback_conversion::TickEvent, Key>> keyed;
        std::vector<playback_conversion::TickEvent> tick;
        std::vector<std::uint32_t> order;
        playback_conversion::StrikeScratch scratch;
        for (std::size_t i = 0; i < keys_.size();) {
            std::size_t j = i + 1;
            while (j < keys_.size() && keys_[j].time == keys_[i].time) ++j;
            // A time whose places are in order and where no note-on comes before the end of an
            // earlier note of its key keeps its order (keyTick and strikeAfterEnds would move
            // nothing).
            if (j - i > 1 && !settled(i, j)) {
                tick.clear();
                for (std::size_t k = i; k < j; ++k) {
                    const AUMIDIEventEx& e = eventAt(keys_[k]);
                    playback_conversion::TickEvent t;
                    t.place = keys_[k].place;
                    t.startPlace = keys_[k].start & ~playback_conversion::kBeganEarlier;
                    t.earlier = (keys_[k].start & playback_conversion::kBeganEarlier) != 0;
                    if (e.event().eventType == AURenderEventType::MIDI) {
                        t.note = playback_conversion::noteOf(e.data(), static_cast<std::uint16_t>(e.length()), t.off);
                    }
                    tick.push_back(t);
                }
                const bool unordered = playback_conversion::keyTick(tick);
                keyed.clear();
                for (std::size_t k = i; k < j; ++k) keyed.emplace_back(tick[k - i], keys_[k]);
                if (unordered) {
                    std::stable_sort(keyed.begin(), keyed.end(),
                                     [](const auto& a, const auto& b) { return a.first.key < b.first.key; });
                    for (std::size_t k = i; k < j; ++k) tick[k - i] = keyed[k - i].first;
                }
                if (playback_conversion::strikeAfterEnds(tick, order, scratch)) {
                    for (std::size_t k = i; k < j; ++k) keys_[k] = keyed[order[k - i]].second;
                } else if (unordered) {
                    for (std::size_t k = i; k < j; ++k) keys_[k] = keyed[k - i].second;
                }
            }
            i = j;
        }
    }
    // Whether the events [i, j) of one time keep their order: their places ascend (an event
    // without one takes the one before it), and no note-on comes before the note-off of an
    // earlier note of its key (read from the end, marking the keys of such note-offs).
    bool settled(std::size_t i, std::size_t j) {
        bool ending = false;
        for (std::size_t k = i, key = 0; k < j; ++k) {
            const std::size_t place = keys_[k].place != 0 ? keys_[k].place : key;
            if (place < key) return false;
            key = place;
            ending = ending || (keys_[k].start & playback_conversion::kBeganEarlier) != 0;
        }
        if (!ending) return true;
        if (++mark_ == 0) {
            ending_.fill(0);
            mark_ = 1;
        }
        for (std::size_t k = j; k-- > i;) {
            const AUMIDIEventEx& e = eventAt(keys_[k]);
            if (e.event().eventType != AURenderEventType::MIDI) continue;
            bool off = false;
            const std::int32_t note = playback_conversion::noteOf(e.data(), static_cast<std::uint16_t>(e.length()), off);
            if (note < 0) continue;
            std::uint32_t& mark = ending_[static_cast<std::size_t>(note)];
            if (!off) {
                if (mark == mark_) return false;
            } else if ((keys_[k].start & playback_conversion::kBeganEarlier) != 0) {
                mark = mark_;
            }
        }
        return true;
    }
    std::array<std::uint32_t, 16 * 128> ending_{};  // by channel and key
    std::uint32_t mark_ = 0;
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
    const double resolution = fileResolution();
    // The tempo events are the sequence's own render tempo events, taken as they come.
    EventList tempo;
    if (MusicTrack tempoTrack = getTempoTrack()) tempo = getTempoEvents(tempoTrack, samplerate);
    const auto tracks = tree->tracks();
    std::size_t bound = 0;
    for (const auto& track : tracks) bound += track ? 2 * static_cast<std::size_t>(track->getEventCount()) : 0;
    EventCollector result(std::move(tempo), bound);

    // Ids are the events' places in the sorted list: sorted() gives them.
    struct Sink {
        EventCollector& result;
        std::uint8_t cable;
        std::size_t invalid = 0;
        // The node being converted: its places in the file's order (a note's second event is
        // its note-off, at the place of its end), and how many events it made so far.
        std::uint32_t place = 0;
        std::uint32_t endPlace = 0;
        int made = 0;
        AUEventSampleTime firstTime = 0;

        void finish(AUMIDIEventEx& event, AUEventSampleTime time, double beats) {
            event.beats = beats;
            event.pEvent()->cable = cable;
            if (event.data()[0] == 0) ++invalid;
            if (made == 0) firstTime = time;
            // A note's note-off knows that note's place, and whether it began at an earlier time.
            const bool off = made++ == 1;
            result.setLastTime(event, time, off ? endPlace : place,
                               off ? (time > firstTime ? place | playback_conversion::kBeganEarlier : place) : 0);
        }
        void midi(AUEventSampleTime time, double beats, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2,
                  std::uint32_t length, double duration) {
            const std::uint8_t bytes[3] = {b0, b1, b2};
            auto& event = result.make(AURenderEventType::MIDI, bytes, length, AUEventSampleTime{0});
            event.duration = duration;
            finish(event, time, beats);
        }
        void bytes(AURenderEventType type, const std::uint8_t* data, std::uint32_t count, AUEventSampleTime time,
                   double beats, std::uint8_t meta) {
            auto& event = result.make(type, data, count, AUEventSampleTime{0});
            event.meta = meta;
            finish(event, time, beats);
        }
        void print(std::string_view text) { safeprint(text); }
        void dump(const UserEvent& node) { node.dumpout(); }
    } sink{result, cable};

    // The conductor's metas the tree keeps on its tempo track (its names, a channel prefix), as
    // meta events like every other track's, after the tempo events; its tempos are those above.
    if (const auto conductor = tree->getTempoTrack()) {
        for (const auto& node : conductor->eventList()) {
            if (!node || !playback_conversion::isConductorMeta(*node)) continue;
            sink.place = node->place.value();
            sink.endPlace = 0;
            sink.made = 0;
            playback_conversion::convertNode(*node, beatLength, resolution, sink);
        }
    }
    for (const auto& track : tracks) {
        if (!track) continue;
        for (const auto& node : track->eventList()) {
            if (!node) continue;
            sink.place = node->place.value();
            const auto* note = dynamic_cast<const MidiNoteEvent*>(node.get());
            sink.endPlace = note ? note->endPlace.value() : 0;
            sink.made = 0;
            playback_conversion::convertNode(*node, beatLength, resolution, sink);
        }
    }

    // One line per event without a status byte (all lines read alike, so they need not wait
    // for the sort).
    for (std::size_t i = 0; i < sink.invalid; ++i) safeprint(playback_conversion::kInvalidEvent);
    return result.sorted();
}

std::vector<AUMIDIEvent> MIDISequence::nodesToAUMIDIEventRecords(double samplerate) {
    const auto tree = getSequenceNodeField();
    if (!tree) return {};
    const double beatLength = samplerate / 2.0;
    const double resolution = fileResolution();
    std::vector<AUMIDIEvent> result;
    // Each record's place in the file's order (0: none), for the order among equal times, and a
    // note-off's note's place (with kBeganEarlier when that began earlier).
    std::vector<std::uint32_t> places;
    std::vector<std::uint32_t> starts;
    std::uint32_t place = 0;
    std::uint32_t start = 0;

    auto append = [&](AURenderEventType type, AUEventSampleTime time, std::uint16_t length, std::uint8_t b0,
                      std::uint8_t b1, std::uint8_t b2) {
        places.push_back(place);
        starts.push_back(start);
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
            const AUEventSampleTime time = timeOf(node->position, beatLength);
            const EventNode* n = node.get();
            place = n->place.value();
            start = 0;
            if (const auto* note = dynamic_cast<const MidiNoteEvent*>(n)) {
                warnChannel(note->channel);
                append(midi, time, 3, channelStatus(STATUS_NOTEON, note->channel), note->number, note->velocity);
                const AUEventSampleTime end =
                    noteOffTime(time, note->position, note->duration, beatLength, note->endPlace.known(), resolution);
                start = end > time ? place | playback_conversion::kBeganEarlier : place;
                place = note->endPlace.value();
                append(midi, end, 3, channelStatus(STATUS_NOTEOFF, note->channel), note->number,
                       note->releaseVelocity);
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

    // By time (ties in the order made), those of one time as a save writes a tick
    // (playback_conversion::keyTick, then strikeAfterEnds).
    std::vector<std::size_t> order(result.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return result[a].eventSampleTime < result[b].eventSampleTime;
    });
    {
        std::vector<playback_conversion::TickEvent> tick;
        std::vector<std::pair<playback_conversion::TickEvent, std::size_t>> keyed;
        std::vector<std::uint32_t> moved;
        playback_conversion::StrikeScratch scratch;
        for (std::size_t i = 0; i < order.size();) {
            std::size_t j = i + 1;
            while (j < order.size() && result[order[j]].eventSampleTime == result[order[i]].eventSampleTime) ++j;
            if (j - i > 1) {
                tick.clear();
                for (std::size_t k = i; k < j; ++k) {
                    const AUMIDIEvent& r = result[order[k]];
                    playback_conversion::TickEvent t;
                    t.place = places[order[k]];
                    t.startPlace = starts[order[k]] & ~playback_conversion::kBeganEarlier;
                    t.earlier = (starts[order[k]] & playback_conversion::kBeganEarlier) != 0;
                    if (r.eventType == midi) t.note = playback_conversion::noteOf(r.data, r.length, t.off);
                    tick.push_back(t);
                }
                const bool unordered = playback_conversion::keyTick(tick);
                keyed.clear();
                for (std::size_t k = i; k < j; ++k) keyed.emplace_back(tick[k - i], order[k]);
                if (unordered) {
                    std::stable_sort(keyed.begin(), keyed.end(),
                                     [](const auto& a, const auto& b) { return a.first.key < b.first.key; });
                    for (std::size_t k = i; k < j; ++k) tick[k - i] = keyed[k - i].first;
                }
                if (playback_conversion::strikeAfterEnds(tick, moved, scratch)) {
                    for (std::size_t k = i; k < j; ++k) order[k] = keyed[moved[k - i]].second;
                } else if (unordered) {
                    for (std::size_t k = i; k < j; ++k) order[k] = keyed[k - i].second;
                }
            }
            i = j;
        }
    }
    std::vector<AUMIDIEvent> sorted;
    sorted.reserve(result.size());
    for (const std::size_t i : order) sorted.push_back(result[i]);
    result = std::move(sorted);
    for (const auto& record : result) {
        if (record.data[0] == 0) safeprint("INVALID EVENT (status): " + recordText(record));
        if (record.eventType != AURenderEventType::MIDI) safeprint("INVALID EVENT (type): " + recordText(record));
    }
    return result;
}
