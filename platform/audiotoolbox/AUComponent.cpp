/*
 * Routes the C-level parameter calls to the handle's virtual methods, each inside a module call
 * for the object's owner, and lets tests capture set calls. Capture uses one process-wide record:
 * an atomic flag is tested before the mutex is taken, so while no recorder lives a set costs one
 * atomic load. A recorder's constructor clears and arms the record; its destructor disarms and
 * clears it.
 */
#include "platform/audiotoolbox/AUComponent.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/audiotoolbox/AUComponentTesting.h"
#include "platform/dispatch/ModuleCalls.h"

namespace {

struct Recording {
    std::atomic<bool> active{false};
    std::mutex mutex;
    std::vector<testing_support::ParameterWrite> writes;
};

// A function-local static, built on first use, so it exists whether a recorder or a parameter call
// comes first.
Recording& recording() {
    static Recording r;
    return r;
}

}  // namespace

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value,
                               std::uint32_t bufferOffsetInFrames) {
    auto& r = recording();
    // The acquire pairs with the recorder's release store. Recording happens before the null
    // check, so a null-handle call that returns -50 is still captured.
    if (r.active.load(std::memory_order_acquire)) {
        std::lock_guard lock(r.mutex);
        r.writes.push_back({unit, id, scope, element, value, bufferOffsetInFrames});
    }
    if (!unit) return kAudio_ParamError;
    // An instance of a module's class answers in the module's code: a call into it.
    module_calls::ModuleCall call(module_calls::ownerOfObject(unit), module_calls::CallKind::parameter);
    return unit->setInstanceParameter(id, scope, element, value, bufferOffsetInFrames);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* value) {
    // The pointer is checked as well because the result is written through it.
    if (!unit || !value) return kAudio_ParamError;
    module_calls::ModuleCall call(module_calls::ownerOfObject(unit), module_calls::CallKind::parameter);
    return unit->getInstanceParameter(id, scope, element, *value);
}

namespace testing_support {

ParameterWriteRecorder::ParameterWriteRecorder() {
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    r.writes.clear();
    // Clearing before arming keeps a new recorder from seeing an earlier recorder's writes.
    r.active.store(true, std::memory_order_release);
}

ParameterWriteRecorder::~ParameterWriteRecorder() {
    auto& r = recording();
    // Disarming before the clear stops concurrent sets from appending to the record being emptied.
    r.active.store(false, std::memory_order_release);
    std::lock_guard lock(r.mutex);
    r.writes.clear();
}

std::vector<ParameterWrite> ParameterWriteRecorder::writes() const {
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    // Returns a copy made under the lock, so the caller can read it while sets continue.
    return r.writes;
}

void ParameterWriteRecorder::clear() {
    auto& r = recording();
    std::lock_guard lock(r.mutex);
    r.writes.clear();
}

}  // namespace testing_support
