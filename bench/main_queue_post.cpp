// Cost of handing a line or a small job from the render thread to the main thread, and of
// the main thread printing it (into a sink that drops the text); cost of merging into a
// main-queue source (the render thread's one signal per cycle) and of the run it causes.
#include <benchmark/benchmark.h>

#include "kernel/ParameterAddresses.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/DispatchTesting.h"
#include "platform/foundation/LineSink.h"

namespace {

struct SilentSink {
    SilentSink() { previous = setLineSink([](OutputStream, std::string_view) {}); }
    ~SilentSink() { setLineSink(std::move(previous)); }
    LineSinkFunction previous;
};

void BM_PostLine(benchmark::State& state) {
    SilentSink sink;
    auto& main = DispatchQueue::main();
    std::size_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(main.postLine("unit received parameter : address:3, value:0.250000"));
        if (++n == 512) {  // keep records free: drain as the main thread would
            state.PauseTiming();
            testing_support::drainMainQueue();
            n = 0;
            state.ResumeTiming();
        }
    }
    testing_support::drainMainQueue();
}
BENCHMARK(BM_PostLine);

void BM_PostPrintf(benchmark::State& state) {
    SilentSink sink;
    auto& main = DispatchQueue::main();
    std::size_t n = 0;
    float value = 0.25f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(main.postPrintf("unit received parameter : address:%llu, value:%f\n",
                                                 static_cast<unsigned long long>(ParameterAddress::kDudurodDelay),
                                                 static_cast<double>(value)));
        if (++n == 512) {
            state.PauseTiming();
            testing_support::drainMainQueue();
            n = 0;
            state.ResumeTiming();
        }
    }
    testing_support::drainMainQueue();
}
BENCHMARK(BM_PostPrintf);

void BM_PostAndDrainLine(benchmark::State& state) {
    SilentSink sink;
    auto& main = DispatchQueue::main();
    for (auto _ : state) {
        main.postLine("a render-thread line");
        testing_support::drainMainQueue();
    }
}
BENCHMARK(BM_PostAndDrainLine);

// Merges while a run is already queued: what every cycle after the first pays until the
// main thread gets to it.
void BM_SourceMergeWhileQueued(benchmark::State& state) {
    auto source = DispatchSourceUserDataOr::make(DispatchQueue::main());
    source->setEventHandler([] {});
    source->activate();
    std::uintptr_t bit = 1;
    for (auto _ : state) {
        source->orData(bit);
        bit = bit == (std::uintptr_t(1) << 7) ? 1 : bit << 1;
    }
    testing_support::drainMainQueue();
}
BENCHMARK(BM_SourceMergeWhileQueued);

// One merge and the main thread's run of the handler.
void BM_SourceMergeAndRun(benchmark::State& state) {
    auto source = DispatchSourceUserDataOr::make(DispatchQueue::main());
    std::uintptr_t seen = 0;
    source->setEventHandler([&] { seen |= source->data(); });
    source->activate();
    for (auto _ : state) {
        source->orData(1);
        testing_support::drainMainQueue();
    }
    benchmark::DoNotOptimize(seen);
}
BENCHMARK(BM_SourceMergeAndRun);

}  // namespace
