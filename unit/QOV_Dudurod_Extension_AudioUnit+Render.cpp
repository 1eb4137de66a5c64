// The audio unit's render block and what it hands to the main thread: the debug trace of the
// cycle's MIDI events, MIDI thru to the host, the MIDI monitor's copies, the controller
// assignment and the parameter echo. Everything here that runs on the render thread copies
// into preallocated memory: lines go through the main queue's lock-free path, the rest into
// the render port's tables, which one signal per cycle hands to the main thread.
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "common/NumberText.h"
#include "kernel/ParameterAddresses.h"
#include "kernel/PublishedBlock.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "midi/records/AUMIDIEventEx.h"
#include "midi/records/AUMIDIEventStack.h"
#include "midi/records/AUMIDIMonitor.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "unit/KernelAdapterParameters.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

namespace {

constexpr const char* kRenderBlock = "QOV_Dudurod_Extension_AudioUnit::internalRenderBlock : ";

const std::string kUnit = "QOV_Dudurod_Extension_AudioUnit";

constexpr std::uint8_t kStatusMask = 0xF0;
constexpr std::uint8_t kChannelMask = 0x0F;

// Time for the host's MIDI output: the event's offset in the current buffer on the platform's
// buffer-relative base. A time stamp that is not a finite 64-bit sample time, or an offset
// that does not fit, sends the event at the start of the buffer.
AUEventSampleTime midiOutputSampleTime(AUEventSampleTime eventTime, const AudioTimeStamp* timestamp) {
    const double now = timestamp ? timestamp->mSampleTime : 0.0;
    if (!(now >= -0x1p63 && now < 0x1p63)) return AUEventSampleTimeImmediate;
    AUEventSampleTime offset = 0;
    AUEventSampleTime result = 0;
    if (__builtin_sub_overflow(eventTime, static_cast<AUEventSampleTime>(now), &offset) ||
        __builtin_add_overflow(offset, AUEventSampleTimeImmediate, &result)) {
        return AUEventSampleTimeImmediate;
    }
    return result;
}

// A monitored MIDI event on its way from the render thread to the main thread. The render
// thread fills the records in ring order and marks each busy; the main thread copies them out
// in the same order and frees them.
struct MonitorRecord {
    std::atomic<bool> busy{false};
    AUEventSampleTime time = 0;
    AURenderEventType type = AURenderEventType::MIDI;
    std::uint32_t length = 0;
    std::uint8_t bytes[AUMIDIEventEx::MAXBYTES] = {};
};

// Marks the calling thread as a render thread on entry to a cycle, so that logging and the
// kernel take their preallocated paths. A host's audio thread stays marked after the cycle: a
// host that sets parameters from that thread between cycles must not format, print or lock
// there either. The main thread (an offline render, a test) gets its own mark back at the end.
class RenderThreadMark {
public:
    RenderThreadMark() noexcept : previous_(currentThreadIsRealtime()), restore_(isMainThread()) {
        setCurrentThreadIsRealtime(true);
    }
    ~RenderThreadMark() {
        if (restore_) setCurrentThreadIsRealtime(previous_);
    }
    RenderThreadMark(const RenderThreadMark&) = delete;
    RenderThreadMark& operator=(const RenderThreadMark&) = delete;

private:
    bool previous_;
    bool restore_;
};

// "an event was" for one, "<n> events were" for more.
std::string eventsWere(std::uint64_t count) {
    return count == 1 ? std::string("an event was") : fmt::format("{} events were", count);
}

}  // namespace

struct QOV_Dudurod_Extension_AudioUnit::RenderPort {
    // Monitor copies that can wait for the main thread; more are counted and reported.
    static constexpr std::size_t kMonitorRecords = 512;
    static constexpr std::size_t kControllers = 128;
    // One echo flag per address the kernel holds: 0..13 and 10000..10013.
    static constexpr std::size_t kEchoSlots = 2 * QOV_Dudurod_Extension_DSPKernel::kParameterCount;
    static_assert(kEchoSlots <= 64);

    // What the signal tells the main thread is waiting (the main thread looks at every table
    // anyway; the bits only say why it was woken).
    enum Work : std::uintptr_t { controllers = 1, echoes = 2, monitorCopies = 4, drops = 8 };

    RenderPort() {
        source = DispatchSourceUserDataOr::make(DispatchQueue::main());
        source->setEventHandler([this] { service(); });
        source->activate();
    }
    RenderPort(const RenderPort&) = delete;
    RenderPort& operator=(const RenderPort&) = delete;

    std::weak_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
    std::shared_ptr<AUMIDIMonitor> monitor;

    // Latest value per controller and one "changed" bit each: the value is stored before its
    // bit is published (release); the main thread takes the bits (acquire), then the values.
    std::array<std::atomic<std::uint8_t>, kControllers> controllerValues{};
    std::array<std::atomic<std::uint64_t>, kControllers / 64> changedControllers{};
    std::atomic<std::uint64_t> echoSlots{0};
    std::array<MonitorRecord, kMonitorRecords> records;
    std::size_t writeIndex = 0;  // render thread only
    std::size_t readIndex = 0;   // main thread only
    std::atomic<std::uint64_t> untraced{0};
    std::atomic<std::uint64_t> unmonitored{0};
    // Declared after the tables its handler reads, so it is cancelled before they go.
    std::shared_ptr<DispatchSourceUserDataOr> source;

    static std::optional<std::size_t> echoSlot(AUParameterAddress address) {
        constexpr auto count = AUParameterAddress(QOV_Dudurod_Extension_DSPKernel::kParameterCount);
        constexpr AUParameterAddress base = ParameterAddress::kControllerOffset;
        if (address < count) return std::size_t(address);
        if (address >= base && address - base < count) return std::size_t(count + (address - base));
        return std::nullopt;
    }
    static AUParameterAddress echoAddress(std::size_t slot) {
        constexpr auto count = std::size_t(QOV_Dudurod_Extension_DSPKernel::kParameterCount);
        return slot < count ? AUParameterAddress(slot)
                            : ParameterAddress::kControllerOffset + AUParameterAddress(slot - count);
    }

    // [render-thread] Keeps `value` as the latest of `controller` (0-127).
    void noteController(std::uint8_t controller, std::uint8_t value) noexcept {
        controllerValues[controller].store(value, std::memory_order_relaxed);
        changedControllers[controller / 64].fetch_or(std::uint64_t(1) << (controller % 64), std::memory_order_release);
    }

    // [render-thread] Marks `address` for an echo; returns the work it adds. An address the
    // kernel does not hold gets a job of its own, which logs that the tree lacks it.
    std::uintptr_t noteEcho(AUParameterAddress address) noexcept {
        if (const auto slot = echoSlot(address)) {
            echoSlots.fetch_or(std::uint64_t(1) << *slot, std::memory_order_release);
            return Work::echoes;
        }
        RenderPort* port = this;
        DispatchQueue::main().postRealtime([port, address] {
            if (auto u = port->unit.lock()) u->echoParameter(address);
        });
        return 0;
    }

    // [render-thread] Queues a copy of `slot` for the monitor; returns the work it adds.
    std::uintptr_t noteMonitorCopy(const AUMIDIEventEx& slot) noexcept {
        MonitorRecord& record = records[writeIndex];
        if (record.busy.load(std::memory_order_acquire)) {
            unmonitored.fetch_add(1, std::memory_order_relaxed);
            return Work::drops;
        }
        const AUMIDIEvent header = slot.event();
        record.time = header.eventSampleTime;
        record.type = header.eventType;
        record.length = std::min(slot.length(), AUMIDIEventEx::MAXBYTES);
        std::memcpy(record.bytes, slot.data(), record.length);
        record.busy.store(true, std::memory_order_release);
        writeIndex = (writeIndex + 1) % kMonitorRecords;
        return Work::monitorCopies;
    }

    // [render-thread] Counts trace lines that could not be queued; returns the work it adds.
    std::uintptr_t noteUntraced(std::size_t count) noexcept {
        if (count == 0) return 0;
        untraced.fetch_add(count, std::memory_order_relaxed);
        return Work::drops;
    }

    // [main-thread] Everything the render thread handed over since the last run: controllers
    // (ascending number, the latest value of each), echoes (address order), monitor copies
    // (arrival order), then one line per kind of loss.
    void service() {
        auto u = unit.lock();
        for (std::size_t word = 0; word < changedControllers.size(); ++word) {
            std::uint64_t changed = changedControllers[word].exchange(0, std::memory_order_acquire);
            while (changed) {
                const auto controller = std::uint8_t(word * 64 + std::size_t(std::countr_zero(changed)));
                changed &= changed - 1;
                const std::uint8_t value = controllerValues[controller].load(std::memory_order_relaxed);
                // The channel plays no part: control changes on every channel act alike.
                if (u) u->_processIncomingEvents(STATUS_CONTROLLER, 0, controller, value);
            }
        }
        std::uint64_t echoed = echoSlots.exchange(0, std::memory_order_acquire);
        while (echoed) {
            const auto slot = std::size_t(std::countr_zero(echoed));
            echoed &= echoed - 1;
            if (u) u->echoParameter(echoAddress(slot));
        }
        while (records[readIndex].busy.load(std::memory_order_acquire)) {
            MonitorRecord& record = records[readIndex];
            AUMIDIEventEx copy(record.type, record.bytes, record.length, record.time);
            record.busy.store(false, std::memory_order_release);
            readIndex = (readIndex + 1) % kMonitorRecords;
            monitor->addMonitoring(copy);
        }
        if (const std::uint64_t n = untraced.exchange(0, std::memory_order_relaxed)) {
            debugprint("QOV_Dudurod_Extension_AudioUnit::traceEvent() : WARNING: The main queue is full; " +
                       eventsWere(n) + " not traced.");
        }
        if (const std::uint64_t n = unmonitored.exchange(0, std::memory_order_relaxed)) {
            debugprint(std::string(kRenderBlock) + "WARNING: The MIDI monitor is behind; " + eventsWere(n) +
                       " not monitored.");
        }
    }
};

struct QOV_Dudurod_Extension_AudioUnit::RenderResources {
    std::shared_ptr<RenderPort> port;
    std::shared_ptr<AUMIDIEventStack> pool;
    std::shared_ptr<PublishedBlock<AUMIDIOutputEventBlock>> midiOutput;
    // Element 0 of the unit's output busses (the limiter unit's).
    std::shared_ptr<AUAudioUnitBus> outputBus;
    std::shared_ptr<QOV_Dudurod_ExtensionDSPKernelAdapter> kernelAdapter;
    AUInternalRenderBlock limiterRenderBlock;
    // The limiter's input: the buffers the kernel has just rendered (never the host's input).
    AURenderPullInputBlock limiterInput;
    const AudioBufferList* kernelOutput = nullptr;  // render thread only

    RenderResources() {
        limiterInput = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frameCount,
                              NSInteger, AudioBufferList* inputData) -> AUAudioUnitStatus {
            return serveKernelOutput(frameCount, inputData);
        };
    }

    // Jobs already posted may still point at the port: it is let go on the main queue, behind them.
    ~RenderResources() {
        if (port) DispatchQueue::main().async([keep = std::move(port)] {});
    }

    // [render-thread]
    AUAudioUnitStatus serveKernelOutput(AUAudioFrameCount frameCount, AudioBufferList* inputData) const {
        const AudioBufferList* source = kernelOutput;
        if (!source || !inputData) return kAudioUnitErr_NoConnection;
        if (inputData->mNumberBuffers > source->mNumberBuffers) return kAudioUnitErr_FormatNotSupported;
        const std::uint32_t bytes = frameCount * std::uint32_t(sizeof(float));
        for (std::uint32_t c = 0; c < inputData->mNumberBuffers; ++c) {
            const AudioBuffer& from = source->mBuffers[c];
            AudioBuffer& to = inputData->mBuffers[c];
            if (!from.mData || from.mDataByteSize < bytes) return kAudio_ParamError;
            if (!to.mData) {
                to.mData = from.mData;
            } else if (to.mData != from.mData) {
                if (to.mDataByteSize < bytes) return kAudio_ParamError;
                std::memcpy(to.mData, from.mData, bytes);
            }
            to.mDataByteSize = bytes;
        }
        return noErr;
    }

    // [render-thread] One cycle.
    AUAudioUnitStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                             const AURenderEvent* realtimeEventListHead,
                             const AURenderPullInputBlock* pullInputBlock);
};

// ---- Render block -------------------------------------------------------------------------------

AUInternalRenderBlock QOV_Dudurod_Extension_AudioUnit::internalRenderBlock() {
    auto resources = std::make_shared<RenderResources>();
    resources->limiterRenderBlock = wrapped()->internalRenderBlock();
    // Read for its log line; the block itself is read from the published holder every cycle.
    MIDIOutputEventBlock();
    resources->midiOutput = midiOutput_;
    resources->pool = std::make_shared<AUMIDIEventStack>();
    resources->port = std::make_shared<RenderPort>();
    resources->port->unit = self();
    resources->port->monitor = monitor_;
    resources->kernelAdapter = kernelAdapter_;
    resources->outputBus = (*wrapped()->outputBusses())[0];
    return [resources](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                       AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                       const AURenderEvent* events, const AURenderPullInputBlock* pullInputBlock) {
        return resources->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData, events,
                                 pullInputBlock);
    };
}

AUAudioUnitStatus QOV_Dudurod_Extension_AudioUnit::RenderResources::render(
    AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp, AUAudioFrameCount frameCount,
    NSInteger outputBusNumber, AudioBufferList* outputData, const AURenderEvent* realtimeEventListHead,
    const AURenderPullInputBlock* pullInputBlock) {
    const RenderThreadMark mark;
    auto& main = DispatchQueue::main();
    if (!outputBus->isEnabled()) return kAudioUnitErr_NoConnection;
    if (outputBusNumber != 0) {
        main.postPrintf("%sWARNING: We have a got a bus number != 0 : %ld\n", kRenderBlock, long(outputBusNumber));
        return noErr;
    }

    // What this cycle hands to the main thread besides its lines, sent as one signal.
    std::uintptr_t work = port->noteUntraced(traceEvent(realtimeEventListHead, 0, 0));

    // MIDI: controller value, thru to the host from a pool slot, copy for the monitor.
    const AUMIDIOutputEventBlock* midiOut = midiOutput->get();
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        if (event->head.eventType != AURenderEventType::MIDI) continue;
        if (event->MIDI.length > AUMIDIEventEx::MAXBYTES) {
            // A pool slot holds at most MAXBYTES: a longer event is not handled at all.
            main.postPrintf(
                "%sWARNING: A MIDI event of %u bytes is longer than %u bytes; it was not sent or monitored.\n",
                kRenderBlock, unsigned(event->MIDI.length), unsigned(AUMIDIEventEx::MAXBYTES));
            continue;
        }
        if (processIncomingEvents(event, *port)) work |= RenderPort::Work::controllers;
        AUMIDIEventEx& slot = *pool->next();
        if (!slot.InitializeWith(event->MIDI)) continue;
        if (midiOut && *midiOut) {
            const OSStatus sent = (*midiOut)(midiOutputSampleTime(event->head.eventSampleTime, timestamp),
                                             event->MIDI.cable, NSInteger(event->MIDI.length), slot.data());
            if (sent != noErr) main.postLine("SENDING MIDI OUT failed!");
        }
        work |= port->noteMonitorCopy(slot);
    }

    // Parameters: the kernel applies them at their sample times; the main thread only tells
    // the tree's observers.
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        const AURenderEventType type = event->head.eventType;
        if (type == AURenderEventType::Parameter || type == AURenderEventType::ParameterRamp) {
            work |= port->noteEcho(event->parameter.parameterAddress);
        }
    }
    port->source->orData(work);

    // Without the host's input the kernel would render its previous input buffer again.
    const AUAudioUnitStatus status =
        pullInputBlock && *pullInputBlock
            ? kernelAdapter->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                                    realtimeEventListHead, pullInputBlock)
            : kAudioUnitErr_NoConnection;
    if (status != noErr) {
        // Nothing was rendered: the limiter has nothing to work on and the host hears of it.
        main.postPrintf("%sERROR: We have a problem with the kernel! %d\n", kRenderBlock, int(status));
        return status;
    }

    // The output limiter runs only while its switch is exactly 1.
    if (kernelAdapter->getParameterEx(std::int32_t(ParameterAddress::kFinalLimiter)) == 1.0f) {
        kernelOutput = outputData;
        const AUAudioUnitStatus limited =
            limiterRenderBlock ? limiterRenderBlock(actionFlags, timestamp, frameCount, outputBusNumber, outputData,
                                                    nullptr, &limiterInput)
                               : kAudioUnitErr_NoConnection;
        kernelOutput = nullptr;
        if (limited != noErr) {
            main.postPrintf("%sERROR: We have a problem with the wrapped unit! %d\n", kRenderBlock, int(limited));
            return limited;
        }
    }
    return noErr;
}

// ---- MIDI input ---------------------------------------------------------------------------------

std::size_t QOV_Dudurod_Extension_AudioUnit::traceEvent(const AURenderEvent* event, NSInteger outputBusNumber,
                                                        NSInteger instance) {
    std::size_t untraced = 0;
    for (; event; event = event->head.next) {
        const AURenderEventType type = event->head.eventType;
        if (type != AURenderEventType::MIDI && type != AURenderEventType::MIDISysEx) continue;
        const AUMIDIEvent& midi = event->MIDI;
        const bool queued = DispatchQueue::main().postPrintf(
            "traceEvent() : %ld? %ld - time:%lld cable:%u MIDI = s:%u c:%u d1:%u d2:%u length: %u\n",
            long(outputBusNumber), long(instance), static_cast<long long>(midi.eventSampleTime), unsigned(midi.cable),
            unsigned(midi.data[0] & kStatusMask), unsigned(midi.data[0] & kChannelMask), unsigned(midi.data[1]),
            unsigned(midi.data[2]), unsigned(midi.length));
        if (!queued) ++untraced;
    }
    return untraced;
}

bool QOV_Dudurod_Extension_AudioUnit::processIncomingEvents(const AURenderEvent* event, RenderPort& port) {
    if (!event || event->head.eventType != AURenderEventType::MIDI) return false;
    if (event->MIDI.length > AUMIDIEventEx::MAXBYTES) return false;
    // The three inline bytes, whatever the event's length says; only a control change with a
    // controller number of 0-127 can drive a parameter.
    const std::uint8_t status = event->MIDI.data[0] & kStatusMask;
    const std::uint8_t controller = event->MIDI.data[1];
    if (status != STATUS_CONTROLLER || controller > 127) return false;
    port.noteController(controller, event->MIDI.data[2]);
    return true;
}

void QOV_Dudurod_Extension_AudioUnit::_processIncomingEvents(std::uint8_t status, std::uint8_t, std::uint8_t data1,
                                                             std::uint8_t data2) {
    switch (status) {
    case STATUS_CONTROLLER:
        setController(data1, data2);
        break;
    default:  // pitch bend, program change and every other kind: nothing
        break;
    }
}

void QOV_Dudurod_Extension_AudioUnit::setController(std::uint8_t controller, std::uint8_t value) {
    if (controller > 127) return;
    using namespace ParameterAddress;
    for (AUParameterAddress target = kFirstFlanger; target <= kLastFlanger; ++target) {
        const float assignment = getParameter(std::int32_t(controllerFor(target)));
        // Only a number from 0 up to 256 names a controller (its fraction dropped).
        if (!(assignment >= 0.0f && assignment < 256.0f)) continue;
        if (static_cast<std::uint8_t>(assignment) != controller) continue;
        // Every flanger parameter runs 0 to 1; a controller runs 0 to 127.
        setParameter(std::int32_t(target), float(value) / 127.0f);
    }
}

void QOV_Dudurod_Extension_AudioUnit::echoParameter(AUParameterAddress address) {
    auto tree = parameterTree();
    if (!tree) return;
    auto param = tree->parameterWithAddress(address);
    if (!param) {
        debugprint(kUnit + "::setParameter() : ERROR: The parameter with address " + numberText(address) +
                   " could not be found.");
        return;
    }
    param->notifyValueChanged(kernelValueForParameter(*kernelAdapter_, *param));
}
