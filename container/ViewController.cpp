/*
 * Runs the main screen. viewDidLoad builds the extension manager and makes this screen the
 * delegate of the manager and of its player, so the manager's callbacks lead back here. A found
 * unit's view controller is requested asynchronously and embedded in pluginView on the main
 * thread. Play and Stop both go through togglePlayback, and onPlayerStateChanged starts a
 * self-rescheduling watch that polls the engine's output failure while the loop plays and stops
 * the loop once a failure appears. Every alert from a failure goes through presentAlert, and both
 * help segues first ask makeRoomForHelpScreen whether the help screen may be shown.
 */
#include "container/ViewController.h"

#include <algorithm>

#include "common/Extensions.h"
#include "interface/HelpViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/LineSink.h"
#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIApplication.h"

// Uses new rather than make_shared because the constructor is protected; the object has to be
// owned by a shared_ptr, since the methods below call shared_from_this.
std::shared_ptr<ViewController> ViewController::make() { return std::shared_ptr<ViewController>(new ViewController()); }

void ViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    writeLine("Info: Main view controller loaded.");
    playButton->isHidden = false;
    stopButton->isHidden = true;
    // shared_from_this needs the object to be owned by a shared_ptr already, which make()
    // provides.
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    // searchDescription is read only here, so it has to be set before the view loads.
    audioUnitManager_ = AUExtensionManager::create(self, searchDescription);
    audioUnitManager_->auEngine()->setDelegate(self);
    // Hidden until the unit button toggles it.
    pluginView->isHidden = true;
    getDirectories();
}

// ---- finder and player callbacks ----

void ViewController::onFoundComponent(std::shared_ptr<AVAudioUnit> unit) {
    writeLine("ViewController: Loading the audio unit's interface...");
    // A null unit, or one without an AUAudioUnit, ends here with only a log line, and nothing is
    // embedded.
    auto au = unit ? unit->auAudioUnit() : nullptr;
    if (!au) {
        writeLine("ERROR: The audio unit is not initialized to load the user interface.");
        return;
    }
    // A weak capture, because the reply may come after the screen is gone; a strong capture would
    // keep the screen alive until then.
    std::weak_ptr<ViewController> weakSelf = std::static_pointer_cast<ViewController>(shared_from_this());
    au->requestViewController([weakSelf](std::shared_ptr<AUViewController> controller) {
        // The view work belongs on the main thread, wherever the answer arrives.
        auto work = [weakSelf, controller] {
            auto self = weakSelf.lock();
            if (!self) {
                writeLine("ERROR: Self is nil !?");
                return;
            }
            if (!controller || !controller->view()) {
                writeLine("ERROR: Something is wrong with the view controller and view of the audio unit.");
                return;
            }
            self->embed(controller, true);
        };
        // Runs at once when the reply already arrives on the main thread; otherwise it is posted
        // to the main queue.
        if (isMainThread()) work();
        else DispatchQueue::main().async(work);
    });
}

void ViewController::embed(const std::shared_ptr<AUViewController>& controller, bool redraw) {
    // Clears any placeholder label so it does not sit over the embedded view.
    showPlaceholderMessage("");
    addChild(controller);
    auto view = controller->view();
    // Starts at the placeholder's current bounds; the pins and the autoresizing mask keep the two
    // matched afterwards.
    view->setFrame(pluginView->bounds());
    pluginView->addSubview(view);
    pinToSuperviewEdges(*view);
    // The pins hold as the placeholder changes size (the window's layout moves it).
    view->autoresizingMask = UIViewAutoresizing::flexibleWidth | UIViewAutoresizing::flexibleHeight;
    {
        // The plug-in's controller runs its module's code there.
        module_calls::ModuleCall call(module_calls::ownerOfObject(controller.get()), module_calls::CallKind::viewController);
        // The braces end the ModuleCall right after didMove, so only that call is counted against
        // the plug-in's module, not the redraw below.
        controller->didMove(shared_from_this());
    }
    // onFoundComponent passes true; embedPlugInView passes false.
    if (redraw) view->setNeedsDisplay();
}

void ViewController::onEngineInitialized() {}

void ViewController::onPlayerStateChanged(bool playing) {
    // Exactly one of the two buttons is visible at any time.
    playButton->isHidden = playing;
    stopButton->isHidden = !playing;
    if (!playing) return;
    // Where what plays goes is said once a session: every later take joins the same file.
    auto player = audioUnitManager_ ? audioUnitManager_->auEngine() : nullptr;
    // Example: the backend "wav:take.wav" logs "take.wav", because substr(4) drops "wav:". Any
    // other backend logs nothing, and once the flag is set no later start logs again.
    if (const auto& output = player ? player->engine().outputBackend() : std::string();
        !toldRecordingFile_ && output.starts_with("wav:")) {
        toldRecordingFile_ = true;
        writeLine("qov-dudurod: Recording what plays into " + output.substr(4) + ".", OutputStream::standardError);
    }
    // Called on every start; the watchingRecording_ flag keeps repeated starts from stacking
    // timers.
    watchRecording();
}

void ViewController::watchRecording() {
    auto player = audioUnitManager_ ? audioUnitManager_->auEngine() : nullptr;
    // Stopping ends the chain: the next tick sees no playback, clears the flag and schedules
    // nothing.
    if (!player || !player->isPlaying()) {
        watchingRecording_ = false;
        return;
    }
    // At most one report: once toldRecordingFailure_ is set, a failure that is still present is
    // passed over and the watch keeps polling.
    if (auto failure = player->engine().outputFailure(); failure && !toldRecordingFailure_) {
        watchingRecording_ = false;
        recordingFailed(failure->localizedDescription);
        return;
    }
    // One watch at a time, however often the player reports that it plays.
    if (watchingRecording_) return;
    watchingRecording_ = true;
    std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
    // At 0.1 seconds this checks about ten times a second; the flag is cleared before the
    // recursive call so that the call can schedule the next tick.
    DispatchQueue::main().asyncAfter(kRecordingWatchSeconds, [weak] {
        if (auto self = weak.lock()) {
            self->watchingRecording_ = false;
            self->watchRecording();
        }
    });
}

void ViewController::recordingFailed(const std::string& reason) {
    // Set before the loop is stopped, so no later check reports the same failure again.
    toldRecordingFailure_ = true;
    // The recording takes no more audio: the loop stops with it and the button reads Play.
    // The reason itself is already on standard error, written where the writing failed.
    if (audioUnitManager_->auEngine()->isPlaying()) (void)audioUnitManager_->togglePlayback();
    writeLine("qov-dudurod: The recording stopped, so the loop was stopped too.", OutputStream::standardError);
    auto alert = UIAlertController::make(std::string("The recording stopped"), reason + " The loop was stopped.",
                                         UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
    presentAlert(alert);
}

void ViewController::presentAlert(const std::shared_ptr<UIAlertController>& alert) {
    // Over whatever the window shows (the help screen, say); the newest reason replaces an
    // alert still open from an earlier event.
    std::shared_ptr<UIViewController> top = shared_from_this();
    // Walks up the presentation chain. Example: screen, then help, then an old alert: top becomes
    // the help screen, which dismisses the alert, and the new alert goes over help. With no alert,
    // top ends at the last presented controller.
    while (auto shown = top->presentedViewController()) {
        if (std::dynamic_pointer_cast<UIAlertController>(shown)) {
            top->dismiss(false);
            break;
        }
        top = shown;
    }
    top->present(alert, true);
}

void ViewController::onFileSelect(const std::string&) {}

void ViewController::onLoop(std::int64_t) {}

// ---- actions ----

void ViewController::onButtonUnit(const std::any&) { pluginView->isHidden = !pluginView->isHidden; }

void ViewController::onPlayButton(UIButton&) { togglePlayback(); }

void ViewController::onStopButton(UIButton&) { togglePlayback(); }

void ViewController::togglePlayback() {
    auto player = audioUnitManager_->auEngine();
    const bool wasPlaying = player->isPlaying();
    (void)audioUnitManager_->togglePlayback();
    // Returns for a Stop, or for a Play that started; only a Play that left the player stopped
    // goes on.
    if (wasPlaying || player->isPlaying()) return;
    // A Play that did not start: say why, on standard error and in the window.
    const std::string reason = player->startFailure().value_or("the reason is unknown");
    writeLine("qov-dudurod: The loop could not start: " + reason, OutputStream::standardError);
    // A recording that failed earlier: the alert repeats why (standard error said it once).
    std::string message = reason;
    // The message becomes the start reason, a space, then the output failure's description.
    if (auto failure = player->engine().outputFailure()) message += " " + failure->localizedDescription;
    auto alert = UIAlertController::make(std::string("The loop could not start"), message, UIAlertControllerStyle::alert);
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
    presentAlert(alert);
}

void ViewController::showHelp(const std::any&) {
    // Does nothing while an alert waits for an answer.
    if (!makeRoomForHelpScreen()) return;
    // An address that does not parse skips the browser, but the help screen below still opens.
    if (auto url = URL::parse(kHelpPageAddress)) {
        std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(shared_from_this());
        UIApplication::shared().openTellingWhy(*url, [weak](bool opened, const std::string& why) {
            auto self = weak.lock();
            // Without a screen no browser can show the page and no one sees the window: standard
            // error has given the address. In the window the user hears it where they look.
            if (!self || opened || !UIApplication::shared().hasScreen()) return;
            auto alert = UIAlertController::make(std::string("The help page did not open"),
                                                 "Your web browser could not be opened: " + why +
                                                     ".\nThe manual is shown here meanwhile; the help page is at\n" +
                                                     kHelpPageAddress,
                                                 UIAlertControllerStyle::alert);
            alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle));
            self->presentAlert(alert);
        });
    }
    // Performed without waiting for the browser's answer, so a later failure alert lands over the
    // help screen through presentAlert.
    performSegue("ShowHelp", std::static_pointer_cast<UIViewController>(shared_from_this()));
}

void ViewController::showInfo(const std::any& sender) {
    if (!makeRoomForHelpScreen()) return;
    performSegue("showInfo", sender);
}

bool ViewController::makeRoomForHelpScreen() {
    auto shown = presentedViewController();
    if (!shown) return true;
    // Help and Info share one screen: the page asked for now replaces the one on show, unless
    // an alert over it waits for its answer.
    if (std::dynamic_pointer_cast<HelpViewController>(shown) && !shown->presentedViewController()) {
        dismiss(false);
        return true;
    }
    // Anything else (an alert) waits for its answer first.
    return false;
}

void ViewController::prepare(UIStoryboardSegue& segue, const std::any& sender) {
    UIViewController::prepare(segue, sender);
    // A segue without an identifier gets only the base class's preparation.
    if (!segue.identifier) return;
    const std::string& identifier = *segue.identifier;
    writeLine(identifier);
    if (identifier != "showInfo" && identifier != "showHelp") return;
    auto help = std::dynamic_pointer_cast<HelpViewController>(segue.destination);
    if (!help) {
        // A storyboard that routes the segue elsewhere is reported, never cast blindly.
        writeLine("ViewController::WARNING: The segue '" + identifier + "' does not lead to the help screen.");
        return;
    }
    // The identifier tells the help screen which page to show.
    help->prepareInfo(identifier);
}

// ---- folders ----

void ViewController::getDirectories() {
    // Only the first documents URL is used.
    auto documents = FileManager::defaultManager()->urls(SearchPathDirectory::documentDirectory, userDomainMask);
    if (documents.empty()) {
        writeLine("ViewController: Documents directory is nil.");
        return;
    }
    // When there is no documents URL, the return above also skips the resources lookup.
    documentsPath_ = documents.front().path();
    writeLine("ViewController: The app's documents path is: " + documentsPath_);
    auto resources = Bundle::main().resourceURL();
    if (!resources) {
        writeLine("ViewController: Resources folder is nil.");
        return;
    }
    resourcesPath_ = resources->path();
    writeLine("ViewController: The app's resources path is: " + resourcesPath_);
}

// ---- members nothing in the program calls ----

void ViewController::embedPlugInView() {
    auto controller = audioUnitManager_ ? audioUnitManager_->viewController() : nullptr;
    if (!controller || !controller->view()) {
        writeLine("ERROR: Could not load audio unit's view controller.");
        return;
    }
    embed(controller, false);
}

void ViewController::showPlaceholderMessage(const std::string& text) {
    // Empty text removes and releases the label; the next non-empty text builds a new one.
    if (text.empty()) {
        if (placeholderMessage_) placeholderMessage_->removeFromSuperview();
        placeholderMessage_.reset();
        return;
    }
    // Without the outlet, nothing is shown and no label is kept.
    if (!pluginView) return;
    if (!placeholderMessage_) {
        // Light text on the dark placeholder, inset from its edges, following its size.
        constexpr CGFloat inset = 16;
        const CGRect b = pluginView->bounds();
        placeholderMessage_ = std::make_shared<UILabel>(
            CGRect(inset, inset, std::max<CGFloat>(0, b.width() - 2 * inset), std::max<CGFloat>(0, b.height() - 2 * inset)));
        placeholderMessage_->font = UIFont::systemFont(13);
        placeholderMessage_->textColor = UIColor(0.85, 0.85, 0.88, 1.0);
        placeholderMessage_->textAlignment = NSTextAlignment::center;
        placeholderMessage_->autoresizingMask = UIViewAutoresizing::flexibleWidth | UIViewAutoresizing::flexibleHeight;
        placeholderMessage_->isUserInteractionEnabled = false;
        pluginView->addSubview(placeholderMessage_);
    }
    placeholderMessage_->setText(text);
}

std::string ViewController::placeholderMessage() const {
    // Returns "" when there is no label, or when the label has no text.
    return placeholderMessage_ ? placeholderMessage_->text().value_or("") : std::string();
}

void ViewController::centerPluginView() {
    const CGRect b = view()->bounds();
    resetPluginView(b.width(), b.height());
}

void ViewController::resetPluginView(CGFloat w, CGFloat h) {
    if (!audioUnitViewController_) {
        writeLine("WARNING: Cannot reset the pluginview (yet).");
        return;
    }
    const CGRect screen = view()->bounds();
    auto effectView = audioUnitViewController_->view();
    // Keeps a 4:3 frame. Example: w=300, h=600 gives width 800, with x at half the screen's width
    // minus 400. w=800, h=400 gives height 600, centred vertically. The effect view takes the same
    // size at the origin.
    if (w < h) {
        const CGFloat width = h / 0.75;
        pluginView->setFrame(CGRect(screen.width() / 2 - width / 2, 0, width, h));
        effectView->setFrame(CGRect(0, 0, width, h));
    } else {
        const CGFloat height = w * 0.75;
        pluginView->setFrame(CGRect(0, screen.height() / 2 - height / 2, w, height));
        effectView->setFrame(CGRect(0, 0, w, height));
    }
    pluginView->setNeedsDisplay();
}

void ViewController::openFilePicker() {
    auto picker = UIDocumentPickerViewController::make(std::vector<UTType>{UTType{"public.folder"}}, false);
    // The delegate is this screen, so the three picker callbacks below receive the result.
    picker->delegate = std::static_pointer_cast<ViewController>(shared_from_this());
    picker->allowsMultipleSelection = false;
    present(picker, true, [] {});
}

void ViewController::documentPicker(UIDocumentPickerViewController&, const URL& didPickDocumentAt) {
    writeLine("documentPicker (didPickDocumentAt): " + didPickDocumentAt.path());
}

void ViewController::documentPicker(UIDocumentPickerViewController&, const std::vector<URL>& urls) {
    std::string list = "[";
    // Example: two URLs give "[a, b]"; the separator is left out before the first.
    for (std::size_t i = 0; i < urls.size(); ++i) list += (i ? ", " : "") + urls[i].absoluteString();
    list += "]";
    writeLine("documentPicker: " + list);
    // The platform hands over at least one address; an empty list has no first path to log.
    if (!urls.empty()) writeLine("documentPicker (didPickDocumentsAt): " + urls.front().path());
}

void ViewController::documentPickerWasCancelled(UIDocumentPickerViewController&) {
    writeLine("The document picker was canceled.");
}

void ViewController::alertMessage(const std::string& title, const std::string& message) {
    writeLine(title + ": " + message);
    auto alert = UIAlertController::make(title, message, UIAlertControllerStyle::alert);
    // Both actions only log which one was chosen.
    alert->addAction(UIAlertAction::make("OK", UIAlertAction::Style::defaultStyle,
                                         [](UIAlertAction&) { writeLine("Alert was confirmed."); }));
    alert->addAction(UIAlertAction::make("Cancel", UIAlertAction::Style::cancel,
                                         [](UIAlertAction&) { writeLine("Alert was canceled."); }));
    // Presented on this screen directly, not through presentAlert, so it does not replace an alert
    // that is already open.
    present(alert, true);
}
