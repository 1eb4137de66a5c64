#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "effects/dudurod_audio_module.h"
#include "effects/sine_table.h"

namespace {

// Hosts may create instances on several threads at once; the shared sine table must be built
// exactly once and be complete before any instance reads it.
TEST(SineTableConcurrency, ModulesConstructedOnManyThreadsSeeOneCompleteTable) {
    constexpr int threads = 6;
    std::vector<std::unique_ptr<effects::dudurod_audio_module>> modules(threads);
    std::vector<float> first_outputs(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([t, &modules, &first_outputs] {
            auto m = std::make_unique<effects::dudurod_audio_module>();
            m->set_sample_rate(48000);
            m->activate();
            m->setParameter(effects::dudurod_audio_module::index_lfo, 1.f);
            std::vector<float> l(2048, 0.25f), r(2048, 0.25f);
            m->process(l.data(), r.data(), 2048);
            first_outputs[t] = l[2047];
            modules[t] = std::move(m);
        });
    }
    for (auto& th : pool) th.join();
    for (int t = 1; t < threads; ++t) EXPECT_EQ(first_outputs[t], first_outputs[0]) << "thread " << t;
    // Reference entries: int(65536 * sin(2*pi*i/4096)).
    const int* d = dsp::sine_table<int, 4096, 65536>::data;
    EXPECT_EQ(d[512], 46340);
    EXPECT_EQ(d[1024], 65536);
    EXPECT_EQ(d[3072], -65536);
}

}  // namespace
