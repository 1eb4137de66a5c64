/*
 * Binds an audio unit to the parametric panel and keeps the two in step. Assigning a unit bumps a
 * generation counter and queues a step on the main queue. That step, or viewDidLoad() if the view
 * was not yet loaded, runs connectPanel(). connectPanel() hands the panel this controller, prints
 * the parameter report, installs an observer on the parameter tree and pushes every current value
 * to the panel. Unit changes reach the panel through the observer, which hops to the main queue.
 * Panel edits reach the unit through the delegate callbacks.
 */
#include "interface/AudioUnitViewController.h"

#include <algorithm>
#include <limits>

#include "common/Folders.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/LineSink.h"

// Creates a controller with no scene; instantiate() then attaches the scene builder.
std::shared_ptr<AudioUnitViewController> AudioUnitViewController::makeBare() {
    return std::shared_ptr<AudioUnitViewController>(new AudioUnitViewController());
}

AudioUnitViewController::~AudioUnitViewController() {
    // Teardown: nothing of this controller may be called after it is gone.
    if (timer_) timer_->invalidate();
    removeParameterObserver();
}

// ---- factory ----

std::expected<AudioUnitViewController::AudioUnitPtr, Error> AudioUnitViewController::createAudioUnit(
    const AudioComponentDescription& componentDescription) {
    // The host's own instantiation options are not passed on.
    auto unit = QOV_Dudurod_Extension_AudioUnit::create(componentDescription, 0);
    // On failure the error is passed on unchanged and the current unit is left as it was.
    if (!unit) return std::unexpected(unit.error());
    setAudioUnit(*unit);
    return *unit;
}

// Error-pointer form of createAudioUnit: on failure it returns null and fills outError only when
// the pointer is non-null.
AudioUnitViewController::AudioUnitPtr AudioUnitViewController::createAudioUnitWithComponentDescription(
    const AudioComponentDescription& componentDescription, Error* outError) {
    auto unit = createAudioUnit(componentDescription);
    if (!unit) {
        if (outError) *outError = unit.error();
        return nullptr;
    }
    return *unit;
}

void AudioUnitViewController::setAudioUnit(AudioUnitPtr unit) {
    audioUnit_ = std::move(unit);
    // Every assignment is a new unit for the panel, even when the allocator hands the new unit
    // the address of one freed a moment ago.
    unitGeneration_.fetch_add(1, std::memory_order_acq_rel);
    printItems("AU Diagnostics: AUAudioUnit::didSet()");
    // shared_from_this() requires the controller to be owned by a shared_ptr, which makeBare()
    // guarantees.
    auto self = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    DispatchQueue::main().async([self] {
        if (!self->isViewLoaded()) {
            // viewDidLoad() connects the panel once the view is there.
            printItems("AU Diagnostics: WARNING: Plugin view is not loaded.");
            return;
        }
        // Skips the step when the unit has since been cleared, or when this generation is already
        // connected, for example by viewDidLoad().
        if (!self->audioUnit_ || self->isCurrentUnitConnected()) return;
        self->connectPanel();
    });
}

// For example, after two assignments the generation is 2. If only the first assignment was
// connected, connectedGeneration_ is 1 and this returns false.
bool AudioUnitViewController::isCurrentUnitConnected() const {
    return connectedGeneration_ == unitGeneration_.load(std::memory_order_acquire);
}

// The generation is read before any work, so an assignment made during the connection leaves a
// mismatch and its own queued step connects again. connectParameters() must run before
// updateView(), which reads parameters_. The generation is marked connected only at the end.
void AudioUnitViewController::connectPanel() {
    // The assignment this connection serves (a later one queues its own step).
    const std::uint64_t generation = unitGeneration_.load(std::memory_order_acquire);
    printItems("AU Diagnostics: We are about to connect the audio unit to its view controller.");
    if (mainView) mainView->setViewController(std::static_pointer_cast<AudioUnitViewController>(shared_from_this()));
    getPaths();
    connectParameters();
    updateView();
    connectedGeneration_ = generation;
}

// ---- view lifecycle ----

void AudioUnitViewController::viewDidLoad() {
    AUViewController::viewDidLoad();
    auto self = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    if (mainView) {
        mainView->delegate = self;
        mainView->setViewController(self);
        mainView->setCaption("QOV DUDUROD");
        mainView->setColor(QOVParametricViewBase::pink());
    }
    currentView_ = pluginView;
    if (currentView_) currentView_->isHidden = false;
    // The timer holds the controller weakly, so the controller can go away; teardown stops it.
    std::weak_ptr<AudioUnitViewController> weak = self;
    // Stops any earlier timer so that a repeated viewDidLoad() does not leave two timers running.
    if (timer_) timer_->invalidate();
    // Repeats every 0.04 s, 25 times per second. Once the controller is gone, the timer
    // invalidates itself.
    timer_ = Timer::scheduledTimer(0.04, true, [weak](Timer& t) {
        if (auto strong = weak.lock()) strong->onTimer(t);
        else t.invalidate();
    });
    if (!audioUnit_) {
        printItems("AudioUnitViewController: WARNING: The audio unit plugin is nil (yet?).");
        return;
    }
    // The unit came first: connect now (its assignment step found no view).
    if (!isCurrentUnitConnected()) connectPanel();
}

// Does nothing but warn while no unit is set.
void AudioUnitViewController::onTimer(Timer&) {
    if (!audioUnit_) printItems("WARNING: The Audio unit is not initialized.");
}

void AudioUnitViewController::prepare(UIStoryboardSegue& segue, const std::any&) {
    if (segue.identifier) printItems(*segue.identifier);
    if (segue.identifier && *segue.identifier == "showPresets") {
        // A destination of another class is a storyboard error: logged, never cast blindly.
        auto browser = std::dynamic_pointer_cast<FileViewControllerPresets>(segue.destination);
        if (!browser) {
            printItems("AudioUnitViewController: ERROR: The segue 'showPresets' does not lead to the preset browser.");
            return;
        }
        browser->delegate = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    }
}

// ---- parameter binding ----

std::vector<std::shared_ptr<AUParameter>> AudioUnitViewController::getParameters() {
    // Sorts the stored list in place by address and returns a copy of it.
    std::sort(parameters_.begin(), parameters_.end(),
              [](const auto& a, const auto& b) { return a->address() < b->address(); });
    return parameters_;
}

// The observer is removed from the tree only when both a token and a tree exist; the token is
// cleared in every case.
void AudioUnitViewController::removeParameterObserver() {
    if (parameterObserverToken_ && parameterTree_) parameterTree_->removeParameterObserver(*parameterObserverToken_);
    parameterObserverToken_.reset();
}

void AudioUnitViewController::connectParameters() {
    if (!audioUnit_) {
        printItems("AudioUnitViewController::connectParameters() : WARNING: The audio unit is nil.");
        return;
    }
    printItems("AudioUnitViewController::connectParameters() : Retriving parameters from the audio unit: ");
    auto tree = audioUnit_->parameterTree();
    if (!tree) {
        printItems("AudioUnitViewController::connectParameters() : Retriving the parameter tree from the audio unit failed.");
        return;
    }
    // The observer on the previous tree goes before a new one is added.
    removeParameterObserver();
    parameterTree_ = tree;
    printItems("AudioUnitViewController::connectParameters() : Extracting at the parameter tree: ");
    extractParameters("parameterTree", parameterTree_, 0);
    // Replaces the cached list that updateView() and getParameters() read.
    parameters_ = parameterTree_->allParameters();

    // The observer holds the controller weakly so it does not keep the controller alive.
    std::weak_ptr<AudioUnitViewController> weak =
        std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    // [any-thread] Called on the thread that changed the value.
    const AUParameterObserverToken token = parameterTree_->tokenByAddingParameterObserver(
        [weak](AUParameterAddress address, AUValue value) {
            auto strong = weak.lock();
            if (!strong) {
                printItems("AudioUnitViewController::connectParameters() : The strong self shit is nil.");
                return;
            }
            // The panel is updated only on the main queue, whichever thread reported the change.
            DispatchQueue::main().async([strong = std::move(strong), address, value] {
                if (strong->mainView) strong->mainView->setParameter(static_cast<std::int64_t>(address), value);
            });
        });
    // A zero token counts as failure, and the token cleared above then stays empty.
    if (token != 0) parameterObserverToken_ = token;
    if (!parameterObserverToken_) {
        printItems("AudioUnitViewController::connectParameters() : ERROR: Could not initialize parameter observer.");
    } else {
        printItems("AudioUnitViewController::connectParameters() : Connected parameters to the plugins interface.");
    }
}

// Pushes each cached parameter's current value to the panel. It does nothing without a unit or a
// panel.
void AudioUnitViewController::updateView() {
    if (!audioUnit_ || !mainView) return;
    const auto list = parameters_;
    for (const auto& p : list) mainView->setParameter(static_cast<std::int64_t>(p->address()), p->value());
}

// For example, an address of -1 or 2147483648 is rejected, while 2147483647 is passed on.
void AudioUnitViewController::onQOVParametricViewParameter(std::int64_t address, float value) {
    if (!audioUnit_) return;
    // The unit takes signed 32-bit addresses; anything else names no parameter.
    if (address < 0 || address > std::numeric_limits<std::int32_t>::max()) {
        printItems("AudioUnitViewController: ERROR: The parameter address " + std::to_string(address) +
                   " is not available.");
        return;
    }
    audioUnit_->setParameter(static_cast<std::int32_t>(address), value);
}

void AudioUnitViewController::onQOVTemplateViewParameter(std::int64_t address, float value) {
    onQOVParametricViewParameter(address, value);
}

// Read-only parameter reports from the panel are ignored.
void AudioUnitViewController::onQOVParametricViewParameterReadOnly(std::int64_t, float) {}

void AudioUnitViewController::onQOVTemplateViewOption(std::int64_t, float) {}

// Only option 0 is handled: its value is the contrast, applied to both the frame plate and the
// panel. Other options are ignored.
void AudioUnitViewController::onQOVParametricViewOption(std::int64_t address, float value) {
    if (address != 0) return;
    if (pluginFrame) pluginFrame->setContrast(value);
    if (mainView) mainView->setContrast(static_cast<double>(value));
}

// Negative addresses are never looked up and are reported as unavailable, just like unknown ones.
void AudioUnitViewController::setParameter(std::int64_t address, float value) {
    if (!parameterTree_) return;
    auto p = address < 0 ? nullptr : parameterTree_->parameterWithAddress(static_cast<AUParameterAddress>(address));
    if (!p) {
        printItems("AudioUnitViewController: ERROR: The parameter address " + std::to_string(address) +
                   " is not available.");
        return;
    }
    p->setValue(value);
}

// Returns 0 both when there is no tree and when the address is unknown, so a real value of 0
// cannot be told apart from a failure.
float AudioUnitViewController::getParameter(std::int64_t address) {
    if (!parameterTree_) return 0;
    auto p = address < 0 ? nullptr : parameterTree_->parameterWithAddress(static_cast<AUParameterAddress>(address));
    if (!p) {
        printItems("AudioUnitViewController: ERROR: The parameter address " + std::to_string(address) +
                   " is not available.");
        return 0;
    }
    return p->value();
}
