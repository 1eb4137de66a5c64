// The audio unit's render blocks (its own, through the kernel, and the peak limiter's)
// allocate and free nothing: a counting replacement of the global allocation functions counts
// calls made on a thread while it is marked as rendering.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

#include "platform/dispatch/DispatchQueue.h"
#include "support/AudioUnitHost.h"

namespace {

thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};

void* countedAllocate(std::size_t size, std::size_t alignment = 0) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (size == 0) size = 1;
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
               : std::malloc(size);
}

// Memory from the replacement operator new comes from malloc and goes back to free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void countedFree(void* p) noexcept {
    if (p && tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

struct RenderScope {
    RenderScope() {
        gAllocations = 0;
        setCurrentThreadIsRealtime(true);
        tCounting = true;
    }
    ~RenderScope() {
        tCounting = false;
        setCurrentThreadIsRealtime(false);
    }
};

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
    if (void* p = countedAllocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t a) {
    if (void* p = countedAllocate(size, std::size_t(a))) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedFree(p); }

TEST(AudioUnitRenderAllocation, UnitAndLimiterBlocksAllocateNothing) {
    {
        RenderScope scope;
        delete new int(3);
        ASSERT_EQ(gAllocations.load(), 2) << "the counting hook is in place";
    }
    qovtest::AudioUnitHost host;
    auto unit = host.instantiate();
    ASSERT_TRUE(unit.has_value());
    ASSERT_TRUE(host.setOutputFormat(44100.0));
    Error error;
    ASSERT_TRUE(host.allocate(error));
    auto unitBlock = (*unit)->internalRenderBlock();
    auto limiterBlock = (*unit)->wrapped()->internalRenderBlock();

    qovtest::ChannelBuffers out(2, 512);
    qovtest::ChannelBuffers shape(2, 512);
    AudioBufferList* inPlace = shape.nullList();
    const AURenderPullInputBlock pull = [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount n,
                                           NSInteger, AudioBufferList* list) {
        for (std::uint32_t c = 0; c < list->mNumberBuffers; ++c) {
            auto* s = static_cast<float*>(list->mBuffers[c].mData);
            for (AUAudioFrameCount i = 0; i < n; ++i) s[i] = 4.0f * std::sin(0.05f * float(i + c));
        }
        return noErr;
    };
    AudioTimeStamp ts{};
    AudioUnitRenderActionFlags flags = 0;
    // One warm-up cycle each off the scope (first use of shared services).
    ASSERT_EQ(unitBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull), noErr);
    ASSERT_EQ(limiterBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull), noErr);
    long allocations = 0;
    {
        RenderScope scope;
        for (int cycle = 0; cycle < 8; ++cycle) {
            unitBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            limiterBlock(&flags, &ts, 512, 0, out.list(), nullptr, &pull);
            for (auto& b : {0u, 1u}) inPlace->mBuffers[b].mData = nullptr;
            limiterBlock(&flags, &ts, 512, 0, inPlace, nullptr, &pull);
        }
        allocations = gAllocations.load();
    }
    EXPECT_EQ(allocations, 0);
}
