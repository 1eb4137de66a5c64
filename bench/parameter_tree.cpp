// Cost of setting and reading a parameter through the plug-in's parameter tree, with the
// tree's value observer and value provider installed as the unit installs them and one token
// observer added as the plug-in's view adds it: from a host's audio thread (a thread marked as
// real time) and from the main thread. The kernel's "unit received parameter" line is part of
// every set (posted to the main queue on the audio thread, printed into a silent sink on the
// main thread); the main queue is drained outside the timing every 256 sets.
#include <benchmark/benchmark.h>

#include <memory>

#include "kernel/ParameterAddresses.h"
#include "kernel/QOV_Dudurod_ExtensionDSPKernelAdapter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"
#include "unit/QOV_Dudurod_Extension_Parameters.h"

namespace {

struct Rig {
    Rig() {
        previousSink = setLineSink([](OutputStream, std::string_view) {});
        parameters = std::make_unique<QOV_Dudurod_Extension_Parameters>(QOV_Dudurod_ExtensionDSPKernelAdapter::create());
        tree = parameters->parameterTree;
        param = tree->parameterWithAddress(ParameterAddress::kDudurodDepth);
        token = tree->tokenByAddingParameterObserver([this](AUParameterAddress, AUValue v) { heard = v; });
        testing_support::drainMainQueue();
    }
    ~Rig() {
        tree->removeParameterObserver(token);
        testing_support::drainMainQueue();
        setLineSink(std::move(previousSink));
    }

    LineSinkFunction previousSink;
    std::unique_ptr<QOV_Dudurod_Extension_Parameters> parameters;
    std::shared_ptr<AUParameterTree> tree;
    std::shared_ptr<AUParameter> param;
    AUParameterObserverToken token = 0;
    AUValue heard = 0.0f;
};

// Keeps the main queue's records free, as the main thread would, outside the timing.
void drainEvery(benchmark::State& state, std::size_t& n, std::size_t every) {
    if (++n < every) return;
    state.PauseTiming();
    testing_support::drainMainQueue();
    n = 0;
    state.ResumeTiming();
}

void setValues(benchmark::State& state, bool audioThread) {
    Rig rig;
    setCurrentThreadIsRealtime(audioThread);
    std::size_t n = 0;
    float value = 0.0f;
    for (auto _ : state) {
        rig.param->setValue(value);
        value = value >= 1.0f ? 0.0f : value + 1.0f / 64.0f;
        drainEvery(state, n, 256);
    }
    setCurrentThreadIsRealtime(false);
    testing_support::drainMainQueue();
    benchmark::DoNotOptimize(rig.heard);
}

void BM_SetValueOnAudioThread(benchmark::State& state) { setValues(state, true); }
BENCHMARK(BM_SetValueOnAudioThread);

void BM_SetValueOnMainThread(benchmark::State& state) { setValues(state, false); }
BENCHMARK(BM_SetValueOnMainThread);

// Lookup by address and set, as a host that keeps only the tree does.
void BM_SetByAddressOnAudioThread(benchmark::State& state) {
    Rig rig;
    setCurrentThreadIsRealtime(true);
    std::size_t n = 0;
    AUParameterAddress address = ParameterAddress::kDudurodDelay;
    for (auto _ : state) {
        rig.tree->parameterWithAddress(address)->setValue(0.5f);
        address = address == ParameterAddress::kGainOut ? ParameterAddress::kDudurodDelay : address + 1;
        drainEvery(state, n, 256);
    }
    setCurrentThreadIsRealtime(false);
    testing_support::drainMainQueue();
}
BENCHMARK(BM_SetByAddressOnAudioThread);

void BM_ValueOnAudioThread(benchmark::State& state) {
    Rig rig;
    setCurrentThreadIsRealtime(true);
    for (auto _ : state) benchmark::DoNotOptimize(rig.param->value());
    setCurrentThreadIsRealtime(false);
}
BENCHMARK(BM_ValueOnAudioThread);

}  // namespace
