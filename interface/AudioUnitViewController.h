// The plug-in's principal view controller and, at the same time, its audio-unit factory. A
// host (or the extension loader standing in for one) builds it from its storyboard
// (`instantiate()`), asks it for the audio unit (`createAudioUnit(with:)`) and shows its view:
// the frame plate, the drawn parameter panel, the info overlay, the contrast, brightness and
// freeze controls and five gesture recognisers.
//
// Binding: the panel is connected to the unit's parameter tree by whichever comes last, the
// unit's arrival (view already loaded) or the view's loading (unit already present). A
// connection writes the parameter-tree report, caches the parameter list, installs one
// parameter observer (removing the previous one first) and pushes every value into the panel.
// The observer may be called on any thread; it holds the controller weakly and hands the value
// to the main queue. Panel edits go to the unit's setParameter.
//
// Lifetime: the panel, the timer, the observer and the overlay's animations hold the
// controller weakly; teardown removes the observer and stops the timer.
// Everything is [main-thread] unless marked otherwise.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/Easing.h"
#include "interface/PluginFrameEx.h"
#include "interface/QOVParametricView.h"
#include "interface/QOVParametricViewSource.h"
#include "platform/audiotoolbox/AUParameters.h"
#include "platform/audiotoolbox/CoreAudioTypes.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDocumentPickerViewController.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UIViewController.h"
#include "presets/FileViewControllerPresets.h"
#include "unit/QOV_Dudurod_Extension_AudioUnit.h"

class AudioUnitViewController : public AUViewController,
                                public QOVParametricViewDelegate,
                                public QOVParametricViewSource,
                                public FileViewControllerPresetsDelegate,
                                public UIDocumentPickerDelegate {
public:
    using AudioUnitPtr = std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>;

    // The storyboard path: a controller with every field at its initial value whose view, when
    // it loads, is built with all outlets, actions and the "showPresets" segue connected.
    static std::shared_ptr<AudioUnitViewController> instantiate();
    // A controller without a storyboard (outlets stay empty; for tests of single operations).
    static std::shared_ptr<AudioUnitViewController> makeBare();
    ~AudioUnitViewController() override;

    // ---- factory ----
    // [any-thread] Builds the unit for `componentDescription` (always with empty options),
    // keeps it and returns it; a construction error is returned and nothing changes.
    std::expected<AudioUnitPtr, Error> createAudioUnit(const AudioComponentDescription& componentDescription);
    // [any-thread] The selector form: the unit, or null with the error stored in `outError`
    // when one is given.
    AudioUnitPtr createAudioUnitWithComponentDescription(const AudioComponentDescription& componentDescription,
                                                         Error* outError);

    AudioUnitPtr audioUnit() const { return audioUnit_; }
    // [any-thread] Every assignment runs the assignment step: the didSet line on the calling
    // thread, then the connection on the main queue when the view is loaded.
    void setAudioUnit(AudioUnitPtr unit);

    // ---- fields ----
    bool useObservers = true;
    bool touchesLocked = false;
    bool isSizeable = true;
    CGFloat ratio = 1.0;
    bool fitToHeight = true;
    std::string reasonForQuestion;
    std::string reasonForImport;

    // Outlets (connected by the storyboard before viewDidLoad()).
    std::shared_ptr<PluginFrameEx> pluginFrame;
    std::shared_ptr<UIView> pluginView;
    std::shared_ptr<QOVParametricView> mainView;
    std::shared_ptr<UIView> infoView;
    std::shared_ptr<UILabel> infoMessage;
    std::shared_ptr<UIButton> contrastButton;
    std::shared_ptr<UISlider> brightnessSlider;
    std::shared_ptr<UIButton> freezeButton;
    std::shared_ptr<UIPanGestureRecognizer> panGesture;
    std::shared_ptr<UIPinchGestureRecognizer> pinchGesture;
    std::shared_ptr<UITapGestureRecognizer> doubleTapGesture;
    std::shared_ptr<UITapGestureRecognizer> tapGesture;
    std::shared_ptr<UILongPressGestureRecognizer> longPressGesture;
    // The button that opens the preset browser (performs "showPresets").
    std::shared_ptr<UIButton> presetsButton;

    // ---- view lifecycle ----
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void prepare(UIStoryboardSegue& segue, const std::any& sender) override;

    // ---- parameter binding ----
    std::vector<std::shared_ptr<AUParameter>> getParameters() override;
    std::shared_ptr<AUParameterTree> getParameterTree() override { return parameterTree_; }
    void setTouchesLocked(bool locked) override { touchesLocked = locked; }
    void connectParameters();
    void updateView();
    void onQOVParametricViewParameter(std::int64_t address, float value) override;
    void onQOVParametricViewParameterReadOnly(std::int64_t address, float value) override;
    void onQOVParametricViewOption(std::int64_t address, float value) override;
    void onQOVTemplateViewParameter(std::int64_t address, float value);
    void onQOVTemplateViewOption(std::int64_t address, float value);
    void setParameter(std::int64_t address, float value);
    float getParameter(std::int64_t address);
    // True while an observer of this controller is installed on a tree.
    bool hasParameterObserver() const { return parameterObserverToken_.has_value(); }

    // ---- info overlay ----
    void showInfo(const std::string& string);
    void hideInfo();

    // ---- layout and gestures ----
    void onContrastButton(UIButton& sender);
    void onBrightnessSlider(UISlider& sender);
    void onFreezeButton(UIButton& sender);
    void onPanGesture(UIPanGestureRecognizer& sender);
    void onPinchGesture(UIPinchGestureRecognizer& sender);
    void onDoubleTapGesture(UITapGestureRecognizer& sender);
    void onTapGesture(UITapGestureRecognizer& sender);
    void onlongPressGesture(UILongPressGestureRecognizer& sender);
    void centerpluginView();
    // The row of controls a long press shows runs along the bottom edge of the host's area:
    // this high, this far above the edge, and at least this far below the panel's frame (the
    // brightness slider's thumb stands 2.25 points above the row; the frame stays clear of it
    // by 1.25 points, as in the program's 512-point area).
    static constexpr CGFloat kControlRowHeight = 20;
    static constexpr CGFloat kControlRowInset = 3;
    static constexpr CGFloat kControlRowGap = 3.5;
    bool isViewVisible(const UIView& view) const;
    std::shared_ptr<UIView> currentView() const { return currentView_; }
    bool lockAutoLayout() const { return lockAutoLayout_; }
    CGRect controlFrame() const { return controlFrame_; }

    // ---- preset files (load, save under a confirmed free name, import, export) ----
    // Loads the chosen preset file (a regular file under the Documents folder's "Presets/")
    // through the unit; "A preset was loaded." on success.
    void onPresetFileSelect(long index, const std::string& path) override;
    // Proposes a free name and asks for the name; the preset is written on OK, never over an
    // existing file.
    void onPresetFileSave() override;
    // Opens the picker for one file to import.
    void onPresetFileImport() override;
    // Opens the picker to place a copy of the preset file `file` (under "Presets/").
    void onPresetFileExport(const std::string& file) override;
    // The name prompts; `_for` names the kind of file and travels from prompt to prompt.
    void alertFileName(const std::string& _for, const std::string& defaultName);
    void alertFileName2(const std::string& _for, const std::string& defaultName);
    // A message alert with one "OK" button; `completion` runs once the alert is on screen.
    void alert(const std::string& caption, const std::string& message, std::function<void()> completion = {});
    // A question alert with "Yes" and "No"; `completion` as above.
    void alertQuestion(const std::string& caption, const std::string& question, std::function<void()> completion = {});
    void openFilePicker();
    void openFilePicker(const std::vector<URL>& urls);
    void documentPicker(UIDocumentPickerViewController& controller, const std::vector<URL>& urls) override;
    void documentPicker(UIDocumentPickerViewController& controller, const URL& url) override;
    void documentPickerWasCancelled(UIDocumentPickerViewController& controller) override;
    void shareFile(const URL& url);

    // ---- parameter tree report ----
    void extractParameters(const std::string& name, const std::shared_ptr<AUParameterGroup>& tree, int level);
    void printParameter(AUParameter& parameter, int level);
    void verboseFlags(AudioUnitParameterOptions flags, int level);
    static std::string verboseParameterKind(std::uint32_t kind);

    // The running 0.04 s timer (none before the view loads).
    const std::shared_ptr<Timer>& timer() const { return timer_; }

protected:
    AudioUnitViewController() = default;

private:
    void onTimer(Timer& instance);
    // Connects the panel to the current unit: the view-controller references, folders,
    // parameters and values.
    void connectPanel();
    // Whether the panel is connected to the unit of the latest assignment.
    bool isCurrentUnitConnected() const;
    void removeParameterObserver();
    void resetpluginView(CGFloat w, CGFloat h, CGFloat inset = 0);
    // `frame` (a fit of the plug-in view into an area `h` high) moved up, and when at the top
    // shrunk, until the panel's frame ends above the control row.
    CGRect clearOfControlRow(CGRect frame, CGFloat h, CGFloat inset) const;
    void doTranslationTransform(UIView& view, CGRect origin, CGPoint position);
    void doScalingTransform(UIView& view, CGRect origin, CGFloat scaling);
    void startAnimation(float source, float destination, std::int64_t frames, EnumEasing type, bool isShow);
    std::string testForPresetName(const std::string& name);
    // A name prompt with `message`; its field shows `fieldText`, or `defaultName` without one.
    void presentFileNamePrompt(const std::string& message, const std::string& _for, const std::string& defaultName,
                               const std::optional<std::string>& fieldText = std::nullopt);
    void onFileNameConfirmed(const std::string& typed, const std::string& _for, const std::string& defaultName);
    void importPreset(const URL& sourceURL);
    // After an export: an alert names the folder and the name the file took there.
    void tellExported(UIDocumentPickerViewController& controller, const std::vector<URL>& urls);

    AudioUnitPtr audioUnit_;
    std::shared_ptr<Timer> timer_;
    bool lockAutoLayout_ = false;
    CGRect controlFrame_{0, 0, 0, 0};
    std::optional<AUParameterObserverToken> parameterObserverToken_;
    std::shared_ptr<AUParameterTree> parameterTree_;
    std::vector<std::shared_ptr<AUParameter>> parameters_;
    std::shared_ptr<UIView> currentView_;
    // Unit assignments are counted; the panel remembers the count it was connected at, so a
    // view load and a queued assignment step do not both connect the same unit, and a new unit
    // is always connected, whatever address it was given. 0: nothing connected yet.
    std::atomic<std::uint64_t> unitGeneration_{0};
    std::uint64_t connectedGeneration_ = 0;
};
