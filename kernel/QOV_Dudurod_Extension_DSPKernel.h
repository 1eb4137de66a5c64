// The plug-in's real-time kernel: holds the value of every audio-unit parameter, forwards the
// flanger parameters to the flanger module and renders each segment of a cycle by copying input
// to output and running the flanger in place on the two output channels. It also carries a
// band-split filter bank and a wavetable modulator that follow the sample rate but never touch
// the audio. The kernel adapter holds one kernel by value and is its only user.
//
// Threads: values are set from the main thread, the host's parameter thread and (as render
// events) the render thread, without locks. Every value is a relaxed atomic. A value set off
// the render thread is stored and marked; the kernel hands marked flanger values to the module
// at the start of the next rendered segment, so the module is only ever touched on the render
// thread. Render events reach the module at their exact sample.
// Configuration calls (init, setSamplerate, reset, setMaximumFramesToRender) come from the
// thread that allocates render resources while no cycle runs.
#pragma once

#include "effects/dudurod_audio_module.h"
#include "kernel/BandSplitFilter3.h"
#include "kernel/Modulator.h"
#include "kernel/ParameterAddresses.h"
#include "kernel/dsp/DSPKernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

class QOV_Dudurod_Extension_DSPKernel : public DSPKernel {
public:
    // Value slots (addresses 0 to ParameterAddress::kLastFlanger) and as many controller slots
    // (those addresses plus ParameterAddress::kControllerOffset).
    static constexpr std::size_t kParameterCount = ParameterAddress::kValueCount;

    QOV_Dudurod_Extension_DSPKernel();

    // [main-thread] Sample rate (Hz) and channel count for the cycles that follow; then reset().
    void init(int channelCount, double sampleRate);
    // [main-thread] Sample rate in Hz (finite, at least 1; other values are ignored). Restarts
    // the flanger: both delay lines are cleared and the LFOs start again.
    void setSamplerate(float rate);
    // [main-thread] Sample rate in Hz.
    float getSamplerate() const { return fSamplerate; }
    // [main-thread] Resets the filter bank only; the flanger's delay tails keep ringing.
    void reset();

    // [any-thread] Stores a parameter value and prints it (posts the line from a thread marked
    // as a render thread). Value slots take 0..1, controller slots a MIDI controller number
    // 0..255 (the ranges of the parameter table); values are clamped to those ranges, NaN and
    // other addresses are ignored. Flanger values reach the module at the start of the next
    // rendered segment.
    void setParameter(AUParameterAddress address, AUValue value);
    // [any-thread] The stored value; NaN for controller slots never set, 0 for other addresses.
    AUValue getParameter(AUParameterAddress address) const;

    // [any-thread] Largest cycle the host may render, in frames.
    AUAudioFrameCount getMaximumFramesToRender() const { return maxFrames.load(std::memory_order_relaxed); }
    void setMaximumFramesToRender(AUAudioFrameCount frames) { maxFrames.store(frames, std::memory_order_relaxed); }

    // [any-thread] Host bypass: while set, output is the input.
    bool getBypassed() const { return bBypass.load(std::memory_order_relaxed); }
    void setBypassed(bool bypassed) { bBypass.store(bypassed, std::memory_order_relaxed); }

    // [render-thread] The buffer lists of the cycle that follows (either may be null).
    void setBuffers(const AudioBufferList* in, AudioBufferList* out, int outputNumber);

    // [render-thread]
    void process2(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) override;
    void process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset) override;
    void setParameterAutomated(AUParameterAddress address, AUValue value, AUEventSampleTime time) override;
    void handleMIDIEvent(const AUMIDIEvent& midiEvent) override;

    // Read-only views for the owner and tests.
    int channelCount() const { return numChannels; }
    const effects::dudurod_audio_module& flanger() const { return dudurod; }
    const BandSplitFilter3& filterBank() const { return bands; }
    const Modulator& modulator() const { return mod; }

private:
    // Where a value for `address` lives, or null for addresses the kernel does not hold.
    const std::atomic<float>* slot(AUParameterAddress address) const;
    std::atomic<float>* slot(AUParameterAddress address) {
        return const_cast<std::atomic<float>*>(static_cast<const QOV_Dudurod_Extension_DSPKernel*>(this)->slot(address));
    }
    // Validates and stores; returns the stored value, or NaN when the call is ignored.
    float store(AUParameterAddress address, AUValue value);
    // [render-thread] Hands values marked off the render thread to the flanger module.
    void applyMarkedValues();

    int numChannels = 2;
    const AudioBufferList* inBufferListPtr = nullptr;
    AudioBufferList* outBufferListPtr = nullptr;
    int currentOutputNumber = 0;
    float fSamplerate = 48000.0f;
    std::atomic<float> fParameters[kParameterCount];
    std::atomic<float> fControllers[kParameterCount];
    Modulator mod;
    BandSplitFilter3 bands;
    effects::dudurod_audio_module dudurod;
    std::atomic<bool> bBypass{false};
    bool midiThru = false;
    std::atomic<AUAudioFrameCount> maxFrames{4096};
    // Bit n set: fParameters[n] changed off the render thread and the module has not seen it.
    std::atomic<std::uint32_t> markedValues{0};
    static_assert(kParameterCount <= 32, "one mark bit per value slot");
};
