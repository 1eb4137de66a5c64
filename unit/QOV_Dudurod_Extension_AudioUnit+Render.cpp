// The audio unit's render block and what it hands to the main thread: the debug trace of the
// cycle's MIDI events, MIDI thru to the host, the MIDI monitor's copies, the controller
// assignment and the parameter echo. Everything here that runs on the render thread copies
// into preallocated memory and posts through the main queue's lock-free path.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include "common/Logging.h"
#include "common/MIDIConstants.h"
#include "common/NumberText.h"
#include "kernel/ParameterAddresses.h"
#include "kernel/PublishedBlock.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "midi/AUMIDIEventEx.h"
#include "midi/AUMIDIEventStack.h"
#include "midi/AUMIDIMonitor.h"
#include "platform/audiotoolbox/AUAudioUnitBus.h"
#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/dispatch/DispatchQueue.h"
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
// thread fills a free record and posts its index; the main job copies it out and frees it.
struct MonitorRecord {
    std::atomic<bool> busy{false};
    AUEventSampleTime time = 0;
    AURenderEventType type = AURenderEventType::MIDI;
    std::uint32_t length = 0;
    std::uint8_t bytes[AUMIDIEventEx::MAXBYTES] = {};
};

}  // namespace

struct QOV_Dudurod_Extension_AudioUnit::RenderPort {
    // As many records as monitor copies can wait for the main thread before the main queue's
    // own preallocated records run out (each MIDI event posts two jobs).
    static constexpr std::size_t kMonitorRecords = DispatchQueue::kRealtimeRecordCount / 2;

    std::weak_ptr<QOV_Dudurod_Extension_AudioUnit> unit;
    std::shared_ptr<AUMIDIMonitor> monitor;
    std::array<MonitorRecord, kMonitorRecords> records;
    std::size_t nextRecord = 0;  // render thread only

    // [render-thread] Queues the controller task of one MIDI event.
    void postController(std::uint8_t d0, std::uint8_t d1, std::uint8_t d2) {
        RenderPort* port = this;
        DispatchQueue::main().postRealtime([port, d0, d1, d2] {
            if (auto u = port->unit.lock()) {
                u->_processIncomingEvents(d0 & kStatusMask, d0 & kChannelMask, d1, d2);
            }
        });
    }

    // [render-thread] Queues a copy of `slot` for the monitor.
    void postMonitorCopy(const AUMIDIEventEx& slot) {
        const std::size_t index = nextRecord;
        MonitorRecord& record = records[index];
        if (record.busy.load(std::memory_order_acquire)) {
            DispatchQueue::main().postPrintf("%sWARNING: The MIDI monitor is behind; an event was not monitored.\n",
                                             kRenderBlock);
            return;
        }
        nextRecord = (nextRecord + 1) % kMonitorRecords;
        const AUMIDIEvent header = slot.event();
        record.time = header.eventSampleTime;
        record.type = header.eventType;
        record.length = std::min(slot.length(), AUMIDIEventEx::MAXBYTES);
        std::memcpy(record.bytes, slot.data(), record.length);
        record.busy.store(true, std::memory_order_relaxed);
        RenderPort* port = this;
        if (!DispatchQueue::main().postRealtime([port, index] { port->deliverMonitorCopy(index); })) {
            record.busy.store(false, std::memory_order_relaxed);
        }
    }

    // [render-thread] Queues the echo of one parameter or ramp event.
    void postEcho(AUParameterAddress address) {
        RenderPort* port = this;
        DispatchQueue::main().postRealtime([port, address] {
            if (auto u = port->unit.lock()) u->echoParameter(address);
        });
    }

    // [main-thread]
    void deliverMonitorCopy(std::size_t index) {
        MonitorRecord& record = records[index];
        AUMIDIEventEx copy(record.type, record.bytes, record.length, record.time);
        record.busy.store(false, std::memory_order_release);
        monitor->addMonitoring(copy);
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
    auto& main = DispatchQueue::main();
    if (!outputBus->isEnabled()) return kAudioUnitErr_NoConnection;
    if (outputBusNumber != 0) {
        main.postPrintf("%sWARNING: We have a got a bus number != 0 : %ld\n", kRenderBlock, long(outputBusNumber));
        return noErr;
    }

    traceEvent(realtimeEventListHead, 0, 0);

    // MIDI: controller task, thru to the host from a pool slot, copy for the monitor.
    const AUMIDIOutputEventBlock* midiOut = midiOutput->get();
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        if (event->head.eventType != AURenderEventType::MIDI) continue;
        processIncomingEvents(event, *port);
        AUMIDIEventEx& slot = *pool->next();
        if (!slot.InitializeWith(event->MIDI)) {
            // The slot holds at most MAXBYTES; a longer event is neither sent nor monitored.
            main.postPrintf(
                "%sWARNING: A MIDI event of %u bytes is longer than %u bytes; it was not sent or monitored.\n",
                kRenderBlock, unsigned(event->MIDI.length), unsigned(AUMIDIEventEx::MAXBYTES));
            continue;
        }
        if (midiOut && *midiOut) {
            const OSStatus sent = (*midiOut)(midiOutputSampleTime(event->head.eventSampleTime, timestamp),
                                             event->MIDI.cable, NSInteger(event->MIDI.length), slot.data());
            if (sent != noErr) main.postLine("SENDING MIDI OUT failed!");
        }
        port->postMonitorCopy(slot);
    }

    // Parameters: the kernel applies them at their sample times; the main thread only tells
    // the tree's observers.
    for (const AURenderEvent* event = realtimeEventListHead; event; event = event->head.next) {
        const AURenderEventType type = event->head.eventType;
        if (type == AURenderEventType::Parameter || type == AURenderEventType::ParameterRamp) {
            port->postEcho(event->parameter.parameterAddress);
        }
    }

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

void QOV_Dudurod_Extension_AudioUnit::traceEvent(const AURenderEvent* event, NSInteger outputBusNumber,
                                                 NSInteger instance) {
    for (; event; event = event->head.next) {
        const AURenderEventType type = event->head.eventType;
        if (type != AURenderEventType::MIDI && type != AURenderEventType::MIDISysEx) continue;
        const AUMIDIEvent& midi = event->MIDI;
        DispatchQueue::main().postPrintf(
            "traceEvent() : %ld? %ld - time:%lld cable:%u MIDI = s:%u c:%u d1:%u d2:%u length: %u\n",
            long(outputBusNumber), long(instance), static_cast<long long>(midi.eventSampleTime), unsigned(midi.cable),
            unsigned(midi.data[0] & kStatusMask), unsigned(midi.data[0] & kChannelMask), unsigned(midi.data[1]),
            unsigned(midi.data[2]), unsigned(midi.length));
    }
}

void QOV_Dudurod_Extension_AudioUnit::processIncomingEvents(const AURenderEvent* event, RenderPort& port) {
    if (!event || event->head.eventType != AURenderEventType::MIDI) return;
    // The three inline bytes, whatever the event's length says.
    port.postController(event->MIDI.data[0], event->MIDI.data[1], event->MIDI.data[2]);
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
