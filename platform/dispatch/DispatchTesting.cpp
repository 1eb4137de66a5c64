/*
 * Runs main-queue drain passes until one runs nothing, so jobs posted during a pass also run, and
 * returns their total.
 */
#include "platform/dispatch/DispatchTesting.h"

#include "platform/dispatch/MainQueueRunner.h"

namespace testing_support {

std::size_t drainMainQueue() {
    std::size_t total = 0;
    for (;;) {
        const std::size_t n = main_queue_runner::drain();
        total += n;
        if (n == 0) return total;
    }
}

}  // namespace testing_support
