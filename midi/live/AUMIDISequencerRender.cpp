// The sequencer's render side: one render cycle. Runs on the host's render thread: no
// allocation, no lock, whether or not the host marked its thread as real time. Records come
// from the sequencer's pool; log lines are formatted into stack buffers and posted through the
// main queue's preallocated records (realtimeprint).
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "midi/live/AUMIDISequencer.h"
#include "midi/live/AUMIDISequencerMaterial.h"
#include "midi/model/SampleTimeMath.h"

using sample_time::addSaturated;
using sample_time::subSaturated;
using sample_time::truncToI64;

namespace {

// A double in its shortest round-trip form with at least one digit after the point.
std::string_view shortest(char (&buffer)[40], double value) {
    auto result = std::to_chars(buffer, buffer + sizeof buffer - 3, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (text.find_first_of(".eni") == std::string_view::npos) {
        *result.ptr++ = '.';
        *result.ptr++ = '0';
    }
    return {buffer, static_cast<std::size_t>(result.ptr - buffer)};
}

template <class... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args) {
    char buffer[256];
    const auto result = fmt::format_to_n(buffer, sizeof buffer, format, std::forward<Args>(args)...);
    realtimeprint(std::string_view(buffer, std::min(result.size, sizeof buffer)));
}

void logSeekZero() { realtimeprint("AUMIDISequencer::seek(0.0)"); }

bool isNoteStatus(std::uint8_t status) { return status >= STATUS_NOTEOFF && status < STATUS_CONTROLLER; }

using Loaded = PlaybackList::Event;

// A render header's bytes 16-23 as one word (little-endian): type, reserved, length, cable and
// the three data bytes, which a loaded event holds in the same order right after its time.
static_assert(std::endian::native == std::endian::little);
constexpr std::size_t kWordOffset = offsetof(AUMIDIEvent, eventType);
static_assert(offsetof(AUMIDIEvent, data) + 3 == kWordOffset + 8);
static_assert(offsetof(Loaded, data) + 3 == offsetof(Loaded, type) + 8);
constexpr unsigned kLengthShift = 8 * (offsetof(AUMIDIEvent, length) - kWordOffset);
constexpr unsigned kCableShift = 8 * (offsetof(AUMIDIEvent, cable) - kWordOffset);
constexpr unsigned kStatusShift = 8 * (offsetof(AUMIDIEvent, data) - kWordOffset);

std::uint64_t wordOf(const Loaded& e) {
    std::uint64_t word;
    std::memcpy(&word, &e.type, sizeof word);
    return word;
}
std::uint64_t wordOf(const AUMIDIEvent& e) {
    std::uint64_t word;
    std::memcpy(&word, &e.eventType, sizeof word);
    return word;
}
constexpr std::uint64_t makeWord(AURenderEventType type, std::uint8_t reserved, std::uint16_t length,
                                 std::uint8_t cable, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return static_cast<std::uint64_t>(static_cast<std::uint8_t>(type)) | static_cast<std::uint64_t>(reserved) << 8 |
           static_cast<std::uint64_t>(length) << kLengthShift | static_cast<std::uint64_t>(cable) << kCableShift |
           static_cast<std::uint64_t>(status) << kStatusShift | static_cast<std::uint64_t>(data1) << (kStatusShift + 8) |
           static_cast<std::uint64_t>(data2) << (kStatusShift + 16);
}
constexpr std::uint16_t lengthOf(std::uint64_t word) { return static_cast<std::uint16_t>(word >> kLengthShift); }
constexpr std::uint8_t byteOf(std::uint64_t word, unsigned shift) { return static_cast<std::uint8_t>(word >> shift); }
constexpr std::uint64_t withStatus(std::uint64_t word, std::uint8_t status) {
    return (word & ~(std::uint64_t{0xFF} << kStatusShift)) | static_cast<std::uint64_t>(status) << kStatusShift;
}

// Pool bytes of a record of `length` data bytes: events of up to three (nearly all) fit a plain
// record; longer ones carry every byte after the header, rounded up to the record alignment.
static_assert(AUMIDIEventEx::kDataOffset + 3 <= sizeof(AURenderEvent));
constexpr std::size_t recordBytes(std::uint16_t length) {
    if (length <= 3) return sizeof(AURenderEvent);
    const std::size_t size = std::max(sizeof(AURenderEvent), AUMIDIEventEx::kDataOffset + length);
    return (size + alignof(AURenderEvent) - 1) / alignof(AURenderEvent) * alignof(AURenderEvent);
}

}  // namespace

void AUMIDISequencer::applyCallbackCommands() {
    if (callbackChannel_ < 0) return;
    Command command;
    command.op = Op::Channel;
    command.value = callbackChannel_;
    apply(render_, held_.current, command);
    applyToMaterials(held_, command);
    lastCallbackChannel_ = static_cast<std::uint8_t>(callbackChannel_);
    channelMoved_ = true;
    callbackMoveAfter_ = commandsConsumed_;
    ++callbackMoves_;
    callbackChannel_ = -1;
}

void AUMIDISequencer::deallocateRealtimeEventListHead() {
    // The records live in the pool: releasing the chain hands the whole pool back.
    lastResult_ = nullptr;
    poolUsed_ = 0;
    recordCount_ = 0;
    firstRecord_ = lastRecord_ = nullptr;
}

void AUMIDISequencer::publish() {
    const std::uint64_t s = published_.sequence.load(std::memory_order_relaxed);
    published_.sequence.store(s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    const std::int64_t f[Published::kFieldCount] = {
        render_.currentEventIndex, render_.sequencerStartTime, render_.sequencerPosition,
        render_.sequencerPositionV, render_.currentSampleTime, render_.currentFrames,
        render_.pausedSampletime,  render_.suspendTime,        render_.loopCount};
    for (std::size_t i = 0; i < Published::kFieldCount; ++i) published_.fields[i].store(f[i], std::memory_order_relaxed);
    published_.stopped.store(render_.stopped, std::memory_order_relaxed);
    published_.seeking.store(render_.seeking, std::memory_order_relaxed);
    published_.isLoadPending.store(render_.isLoadPending, std::memory_order_relaxed);
    published_.current.store(held_.current, std::memory_order_relaxed);
    published_.pending.store(held_.pending, std::memory_order_relaxed);
    published_.currentChannel.store(held_.currentChannel, std::memory_order_relaxed);
    published_.pendingChannel.store(held_.pendingChannel, std::memory_order_relaxed);
    published_.delegate.store(renderDelegate_, std::memory_order_relaxed);
    published_.runningNotes.store(static_cast<std::int64_t>(runningLive_ + overflowLive_), std::memory_order_relaxed);
    published_.callbackMoves.store(callbackMoves_, std::memory_order_relaxed);
    published_.callbackMoveAfter.store(callbackMoveAfter_, std::memory_order_relaxed);
    published_.callbackChannel.store(lastCallbackChannel_, std::memory_order_relaxed);
    published_.consumed.store(consumed_, std::memory_order_relaxed);
    published_.commands.store(commandsConsumed_, std::memory_order_relaxed);
    published_.sequence.store(s + 2, std::memory_order_release);
}

void AUMIDISequencer::drainCommands() {
    // Nothing is built while nothing waits (a message is large).
    if (!commands_.empty()) drainCommandQueue();
    if (!messages_.empty()) drainMessageQueue();
}

void AUMIDISequencer::drainCommandQueue() {
    Command command;
    while (commands_.pop(command)) {
        ++consumed_;
        ++commandsConsumed_;
        // A material the control side released meanwhile is passed over: the load that
        // superseded it was queued before the release, so this pass takes it too.
        if (command.material) command.material->claimForRender();
        apply(render_, held_.current, command);
        applyToMaterials(held_, command);
        switch (command.op) {
        case Op::Delegate: renderDelegate_ = command.delegate; break;
        case Op::Channel: channelMoved_ = true; break;
        case Op::Reset:
            // The sounding notes stay: the reset stops playback, and the next cycle silences
            // them as any stop does.
            discardBefore_ = static_cast<std::uint64_t>(command.samples);
            localCount_ = 0;
            break;
        default: break;
        }
    }
}

// Messages after the commands: a message's only effect on the playback state is the silencing
// request, which the order does not change.
void AUMIDISequencer::drainMessageQueue() {
    Message message;
    while (messages_.pop(message)) {
        ++consumed_;
        if (message.serial < discardBefore_) continue;
        render_.seeking = true;
        if (localCount_ < kLocalCapacity) {
            PendingMessage& m = local_[localCount_++];
            m.event = message.event;
            std::memcpy(m.bytes, message.bytes, std::min<std::size_t>(message.event.length, kMaxMessageBytes));
        } else {
            dropped_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

void AUMIDISequencer::queueLocal(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint16_t length) {
    if (localCount_ >= kLocalCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    PendingMessage& m = local_[localCount_++];
    m.event = AUMIDIEvent{};
    m.event.eventType = AURenderEventType::MIDI;
    m.event.length = length;
    m.event.cable = cable_;
    m.event.data[0] = m.bytes[0] = status;
    m.event.data[1] = m.bytes[1] = data1;
    m.event.data[2] = m.bytes[2] = data2;
}

// Inlined into the render loops: one record per event due, built in place and hooked behind the
// record made before it. Null when the cycle's chain or pool has no room left (the caller
// decides what that means: a dropped message, or a file event that waits for the next cycle).
[[gnu::always_inline]] inline AURenderEvent* AUMIDISequencer::makeRecord(std::uint64_t word,
                                                                        const std::uint8_t* bytes,
                                                                        std::size_t available,
                                                                        AUEventSampleTime stamp) {
    const std::uint16_t length = lengthOf(word);
    const std::size_t size = recordBytes(length);
    if (recordCount_ >= kChainCapacity || poolUsed_ + size > kPoolBytes) [[unlikely]] return nullptr;
    std::uint8_t* block = pool_.get() + poolUsed_;
    poolUsed_ += size;
    auto* record = reinterpret_cast<AURenderEvent*>(block);
    // The header (next absent, the new stamp) in three word stores, the rest of the block zero.
    record->MIDI.next = nullptr;
    record->MIDI.eventSampleTime = stamp;
    std::memcpy(block + kWordOffset, &word, sizeof word);
    std::memset(block + sizeof(AUMIDIEvent), 0, sizeof(AURenderEvent) - sizeof(AUMIDIEvent));
    // Every byte the length names follows the header, as hosts lay long events out (bytes the
    // source does not hold stay zero).
    if (length > 3) [[unlikely]] {
        std::memset(block + sizeof(AURenderEvent), 0, size - sizeof(AURenderEvent));
        std::memcpy(block + AUMIDIEventEx::kDataOffset, bytes, std::min<std::size_t>(length, available));
        record->MIDI.data[0] = byteOf(word, kStatusShift);  // a channel move rewrites the status
    }
    if (lastRecord_) lastRecord_->head.next = record;
    else firstRecord_ = record;
    lastRecord_ = record;
    ++recordCount_;
    return record;
}

// A record that, when there is no room, is dropped and counted.
inline void AUMIDISequencer::makeOrDrop(std::uint64_t word, const std::uint8_t* bytes, std::size_t available,
                                        AUEventSampleTime stamp) {
    if (!makeRecord(word, bytes, available, stamp)) ++droppedThisCycle_;
}

[[gnu::always_inline]] inline void AUMIDISequencer::trackNote(std::uint64_t word) {
    const std::uint8_t status = byteOf(word, kStatusShift);
    const std::uint8_t data1 = byteOf(word, kStatusShift + 8);
    const std::uint8_t data2 = byteOf(word, kStatusShift + 16);
    const std::uint8_t channel = status & 0x0F;
    const std::uint8_t kind = status & 0xF0;
    if (kind == STATUS_CONTROLLER && data1 == CONTROLLER_SUSTAIN) {
        if (data2 != 0) {
            sustained_[channel] = true;
        } else if (sustained_[channel]) {
            // A release of a pedal that is up changes nothing.
            sustained_[channel] = false;
            releaseChannelNotes(channel);
        }
        return;
    }
    const bool noteOn = kind == STATUS_NOTEON && data2 > 0;
    if (noteOn) {
        // A full table makes room only where ended notes left gaps (a table of sounding notes
        // alone stays as it is, at no cost per note). A compaction costs the whole table, so
        // a cycle makes one for any gap and more only for gaps of an eighth of the table, and
        // the notes that meet fewer are counted beyond it: one key's notes, stacked in the
        // table and ended from its front while new ones come at its end, would otherwise cost
        // a compaction each.
        if (runningEnd_ == kRunningNoteCapacity && runningLive_ < kRunningNoteCapacity &&
            (!compactedThisCycle_ || runningLive_ <= kRunningNoteCapacity - kRunningNoteCapacity / 8)) {
            compactRunningNotes([](const RunningNote&) { return false; });
            compactedThisCycle_ = true;
        }
        if (runningEnd_ < kRunningNoteCapacity) [[likely]] {
            ++runningLive_;
            RunningNote& r = running_[runningEnd_];
            r.key = static_cast<std::uint16_t>(channel << 8 | data1);
            r.length = lengthOf(word);
            r.status = status;
            r.cable = byteOf(word, kCableShift);
            r.type = static_cast<AURenderEventType>(byteOf(word, 0));
            r.reserved = byteOf(word, 8);
            linkRunningNote(runningEnd_++);
        } else {
            addOverflowNote(static_cast<std::uint16_t>(channel << 8 | data1));
        }
        return;
    }
    if (kind == STATUS_NOTEOFF || kind == STATUS_NOTEON) {
        // Under the pedal a note-off releases the note, which the pedal holds until it comes up.
        if (sustained_[channel]) {
            releaseNote(static_cast<std::uint16_t>(channel << 8 | data1));
            return;
        }
        // The oldest sounding note of that channel and number ends; the others keep their order.
        endRunningNote(static_cast<std::uint16_t>(channel << 8 | data1));
    }
}

void AUMIDISequencer::collectSpecial(const Material& material, std::size_t index, AUEventSampleTime stamp) {
    // A full list drops the event before anything is copied.
    if (specials_.full()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    const PlaybackList& events = material.events;
    Special special;
    special.event = PlaybackList::headerOf(events[index]);
    special.event.eventSampleTime = stamp;
    special.meta = events.metaAt(index);
    special.beats = events[index].beats;
    special.count = static_cast<std::uint16_t>(std::min<std::size_t>(events.countAt(index), kMaxMessageBytes));
    std::memcpy(special.bytes, events.dataAt(index), special.count);
    if (!specials_.push(special)) dropped_.fetch_add(1, std::memory_order_relaxed);
}

void AUMIDISequencer::reportWindowRun() {
    WindowRun& run = windowRun_;
    if (!run.any()) return;
    char speedText[40];
    char bpmText[40];
    const std::string_view s = shortest(speedText, run.speed);
    const std::string_view b = shortest(bpmText, 120.0 * run.speed);
    if (run.lateSent + run.lateNotes > 0) {
        logLine("AUMIDISequencer::WARNING: {} MIDI events were out of the timeframe (in the past) from frame time {} "
                "on: sent now {}, notes not sent {} (tempo factor: {} ({}) bpm).",
                run.lateSent + run.lateNotes, run.lateFrom, run.lateSent, run.lateNotes, s, b);
    }
    if (run.early > 0) {
        logLine("AUMIDISequencer::WARNING: {} MIDI events were out of the timeframe (in the future) from frame time {} "
                "on and were scheduled earlier (tempo factor: {} ({}) bpm).",
                run.early, run.earlyFrom, s, b);
    }
    run = WindowRun{};
}

void AUMIDISequencer::updateActions(std::uint16_t channels, std::uint16_t kinds) {
    actionMasks_ = static_cast<std::uint64_t>(channels) << 16 | kinds;
    for (unsigned status = 0; status < 256; ++status) {
        std::uint8_t action = kSend;
        if (status < STATUS_NOTEOFF || status == STATUS_SYSEX) {
            action = kSkip;
        } else if (status == STATUS_META) {
            action = kMeta;  // collected whatever the filters say
        } else if ((channels & (1U << (status & 0x0F))) == 0 || (kinds & (1U << (status >> 4))) != 0) {
            action = kSkip;  // the channel test is made on every status, system messages too
        }
        actions_[status] = action;
    }
}

void AUMIDISequencer::silenceNotes(std::uint16_t channels, AUEventSampleTime time) {
    const auto chosen = [channels](std::uint16_t key) { return (channels >> (key >> 8)) & 1U; };
    // The table's notes in the order they began, each a copy of its note-on with velocity 0.
    for (std::size_t i = runningHead_; i < runningEnd_; ++i) {
        const RunningNote& r = running_[i];
        if (r.key == kEndedNote || !chosen(r.key)) continue;
        const std::uint8_t off[3] = {r.status, static_cast<std::uint8_t>(r.key & 0xFF), 0};
        makeOrDrop(makeWord(r.type, r.reserved, r.length, r.cable, off[0], off[1], off[2]), off, 3, time);
    }
    // The notes beyond the table, key by key, one note-off each while the chain has room (a few
    // records stay free for the channel messages below); a channel whose notes did not all get
    // one gets All Notes Off.
    constexpr std::size_t kReserve = 32;
    std::uint16_t allOff = 0;
    if (overflowLive_ != 0) {
        for (std::size_t w = 0; w < overflowBits_.size(); ++w) {
            for (std::uint64_t bits = overflowBits_[w]; bits != 0; bits &= bits - 1) {
                const auto key = static_cast<std::uint16_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                if (!chosen(key)) continue;
                const auto status = static_cast<std::uint8_t>(STATUS_NOTEON | (key >> 8));
                const auto note = static_cast<std::uint8_t>(key & 0xFF);
                const std::uint8_t off[3] = {status, note, 0};
                for (std::uint16_t n = overflow_[key]; n > 0; --n) {
                    if (recordCount_ + kReserve >= kChainCapacity) {
                        allOff = static_cast<std::uint16_t>(allOff | (1U << (key >> 8)));
                        break;
                    }
                    makeOrDrop(makeWord(AURenderEventType::MIDI, 0, 3, cable_, status, note, 0), off, 3, time);
                }
                // A count that reached its top may stand for more notes than it holds.
                if (overflow_[key] == 0xFFFF) allOff = static_cast<std::uint16_t>(allOff | (1U << (key >> 8)));
            }
        }
    }
    for (std::uint8_t c = 0; c < 16; ++c) {
        if (((channels >> c) & 1U) == 0) continue;
        const std::uint8_t status = STATUS_CONTROLLER | c;
        if ((allOff >> c) & 1U) {
            const std::uint8_t bytes[3] = {status, CONTROLLER_NOTES_OFF, 0};
            makeOrDrop(makeWord(AURenderEventType::MIDI, 0, 3, cable_, status, CONTROLLER_NOTES_OFF, 0), bytes, 3, time);
        }
        // A pedal held down would keep every ended note sounding.
        if (sustained_[c]) {
            const std::uint8_t bytes[3] = {status, CONTROLLER_SUSTAIN, 0};
            makeOrDrop(makeWord(AURenderEventType::MIDI, 0, 3, cable_, status, CONTROLLER_SUSTAIN, 0), bytes, 3, time);
            sustained_[c] = false;
        }
    }
    if (channels == 0xFFFF) {
        clearRunningNotes();
    } else {
        for (std::uint8_t c = 0; c < 16; ++c) {
            if ((channels >> c) & 1U) endChannelNotes(c);
        }
    }
}

void AUMIDISequencer::stopRender() {
    realtimeprint("AUMIDISequencer::stop()");
    // The channel-wide resets go out with the next cycle, as the control side's stop sends them.
    for (std::uint8_t c = 0; c < 16; ++c) queueLocal(STATUS_CONTROLLER | c, CONTROLLER_NOTES_OFF, 0, 3);
    for (std::uint8_t c = 0; c < 16; ++c) queueLocal(STATUS_CONTROLLER | c, CONTROLLER_SOUNDS_OFF, 0, 3);
    for (std::uint8_t c = 0; c < 16; ++c) {
        queueLocal(STATUS_CONTROLLER | c, CONTROLLER_RESET_CONTROLLERS, 0, 3);
        queueLocal(STATUS_CONTROLLER | c, CONTROLLER_SUSTAIN, 0, 3);
    }
    for (std::uint8_t c = 0; c < 16; ++c) queueLocal(STATUS_PROGRAM | c, 0, 0, 2);
    logSeekZero();
    rewind(render_, held_.current, false);
    render_.stopped = true;
}

void AUMIDISequencer::endOfFile(std::int64_t lastTime, bool looping, bool fromListVariant) {
    if (looping) {
        logSeekZero();
        rewind(render_, held_.current, true);
        render_.loopCount += 1;
        render_.sequencerStartTime = addSaturated(render_.sequencerStartTime, lastTime);
        const std::int64_t loopCount = render_.loopCount;
        callDelegate([loopCount](AUMIDISequencerDelegate& d) { d.onSequencerLoop(loopCount); });
        if (!fromListVariant && held_.pending) {
            // The load prepared on the control side takes over at the restart.
            held_.current = held_.pending;
            held_.currentChannel = held_.pendingChannel;
            held_.pending = nullptr;
            held_.pendingChannel = -1;
            render_.currentEventIndex = 0;
            render_.sequencerPosition = 0;
            render_.sequencerPositionV = 0;
            render_.isLoadPending = false;
            callDelegate([](AUMIDISequencerDelegate& d) { d.onSequencerLoad(); });
        }
    } else {
        stopRender();
        callDelegate([](AUMIDISequencerDelegate& d) { d.onSequencerEnd(); });
    }
    // What the callbacks asked for, after the swap: a move reaches the load swapped in.
    applyCallbackCommands();
}

void AUMIDISequencer::playFile(AUEventSampleTime time, std::int64_t frameCount, double speed, bool looping) {
    const Material* material = held_.current;
    const PlaybackList& events = material->events;
    const int moveTo = held_.currentChannel;
    const auto count = static_cast<std::int64_t>(events.size());
    render_.sequencerPosition = std::max<std::int64_t>(0, subSaturated(time, render_.sequencerStartTime));
    const std::int64_t positionV = render_.sequencerPositionV;
    const std::int64_t advance = truncToI64(static_cast<double>(frameCount) * speed);
    const std::int64_t end = addSaturated(positionV, advance);
    const double reciprocal = 1.0 / speed;
    const AUEventSampleTime maxTime = addSaturated(time, frameCount);
    const AUEventSampleTime minTime = time;
    const std::int64_t first = std::max<std::int64_t>(0, render_.currentEventIndex);
    // The cycle examines at most a chain's worth of events, sent or passed over.
    const std::int64_t limit = first + static_cast<std::int64_t>(kChainCapacity);
    // Where a due event waits for the next cycle (no room, or the examination limit); -1: none.
    std::int64_t waiting = -1;
    bool restarted = false;
    bool outOfWindow = false;  // this cycle met events out of its window
    // The loop keeps its index local; the transport learns where it stopped when it leaves. Two
    // forms: without a channel move the loaded bytes go out as they are.
    const auto examine = [&](auto moving) {
        constexpr bool kMoving = decltype(moving)::value;
        const std::int64_t stop = std::min(count, limit);
        std::int64_t i = first;
        for (; i < stop; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const Loaded& event = events[index];
            const std::int64_t t = event.time;
            if (t > end) {
                render_.currentEventIndex = i;
                return;
            }
            const std::uint8_t status = kMoving ? Material::movedStatus(event.data[0], moveTo) : event.data[0];
            const std::uint8_t action = actions_[status];
            if (action != kSkip) {
                const double scaled = static_cast<double>(subSaturated(t, positionV)) * reciprocal;
                const std::int64_t offset =
                    std::fabs(scaled) < 0x1p62 ? static_cast<std::int64_t>(scaled) : truncToI64(scaled);
                const AUEventSampleTime scheduled = addSaturated(time, offset);
                if (action == kMeta) [[unlikely]] {
                    collectSpecial(*material, index, scheduled);
                } else {
                    // The status goes into the word in a register (a channel move rewrites it).
                    const std::uint64_t word = kMoving ? withStatus(wordOf(event), status) : wordOf(event);
                    const std::uint8_t* bytes = event.data;
                    std::size_t available = 3;
                    if (event.length > 3) [[unlikely]] {
                        bytes = events.dataAt(index);
                        available = events.countAt(index);
                    }
                    const bool early = scheduled > maxTime;
                    const bool late = !early && scheduled < minTime;
                    if (!early && !late) [[likely]] {
                        if (!makeRecord(word, bytes, available, scheduled)) [[unlikely]] {
                            waiting = i;
                            return;
                        }
                        trackNote(word);
                    } else {
                        // Out of the window: counted in the run's line, not one line each.
                        outOfWindow = true;
                        WindowRun& run = windowRun_;
                        run.speed = speed;
                        if (late && isNoteStatus(status)) {
                            // A late note is not sent at all.
                            if (run.lateSent + run.lateNotes == 0) run.lateFrom = time;
                            ++run.lateNotes;
                        } else {
                            if (!makeRecord(word, bytes, available, early ? maxTime : AUEventSampleTimeImmediate)) {
                                waiting = i;
                                return;
                            }
                            trackNote(word);
                            if (early) {
                                if (run.early == 0) run.earlyFrom = time;
                                ++run.early;
                            } else {
                                if (run.lateSent + run.lateNotes == 0) run.lateFrom = time;
                                ++run.lateSent;
                            }
                        }
                    }
                }
            }
            // The end of the file counts whether or not its last event was sent.
            if (i == count - 1) {
                render_.currentEventIndex = i;
                restarted = looping;
                endOfFile(t, looping, false);
                return;
            }
        }
        // The examination limit: the next event waits unless it is not due yet.
        if (i >= count) return;
        if (events[static_cast<std::size_t>(i)].time > end) {
            render_.currentEventIndex = i;
        } else {
            waiting = i;
        }
    };
    if (moveTo < 0) {
        examine(std::false_type{});
    } else {
        examine(std::true_type{});
    }
    if (waiting >= 0) {
        // The file position waits at the first event not reached: it and what follows go out
        // from the next cycle's first frame on (a late position stays where it is).
        render_.currentEventIndex = waiting;
        render_.sequencerPositionV = std::max(positionV, events[static_cast<std::size_t>(waiting)].time);
        if (!carrying_) {
            realtimeprint("AUMIDISequencer::WARNING: More MIDI events fall due than one cycle's list holds; the rest "
                          "follow in the next cycles.");
        }
        carrying_ = true;
        // A run of events out of the window goes on into the next cycle.
        if (!outOfWindow) reportWindowRun();
        return;
    }
    carrying_ = false;
    reportWindowRun();
    if (!restarted) render_.sequencerPositionV = end;
}

AURenderEvent* AUMIDISequencer::linkChain() {
    if (recordCount_ == 0) return nullptr;
    // The note-offs of a silencing and the messages from the queue (a start's or a stop's
    // resets, a host's panic) go before the cycle's file events, which they would otherwise undo:
    // none is stamped later than the first file event (a note-off or reset due later comes at
    // that event's time, still ahead of it in the list). The stamps stay in building order.
    AURenderEvent* firstFile = groupLast_[1] ? groupLast_[1]->head.next : firstRecord_;
    if (firstFile && groupLast_[1] && groupLast_[1]->head.eventSampleTime > firstFile->head.eventSampleTime) {
        const AUEventSampleTime bound = firstFile->head.eventSampleTime;
        for (AURenderEvent* r = firstRecord_; r != firstFile; r = r->head.next) {
            r->head.eventSampleTime = std::min(r->head.eventSampleTime, bound);
        }
    }
    // Each run is ascending; when the runs also meet in order, the building order is the order.
    const auto inOrder = [&](int g) {
        const AURenderEvent* last = groupLast_[g];
        return last == nullptr || last->head.next == nullptr ||
               last->head.eventSampleTime <= last->head.next->head.eventSampleTime;
    };
    if (inOrder(0) && inOrder(1)) return firstRecord_;
    std::size_t n = 0;
    for (AURenderEvent* r = firstRecord_; r; r = r->head.next) records_[n++] = r;
    // Three runs, each ascending: merge them stably (earlier runs first on equal times).
    std::size_t begin[3] = {0, groupEnd_[0], groupEnd_[1]};
    const std::size_t finish[3] = {groupEnd_[0], groupEnd_[1], recordCount_};
    for (std::size_t out = 0; out < recordCount_; ++out) {
        int best = -1;
        for (int g = 0; g < 3; ++g) {
            if (begin[g] == finish[g]) continue;
            if (best < 0 || records_[begin[g]]->head.eventSampleTime < records_[begin[best]]->head.eventSampleTime) {
                best = g;
            }
        }
        merged_[out] = records_[begin[best]++];
    }
    for (std::size_t i = 0; i + 1 < recordCount_; ++i) merged_[i]->head.next = merged_[i + 1];
    merged_[recordCount_ - 1]->head.next = nullptr;
    return merged_[0];
}

AURenderEvent* AUMIDISequencer::process(AUEventSampleTime time, std::int64_t frameCount) {
    // A cycle of no frames (or a negative count from a confused host) plays nothing ahead.
    frameCount = std::max<std::int64_t>(frameCount, 0);
    deallocateRealtimeEventListHead();
    drainCommands();
    double speed = tempoFactor_.load(std::memory_order_relaxed) * tempoRate_.load(std::memory_order_relaxed);
    if (std::isnan(speed)) speed = 1.0;
    speed = std::clamp(speed, 0.01, 100.0);
    // The loop flag is read once: the cycle's end-of-file handling and its position agree.
    const bool looping = isLooping.load(std::memory_order_relaxed);
    render_.currentFrames = frameCount;
    render_.currentSampleTime = time;
    const std::uint16_t channels = channelMask_.load(std::memory_order_relaxed);
    const std::uint16_t kinds = statusMask_.load(std::memory_order_relaxed);
    const bool hasFile = held_.current && !held_.current->empty();
    const bool sounding = runningLive_ != 0 || overflowLive_ != 0;
    if (!hasFile && localCount_ == 0 && !sounding) {
        channelMoved_ = false;
        lastChannels_ = channels;
        lastKinds_ = kinds;
        reportWindowRun();
        publish();
        return nullptr;
    }
    if ((static_cast<std::uint64_t>(channels) << 16 | kinds) != actionMasks_) [[unlikely]] updateActions(channels, kinds);
    droppedThisCycle_ = 0;

    // Note-offs: for every sounding note when playback stopped or moved (a seek, a rewind, a
    // loop restart, a load, a reset), for the notes of channels muted (or of note messages
    // filtered) since the last cycle, and for the notes (and pedals) a channel move left on the
    // channels it moved away from.
    const auto pedalDown = [this] { return std::find(sustained_.begin(), sustained_.end(), true) != sustained_.end(); };
    if (render_.stopped || render_.seeking) {
        if (sounding || pedalDown()) silenceNotes(0xFFFF, time);
        render_.seeking = false;
    } else if (sounding || (channelMoved_ && pedalDown())) {
        std::uint16_t ended = lastChannels_ & static_cast<std::uint16_t>(~channels);
        constexpr std::uint16_t kNoteKinds = (1U << (STATUS_NOTEOFF >> 4)) | (1U << (STATUS_NOTEON >> 4));
        if ((kinds & static_cast<std::uint16_t>(~lastKinds_) & kNoteKinds) != 0) ended = 0xFFFF;
        if (channelMoved_ && held_.currentChannel >= 0) {
            ended = static_cast<std::uint16_t>(ended | (0xFFFF & ~(1U << held_.currentChannel)));
        }
        if (ended != 0) silenceNotes(ended, time);
    }
    // Controllers filtered from now on would hold back the file's pedal releases: a pedal the
    // file holds down comes up here, and ends the notes it holds.
    constexpr std::uint16_t kControllerKind = 1U << (STATUS_CONTROLLER >> 4);
    if ((kinds & static_cast<std::uint16_t>(~lastKinds_) & kControllerKind) != 0 && pedalDown()) [[unlikely]] {
        for (std::uint8_t c = 0; c < 16; ++c) {
            if (!sustained_[c]) continue;
            const std::uint8_t status = STATUS_CONTROLLER | c;
            const std::uint8_t bytes[3] = {status, CONTROLLER_SUSTAIN, 0};
            makeOrDrop(makeWord(AURenderEventType::MIDI, 0, 3, cable_, status, CONTROLLER_SUSTAIN, 0), bytes, 3, time);
            sustained_[c] = false;
            releaseChannelNotes(c);
        }
    }
    channelMoved_ = false;
    lastChannels_ = channels;
    lastKinds_ = kinds;
    groupEnd_[0] = recordCount_;
    groupLast_[0] = lastRecord_;

    // Injected messages at the cycle's first frames, never past its last one.
    const std::int64_t lastFrame = std::max<std::int64_t>(0, frameCount - 1);
    for (std::size_t i = 0; i < localCount_; ++i) {
        const std::int64_t step = std::min<std::int64_t>(static_cast<std::int64_t>(i), lastFrame);
        makeOrDrop(wordOf(local_[i].event), local_[i].bytes, kMaxMessageBytes, addSaturated(time, step));
    }
    localCount_ = 0;
    groupEnd_[1] = recordCount_;
    groupLast_[1] = lastRecord_;

    if (hasFile && !render_.stopped && render_.suspendTime < time) {
        compactedThisCycle_ = false;
        playFile(time, frameCount, speed, looping);
    } else {
        carrying_ = false;
        reportWindowRun();
    }

    if (droppedThisCycle_ > 0) {
        dropped_.fetch_add(droppedThisCycle_, std::memory_order_relaxed);
        logLine("AUMIDISequencer::WARNING: {} MIDI events did not fit into this cycle's list and are dropped.",
                droppedThisCycle_);
    }
    lastResult_ = linkChain();
    publish();
    return lastResult_;
}

std::vector<AUMIDIEvent> AUMIDISequencer::processInternal(AUEventSampleTime time, std::int64_t frameCount) {
    frameCount = std::max<std::int64_t>(frameCount, 0);
    compactedThisCycle_ = false;
    drainCommands();
    const bool looping = isLooping.load(std::memory_order_relaxed);
    render_.currentFrames = frameCount;
    render_.currentSampleTime = time;
    std::vector<AUMIDIEvent> result;
    const Material* material = held_.current;
    const int moveTo = held_.currentChannel;
    if (!material || material->empty() || render_.stopped) {
        publish();
        return result;
    }
    result.reserve(static_cast<std::size_t>(MAXEVENTS));
    render_.sequencerPosition = std::max<std::int64_t>(0, subSaturated(time, render_.sequencerStartTime));
    const std::int64_t end = addSaturated(render_.sequencerPosition, frameCount);
    const auto count = static_cast<std::int64_t>(material->size());
    const std::uint16_t channels = channelMask_.load(std::memory_order_relaxed);
    for (std::int64_t i = std::max<std::int64_t>(0, render_.currentEventIndex); i < count; ++i) {
        render_.currentEventIndex = i;
        AUMIDIEvent header = PlaybackList::headerOf(material->events[static_cast<std::size_t>(i)]);
        header.data[0] = Material::movedStatus(header.data[0], moveTo);
        const std::int64_t t = header.eventSampleTime;
        if (t > end) break;
        const bool heard = (channels & (1U << (header.data[0] & 0x0F))) != 0;
        const AUEventSampleTime stamp = addSaturated(render_.sequencerStartTime, t);
        if (i == count - 1) endOfFile(t, looping, true);
        if (heard) {
            AUMIDIEvent copy = header;
            copy.next = nullptr;
            copy.eventSampleTime = stamp;
            result.push_back(copy);
            trackNote(wordOf(header));
        }
        if (i == count - 1) break;
    }
    publish();
    return result;
}
