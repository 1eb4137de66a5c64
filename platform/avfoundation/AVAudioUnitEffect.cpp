#include "platform/avfoundation/AVAudioUnitEffect.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "platform/avfoundation/AVAudioRenderPlan.h"
#include "platform/dispatch/DispatchQueue.h"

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
double AVAudioUnit::latency() const { return unit_ ? unit_->hostProperty(&AUAudioUnit::latency) : 0.0; }
NSInteger AVAudioUnit::numberOfInputs() const {
    return unit_ ? unit_->hostProperty(&AUAudioUnit::inputBusses)->count() : 0;
}
NSInteger AVAudioUnit::numberOfOutputs() const {
    return unit_ ? unit_->hostProperty(&AUAudioUnit::outputBusses)->count() : 0;
}

AVAudioFormatPtr AVAudioUnit::inputFormatForBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->hostProperty(&AUAudioUnit::inputBusses), bus) : nullptr;
    return b ? b->format() : nullptr;
}

AVAudioFormatPtr AVAudioUnit::outputFormatForBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->hostProperty(&AUAudioUnit::outputBusses), bus) : nullptr;
    return b ? b->format() : nullptr;
}

std::optional<std::string> AVAudioUnit::nameForInputBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->hostProperty(&AUAudioUnit::inputBusses), bus) : nullptr;
    return b ? b->name() : std::nullopt;
}

std::optional<std::string> AVAudioUnit::nameForOutputBus(NSInteger bus) const {
    auto b = unit_ ? busAt(unit_->hostProperty(&AUAudioUnit::outputBusses), bus) : nullptr;
    return b ? b->name() : std::nullopt;
}

AVAudioUnitEffect::AVAudioUnitEffect(const AudioComponentDescription& description) : AVAudioUnit(description) {}

AVAudioUnit::AVAudioUnit(std::shared_ptr<AUAudioUnit> unit)
    : description_(unit ? unit->componentDescription() : AudioComponentDescription{}), unit_(std::move(unit)) {
    if (unit_ && !takeWithheldHandle()) handle_ = dynamic_cast<OpaqueAudioComponentInstance*>(unit_.get());
}

AVAudioUnitEffect::AVAudioUnitEffect(std::shared_ptr<AUAudioUnit> unit) : AVAudioUnit(std::move(unit)) {}

void AVAudioUnit::instantiate(const AudioComponentDescription& description, AudioComponentInstantiationOptions options,
                              InstantiationHandler completion) {
    static std::once_flag builtIns;
    std::call_once(builtIns, registerBuiltInAudioComponents);
    DispatchQueue::global().async([description, options, completion = std::move(completion)] {
        std::expected<std::shared_ptr<AUAudioUnit>, Error> unit = std::unexpected(Error{});
        try {
            unit = AudioComponentRegistry::shared().instantiate(description, options);
        } catch (const std::bad_alloc&) {
            unit = std::unexpected(outOfMemoryError("The audio unit could not be made"));
        } catch (const std::exception& e) {
            unit = std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization, e.what()));
        } catch (...) {
            unit = std::unexpected(Error::osStatus(kAudioUnitErr_FailedInitialization));
        }
        if (!unit) {
            completion(nullptr, unit.error());
            return;
        }
        completion(std::make_shared<AVAudioUnitEffect>(std::move(*unit)), std::nullopt);
    });
}

namespace {

// How long an effect that comes into a playing graph takes to fade in from its input.
constexpr double kJoinFadeSeconds = 0.02;

// What the render thread needs of a hosted unit: its render block and a pull block that
// renders the node's input for the unit.
struct UnitRenderData {
    std::shared_ptr<const AURenderBlock> block;
    AURenderPullInputBlock pull;
    std::int64_t cycle = 0;
    AUAudioFrameCount frames = 0;
    // The unit's input buffers, handed to the source to render into (one per source channel).
    std::vector<float*> into;

    // Fade-in of a unit joining a playing graph: for its first `fadeFrames` frames the output
    // goes over from the unit's input (what played before it came in) to its own output, so
    // the switch neither clicks nor drops out. All sized when the plan is made.
    std::uint32_t fadeFrames = 0;
    std::uint32_t fadeDone = 0;
    std::vector<std::vector<float>> dry;  // this cycle's input, one per output channel
    bool dryValid = false;                // the unit pulled its input this cycle
    std::vector<float*> target;           // where the step's output was asked to go
};

// [render-thread] Keeps a copy of the input the unit was handed, per output channel (mono is
// spread, missing channels are silent), while the fade-in runs.
void keepDry(UnitRenderData& data, const AudioBufferList& input, AUAudioFrameCount frames) {
    const std::uint32_t n = input.mNumberBuffers;
    for (std::size_t c = 0; c < data.dry.size(); ++c) {
        const std::uint32_t from = n == 1 ? 0 : std::uint32_t(c);
        const auto* in = from < n ? static_cast<const float*>(input.mBuffers[from].mData) : nullptr;
        const std::size_t count = std::min<std::size_t>(frames, data.dry[c].size());
        if (in) std::copy_n(in, count, data.dry[c].data());
        else std::fill_n(data.dry[c].data(), count, 0.0f);
    }
    data.dryValid = true;
}

}  // namespace

bool AVAudioUnit::prepareChangesRender(const AVAudioRenderStep& step) const {
    const AVAudioFormatPtr input = step.inputs.empty() ? step.format : step.inputs[0].format;
    return !(unit_ && block_ && sameFormat(input, allocatedInput_) && sameFormat(step.format, allocatedOutput_) &&
             unit_->hostProperty(&AUAudioUnit::maximumFramesToRender) >= step.maxFrames);
}

bool AVAudioUnit::prepareStep(AVAudioRenderStep& step, Error& error) {
    if (!unit_) {
        error = Error::osStatus(kAudioUnitErr_Uninitialized, "The audio unit node holds no unit.");
        return false;
    }
    const AVAudioFormatPtr input = step.inputs.empty() ? step.format : step.inputs[0].format;
    const bool same = !prepareChangesRender(step);
    if (!same) {
        if (unit_->renderResourcesAllocated()) unit_->hostDeallocate();
        block_.reset();
        auto inputs = unit_->hostProperty(&AUAudioUnit::inputBusses);
        auto outputs = unit_->hostProperty(&AUAudioUnit::outputBusses);
        if (inputs && inputs->count() > 0 && !(*inputs)[0]->setFormat(input, error)) return false;
        if (!outputs || outputs->count() < 1) {
            error = Error::osStatus(kAudioUnitErr_InvalidElement, "The audio unit has no output bus.");
            return false;
        }
        if (!(*outputs)[0]->setFormat(step.format, error)) return false;
        if (unit_->hostProperty(&AUAudioUnit::maximumFramesToRender) < step.maxFrames)
            unit_->hostProperty(&AUAudioUnit::setMaximumFramesToRender, step.maxFrames);
        // The unit's set-up allocates (its render resources, its render block); out of memory
        // there is this step's failure, not an exception through the engine's caller's thread.
        try {
            if (!unit_->hostAllocate(error)) return false;
            block_ = std::make_shared<const AURenderBlock>(unit_->renderBlock());
        } catch (const std::bad_alloc&) {
            if (unit_->renderResourcesAllocated()) unit_->hostDeallocate();
            block_.reset();
            error = outOfMemoryError("The audio unit could not prepare to render");
            return false;
        }
        allocatedInput_ = input;
        allocatedOutput_ = step.format;
    }
    auto data = std::make_shared<UnitRenderData>();
    data->block = block_;
    AVAudioRenderStep* self = &step;
    UnitRenderData* raw = data.get();
    if (!step.inputs.empty()) data->into.resize(step.inputs[0].source->channels.size());
    if (step.joinsRunningGraph && !step.inputs.empty() && step.format) {
        data->fadeFrames = std::max<std::uint32_t>(1, std::uint32_t(step.format->sampleRate() * kJoinFadeSeconds));
        data->dry.assign(step.channels.size(), std::vector<float>(step.maxFrames, 0.0f));
        data->target.assign(step.channels.size(), nullptr);
    }
    data->pull = [self, raw](AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp, AUAudioFrameCount frames,
                             NSInteger bus, AudioBufferList* inputData) -> AUAudioUnitStatus {
        if (bus != 0 || self->inputs.empty() || !inputData) return kAudioUnitErr_NoConnection;
        AVAudioRenderStep& src = *self->inputs[0].source;
        // When the unit brings a buffer per channel, the source renders straight into them.
        bool direct = inputData->mNumberBuffers == raw->into.size();
        for (std::uint32_t c = 0; direct && c < inputData->mNumberBuffers; ++c) {
            raw->into[c] = static_cast<float*>(inputData->mBuffers[c].mData);
            direct = raw->into[c] != nullptr && inputData->mBuffers[c].mDataByteSize >= frames * sizeof(float);
        }
        const AUAudioUnitStatus status =
            AVAudioNode::pullSource(src, *timestamp, frames, raw->cycle, direct ? raw->into.data() : nullptr);
        if (status != 0) return status;
        const std::uint32_t n = std::min<std::uint32_t>(inputData->mNumberBuffers, std::uint32_t(src.channels.size()));
        for (std::uint32_t c = 0; c < inputData->mNumberBuffers; ++c) {
            AudioBuffer& b = inputData->mBuffers[c];
            float* from = c < n ? src.channels[c] : nullptr;
            if (!b.mData) {
                // In place: the unit reads (and may write) the source's buffer.
                if (!from) return kAudioUnitErr_FormatNotSupported;
                b.mData = from;
            } else if (from) {
                if (from != b.mData) std::copy_n(from, frames, static_cast<float*>(b.mData));
            } else {
                std::fill_n(static_cast<float*>(b.mData), frames, 0.0f);
            }
            b.mDataByteSize = frames * sizeof(float);
        }
        if (raw->fadeDone < raw->fadeFrames) keepDry(*raw, *inputData, frames);
        return 0;
    };
    step.data = std::move(data);
    return true;
}

void AVAudioUnit::releaseRender() {
    if (unit_ && unit_->renderResourcesAllocated()) unit_->hostDeallocate();
    block_.reset();
    allocatedInput_.reset();
    allocatedOutput_.reset();
}

AUAudioUnitStatus AVAudioUnit::renderStep(AVAudioRenderStep& step, const AudioTimeStamp& timestamp,
                                          AUAudioFrameCount frames, std::int64_t cycle) {
    auto* data = static_cast<UnitRenderData*>(step.data.get());
    if (!data || !data->block) return kAudioUnitErr_Uninitialized;
    data->cycle = cycle;
    data->dryValid = false;
    const bool fading = data->fadeDone < data->fadeFrames;
    AudioBufferList* out = step.bufferList->get();
    for (std::uint32_t c = 0; c < out->mNumberBuffers; ++c) {
        out->mBuffers[c].mData = step.channels[c];
        out->mBuffers[c].mDataByteSize = frames * sizeof(float);
        if (fading && c < data->target.size()) data->target[c] = step.channels[c];
    }
    AudioUnitRenderActionFlags flags = 0;
    const AUAudioUnitStatus status = (*data->block)(&flags, &timestamp, frames, 0, out, &data->pull);
    if (status != 0) return status;
    // The unit may have pointed the output at another buffer (in-place processing): the
    // output is then there for this cycle.
    for (std::uint32_t c = 0; c < out->mNumberBuffers; ++c) {
        if (auto* from = static_cast<float*>(out->mBuffers[c].mData)) step.channels[c] = from;
    }
    if (fading) {
        // A straight line from the input to the unit's output: both carry the same music,
        // so their sum keeps its level all the way.
        const std::uint32_t done = data->fadeDone;
        const float total = float(data->fadeFrames);
        if (data->dryValid) {
            for (std::size_t c = 0; c < data->target.size() && c < step.channels.size(); ++c) {
                const float* wet = step.channels[c];
                const float* dry = data->dry[c].data();
                float* mixed = data->target[c];
                for (AUAudioFrameCount i = 0; i < frames; ++i) {
                    const float g = std::min(1.0f, float(done + i + 1) / total);
                    mixed[i] = dry[i] + (wet[i] - dry[i]) * g;
                }
                step.channels[c] = mixed;
            }
        }
        data->fadeDone = std::uint32_t(std::min<std::uint64_t>(data->fadeFrames, std::uint64_t(done) + frames));
    }
    return 0;
}
