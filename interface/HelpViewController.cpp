/*
 * Builds the help screen's view tree in code for instantiate(), loads the page chosen by
 * `identifier` each time the screen is about to appear, and answers the web view's navigation and
 * new-window requests. The scene builder stores the title label and web view as weak outlets and
 * the exit button as a strong one. viewDidLoad then makes the controller both delegates of that
 * web view. Every page load passes through loadPage, which reaches the web view through
 * connectedWebView. A missing web view or bundle resource is logged and the load is dropped, and a
 * missing manual is also shown as an in-page message.
 */
#include "interface/HelpViewController.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/Folders.h"
#include "common/PathNames.h"
#include "common/Utf8Text.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/UILabel.h"

namespace {

// Largest help page read as text.
constexpr std::size_t kMaxHelpHtmlBytes = std::size_t{4} << 20;

// The help screen's storyboard scene: a bar with the screen's title and the exit button over
// the web view, which fills the rest of the screen.
class HelpRootView final : public UIView {
public:
    // The bar's height; the web view starts right below it and takes the rest of the height.
    static constexpr CGFloat kBarHeight = 44;
    std::weak_ptr<UIView> bar;
    std::weak_ptr<UIView> title;
    std::weak_ptr<UIView> exitButton;
    std::weak_ptr<UIView> web;
    // Every frame is recomputed from the current bounds, and a subview whose weak reference has
    // expired is skipped. At a width of 600, the title spans x 96 to 504 (408 wide) and the button
    // sits at x 512, 80 wide, leaving 8 points on the right. Below a width of 192, the title's
    // width is clamped to 0 instead of turning negative.
    void layoutSubviews() override {
        const CGRect b = bounds();
        if (auto v = bar.lock()) v->setFrame(CGRect(0, 0, b.width(), kBarHeight));
        if (auto v = title.lock()) v->setFrame(CGRect(96, 0, std::max<CGFloat>(0, b.width() - 192), kBarHeight));
        if (auto v = exitButton.lock()) v->setFrame(CGRect(b.width() - 88, 7, 80, 30));
        if (auto v = web.lock()) v->setFrame(CGRect(0, kBarHeight, b.width(), std::max<CGFloat>(0, b.height() - kBarHeight)));
    }
};

}  // namespace

std::shared_ptr<HelpViewController> HelpViewController::instantiate() {
    auto controller = std::make_shared<HelpViewController>();
    controller->setSceneBuilder([](UIViewController& owner) -> std::shared_ptr<UIView> {
        // The builder is called with the controller that owns the scene, so the cast depends on
        // that owner being this HelpViewController.
        auto& c = static_cast<HelpViewController&>(owner);
        auto root = std::make_shared<HelpRootView>();
        // A starting size only; layoutSubviews reframes everything to the real bounds, and the
        // button's x of 512 here equals 600 - 88.
        root->setFrame(CGRect(0, 0, 600, 800));
        root->backgroundColor = UIColor(0.97, 0.97, 0.97, 1.0);

        auto bar = std::make_shared<UIView>();
        bar->backgroundColor = UIColor(0.93, 0.93, 0.94, 1.0);
        root->addSubview(bar);
        root->bar = bar;
        auto title = std::make_shared<UILabel>();
        title->setText("Help");
        title->font = UIFont::boldSystemFont(17);
        title->textAlignment = NSTextAlignment::center;
        root->addSubview(title);
        root->title = title;
        c.titleLabel = title;

        auto web = std::make_shared<WKWebView>(CGRect(0, HelpRootView::kBarHeight, 600, 800 - HelpRootView::kBarHeight));
        root->addSubview(web);
        root->web = web;
        c.webView = web;

        c.buttonExit = std::make_shared<UIButton>(CGRect(512, 7, 80, 30));
        c.buttonExit->setTitle("Done");
        c.buttonExit->titleFont = UIFont::boldSystemFont(16);
        // shared_from_this needs the controller to be owned by a shared_ptr already, which
        // make_shared above guarantees. The weak capture keeps the button's action from holding
        // the controller alive, so a tap after the controller is gone does nothing.
        std::weak_ptr<HelpViewController> weak =
            std::static_pointer_cast<HelpViewController>(c.shared_from_this());
        c.buttonExit->addTarget(
            [weak](UIControl& sender) {
                if (auto self = weak.lock()) self->onButtonExit(sender);
            },
            UIControlEvents::touchUpInside);
        root->addSubview(c.buttonExit);
        root->exitButton = c.buttonExit;
        return root;
    });
    return controller;
}

Bundle HelpViewController::deliverableBundle() { return ::deliverableBundle(); }

void HelpViewController::onButtonExit(UIControl&) {
    dismiss(true, [] {});
}

bool HelpViewController::accessibilityPerformEscape() {
    // Escape is declined when nothing presents this screen. Otherwise it runs the exit action, or
    // falls back to a plain animated dismissal when the button outlet is empty.
    if (!presentingViewController()) return false;
    if (buttonExit) onButtonExit(*buttonExit);
    else dismiss(true, [] {});
    return true;
}

void HelpViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    auto web = webView.lock();
    if (!web) {
        writeLine("HelpViewController::viewDidLoad() : ERROR: The web view is not connected.");
        return;
    }
    // Aliasing pointers: each delegate shares the controller's ownership while pointing at its own
    // base subobject.
    auto self = shared_from_this();
    web->setUIDelegate(std::shared_ptr<WKUIDelegate>(self, static_cast<WKUIDelegate*>(this)));
    web->setNavigationDelegate(std::shared_ptr<WKNavigationDelegate>(self, static_cast<WKNavigationDelegate*>(this)));
}

void HelpViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    // Any identifier other than "showInfo" gets the title "Help". One that matches none of the
    // three branches loads nothing and leaves the previous page in place.
    if (auto title = titleLabel.lock()) title->setText(identifier == "showInfo" ? "Info" : "Help");
    if (identifier == "showDocument") {
        loadDocument();
    } else if (identifier == "showHelp") {
        loadHelpPdf();
    } else if (identifier == "showInfo") {
        navigateWeb();
    }
}

// Returns null after logging the caller's name, so every caller can simply return.
std::shared_ptr<WKWebView> HelpViewController::connectedWebView(const char* caller) const {
    auto web = webView.lock();
    if (!web) writeLine(std::string("HelpViewController::") + caller + " : ERROR: The web view is not connected.");
    return web;
}

void HelpViewController::loadPage(const std::string& address) {
    auto web = connectedWebView("loadPage()");
    if (!web) return;
    URLRequest request;
    request.url = address;
    request.cachePolicy = URLRequest::CachePolicy::useProtocolCachePolicy;
    // The request gives up after kRequestTimeout (60) seconds without progress.
    request.timeoutInterval = kRequestTimeout;
    web->load(request);
}

void HelpViewController::showMessage(const std::string& message) {
    auto web = connectedWebView("showMessage()");
    if (!web) return;
    web->loadHTMLString("<html><head><title>Help</title></head><body><p>" + message + "</p></body></html>",
                        std::nullopt);
}

void HelpViewController::loadHelpPdf() {
    // The manual is looked up in the bundle of the deliverable this code is built into, not in the
    // host's bundle.
    const auto url = deliverableBundle().url("manual", "pdf");
    if (!url) {
        writeLine("HelpViewController::loadHelpPdf() : ERROR: The manual (manual.pdf) is missing from the bundle.");
        showMessage("The manual is missing from this installation. Please reinstall QOV Dudurod.");
        return;
    }
    loadPage(url->absoluteString());
}

void HelpViewController::loadDocument() {
    // Without a document URL nothing is loaded and the web view keeps whatever it showed before.
    if (!documentURL) return;
    loadPage(documentURL->absoluteString());
}

void HelpViewController::navigateWeb() { loadPage(std::string(kMakerWebPage)); }

void HelpViewController::loadHelpHtml() {
    const auto url = deliverableBundle().url("help", "html");
    if (!url) {
        writeLine("HelpViewController::loadHelpHtml() : ERROR: The help page (help.html) is missing from the bundle.");
        return;
    }
    const std::string path = url->path();
    // At most kMaxHelpHtmlBytes (4 << 20, that is 4 MiB) are read. The text is decoded only after
    // the UTF-8 check, and its base URL is the file's own folder, so relative links resolve beside
    // help.html.
    const auto bytes = FileManager::defaultManager()->readFile(path, FileReadOptions{kMaxHelpHtmlBytes});
    if (!bytes) {
        writeLine(bytes.error().localizedDescription);
        return;
    }
    if (!isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
        writeLine("The file \xE2\x80\x9C" + url->lastPathComponent() +
                  "\xE2\x80\x9D couldn\xE2\x80\x99t be opened using text encoding Unicode (UTF-8).");
        return;
    }
    auto web = connectedWebView("loadHelpHtml()");
    if (!web) return;
    web->loadHTMLString(std::string(bytes->begin(), bytes->end()), URL::fileURL(path).standardized());
}

void HelpViewController::decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& navigationAction,
                                                         WKNavigationActionDecisionHandler decisionHandler) {
    writeLine("navigationAction: ");
    if (!navigationAction.request.url.empty()) writeLine(navigationAction.request.url);
    // Every navigation is let through; one without an address too, so none is left undecided.
    decisionHandler(WKNavigationActionPolicy::allow);
}

void HelpViewController::decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& navigationResponse,
                                                           WKNavigationResponseDecisionHandler decisionHandler) {
    writeLine("navigationResponse: ");
    const std::string& address = navigationResponse.response.url;
    if (address.empty()) {
        // Nothing to judge the page by: refused, and still answered.
        decisionHandler(WKNavigationResponsePolicy::cancel);
        return;
    }
    writeLine(address);
    // An address that fails to parse yields "?" and is cancelled. For example, ".../manual.pdf"
    // becomes "PDF" and ".../page.Html" becomes "HTML", and both are allowed. ".../dudurod/" has
    // no extension and is allowed, while ".../image.png" is cancelled.
    const auto url = URL::parse(address);
    const std::string extension = url ? uppercased(url->pathExtension()) : std::string("?");
    if (extension.empty() || extension == "PDF" || extension == "HTML") {
        decisionHandler(WKNavigationResponsePolicy::allow);
    } else {
        decisionHandler(WKNavigationResponsePolicy::cancel);
    }
}

std::shared_ptr<WKWebView> HelpViewController::createWebView(WKWebView&, const WKWebViewConfiguration&,
                                                             const WKNavigationAction& navigationAction,
                                                             const WKWindowFeatures&) {
    writeLine("createWebViewWith:");
    if (!navigationAction.request.url.empty()) writeLine(navigationAction.request.url);
    // Returning null means no new web view is created, so a request for a new window opens
    // nothing.
    return nullptr;
}
