#include "platform/avfoundation/AVAudioUnitEffect.h"

#include <atomic>
#include <mutex>

#include "platform/audiotoolbox/AUAudioUnitBusArray.h"
#include "platform/audiotoolbox/AudioComponentRegistry.h"
#include "platform/audiotoolbox/BuiltInPeakLimiter.h"
#include "platform/avfoundation/AVAudioUnitTesting.h"

namespace {

std::atomic<int> withheldHandles{0};

bool takeWithheldHandle() {
    int n = withheldHandles.load();
    while (n > 0) {
        if (withheldHandles.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

std::shared_ptr<AUAudioUnitBus> busAt(const std::shared_ptr<AUAudioUnitBusArray>& array, NSInteger index) {
    return array ? (*array)[index] : nullptr;
}

}  // namespace

namespace testing_support {
void withholdNextInstanceHandles(int count) { withheldHandles.store(count); }
}  // namespace testing_support

AVAudioUnit::AVAudioUnit(const AudioComponentDescription& description) : description_(description) {
    static std::once_flag builtIns;
    std::call_once(builtIns, registerBuiltInAudioComponents);
    auto unit = AudioComponentRegistry::shared().instantiate(description, 0);
    if (!unit || !*unit) return;
    unit_ = std::move(*unit);
    if (!takeWithheldHandle()) handle_ = dynamic_cast<OpaqueAudioComponentInstance*>(unit_.get());
}

std::optional<std::string> AVAudioUnit::name() const { return unit_ ? unit_->audioUnitName() : std::nullopt; }
double AVAudioUnit::latency() const { return unit_ ? unit_->latency() : 0.0; }
NSInteger AVAudioUnit::numberOfInputs() const { return unit_ ? unit_->inputBusses()->count() : 0; }
NSInteger AVAudioUnit::numberOfOutputs() const { return unit_ ? unit_->outputBusses()->count() : 0; }

AVAudioFormatPtr AVAudioUnit::inputFormatForBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->inputBusses(), bus) : nullptr;
    return b ? b->format() : nullptr;
}

AVAudioFormatPtr AVAudioUnit::outputFormatForBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->outputBusses(), bus) : nullptr;
    return b ? b->format() : nullptr;
}

std::optional<std::string> AVAudioUnit::nameForInputBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->inputBusses(), bus) : nullptr;
    return b ? b->name() : std::nullopt;
}

std::optional<std::string> AVAudioUnit::nameForOutputBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->outputBusses(), bus) : nullptr;
    return b ? b->name() : std::nullopt;
}

AVAudioUnitEffect::AVAudioUnitEffect(const AudioComponentDescription& description) : AVAudioUnit(description) {}
