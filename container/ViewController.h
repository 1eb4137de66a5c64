// ViewController: the program's one main screen. When its view has loaded it creates the
// component finder (which searches for the flanger and instantiates it) and becomes the
// delegate of the finder and of its player. When the finder reports the effect, the screen
// asks the effect for its own view controller and embeds that view in the placeholder
// `pluginView`. The unit button shows and hides the placeholder; Play and Stop (only the one
// naming the next action is visible) both toggle the looped playback; the help control opens
// the maker's help page and the help screen.
//
// Built by the main storyboard (MainStoryboard.h), which connects the six outlets and binds
// the actions and segues before viewDidLoad(). View work is [main-thread]; the finder's
// callbacks arrive on the thread that completed the instantiation (see below).
#pragma once

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "container/AUEnginePlayer.h"
#include "container/AUExtensionManager.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIDocumentPickerViewController.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIViewController.h"

class ViewController : public UIViewController,
                       public AUExtensionManagerDelegate,
                       public AUEnginePlayerDelegate,
                       public UIDocumentPickerDelegate {
public:
    // The address of the maker's help page, opened by the help control.
    static constexpr const char* kHelpPageAddress = "https://www.qov-audio.example/dudurod/help/";
    // How often the screen looks at the recording while the loop plays.
    static constexpr double kRecordingWatchSeconds = 0.1;

    // The storyboard path (init(coder:)): fields at their defaults; the storyboard sets the
    // scene builder that connects the outlets when the view loads.
    static std::shared_ptr<ViewController> make();
    ~ViewController() override = default;

    // Outlets (strong; connected by the storyboard before viewDidLoad()).
    std::shared_ptr<UIView> pluginView;
    std::shared_ptr<UIButton> buttonUnit;
    std::shared_ptr<UIButton> buttonInfo;
    std::shared_ptr<UIButton> buttonHelp;
    std::shared_ptr<UIButton> playButton;
    std::shared_ptr<UIButton> stopButton;

    // The component the finder searches for (the flanger; tests name others). Read once, by
    // viewDidLoad().
    AudioComponentDescription searchDescription = AUExtensionManager::kComponentDescription;

    // ---- finder and player callbacks ----
    // [instantiation thread] Logs, then asks the effect for its view controller; the
    // embedding itself runs on the main thread.
    void onFoundComponent(std::shared_ptr<AVAudioUnit> unit) override;
    // [instantiation thread] Nothing.
    void onEngineInitialized() override;
    // [main-thread] Play hidden exactly when playing, Stop hidden exactly when not. While the
    // loop plays, the screen watches the recording (--audio wav:): when writing it fails (a
    // full disk, a file-size limit) the loop is stopped, so the button reads Play again, and an
    // alert tells why at once.
    void onPlayerStateChanged(bool playing) override;
    void onFileSelect(const std::string& file) override;
    void onLoop(std::int64_t count) override;

    // ---- actions ----
    // "onButtonUnit:": shows or hides the placeholder.
    void onButtonUnit(const std::any& sender);
    // "onPlayButton:" and "onStopButton:": both toggle the playback. A Play that cannot start
    // says why on standard error and in an alert over the window.
    void onPlayButton(UIButton& sender);
    void onStopButton(UIButton& sender);
    // "showHelp:": opens the maker's help page, then performs the segue "ShowHelp".
    void showHelp(const std::any& sender);
    // The info button: performs the segue "showInfo" (the help screen with the maker's page).
    // Help and Info pressed while the help screen shows either page close it and show the page
    // asked for; pressed while an alert waits for an answer, they do nothing.
    void showInfo(const std::any& sender);
    // Fits the placeholder into the screen's bounds (see resetPluginView).
    void centerPluginView();
    // Shows `text` in the placeholder while it holds no effect interface (why the flanger is
    // missing, say), in place of an empty black area; an empty text takes it away, and so does
    // the embedding of the effect's interface.
    void showPlaceholderMessage(const std::string& text);
    // The text the placeholder shows now ("" when none).
    std::string placeholderMessage() const;

    // ---- view controller ----
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override { UIViewController::viewWillAppear(animated); }
    void viewDidLayoutSubviews() override { UIViewController::viewDidLayoutSubviews(); }
    // Logs the segue's identifier and tells the help screen what to show for "showInfo" and
    // "showHelp".
    void prepare(UIStoryboardSegue& segue, const std::any& sender) override;

    // ---- document picker and alert ----
    void openFilePicker();
    void documentPicker(UIDocumentPickerViewController& controller, const URL& didPickDocumentAt) override;
    void documentPicker(UIDocumentPickerViewController& controller, const std::vector<URL>& didPickDocumentsAt) override;
    void documentPickerWasCancelled(UIDocumentPickerViewController& controller) override;
    void alertMessage(const std::string& title, const std::string& message);

    // The component finder, once viewDidLoad() made it (for the program's script driver).
    std::shared_ptr<AUExtensionManager> audioUnitManager() const { return audioUnitManager_; }

protected:
    ViewController() = default;

private:
    void togglePlayback();
    // True when the help screen may be presented now: nothing is presented, or the help screen
    // was (it is closed now); false while an alert is presented (over the help screen or not).
    bool makeRoomForHelpScreen();
    // Shows `alert` over whatever the window shows (the help screen too), in place of an alert
    // of this screen still open.
    void presentAlert(const std::shared_ptr<UIAlertController>& alert);
    // [main-thread] Looks at the recording now and then while the loop plays.
    void watchRecording();
    void recordingFailed(const std::string& reason);
    void getDirectories();
    void embedPlugInView();
    void resetPluginView(CGFloat w, CGFloat h);
    // Step 4 of the embedding, on the main thread.
    void embed(const std::shared_ptr<AUViewController>& controller, bool redraw);

    std::shared_ptr<AUExtensionManager> audioUnitManager_;
    std::string documentsPath_;
    std::string resourcesPath_;
    std::shared_ptr<UIViewController> audioUnitViewController_;  // nothing assigns it
    std::shared_ptr<UILabel> placeholderMessage_;
    bool watchingRecording_ = false;
    bool toldRecordingFailure_ = false;
    // The session's recording file was named to the user (once, at the first Play that starts).
    bool toldRecordingFile_ = false;
};
