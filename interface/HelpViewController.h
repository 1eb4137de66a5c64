// The help screen: one web view that shows the user manual from the deliverable's bundle
// ("manual.pdf"), a document the presenter hands over, or the maker's web page, plus an exit
// button. Both deliverables carry it, each built from this source: it finds the bundle of the
// deliverable it is compiled into, so the plug-in shows its own manual even inside a host.
//
// A presenter picks the page with `prepareInfo(which:)` ("showHelp", "showDocument",
// "showInfo"; compared exactly) before the screen comes into view; the page is loaded each time
// the screen is about to appear. As the web view's navigation and interface delegate, the
// screen logs every navigation, lets it through, accepts only responses whose address has no
// extension or the extension PDF or HTML (any letter case), answers every decision exactly once
// (an action without an address is allowed, a response without one cancelled) and never opens
// a new window. Log lines go straight to standard output on the calling thread.
// [main-thread] throughout.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/WKWebView.h"

class HelpViewController : public UIViewController, public WKNavigationDelegate, public WKUIDelegate {
public:
    // The maker's web page, shown for "showInfo".
    static constexpr std::string_view kMakerWebPage = "https://www.qov-audio.example/dudurod/";
    // Seconds a page request may wait without progress.
    static constexpr double kRequestTimeout = 60.0;

    // The storyboard path: a controller whose view, when it loads, is a full screen with the
    // web view and the exit button, outlets connected and the action bound.
    static std::shared_ptr<HelpViewController> instantiate();

    HelpViewController() = default;

    // ---- fields ----
    std::string identifier = "showHelp";
    std::optional<URL> documentURL;
    std::weak_ptr<WKWebView> webView;  // outlet; the view tree owns the web view
    std::shared_ptr<UIButton> buttonExit;  // outlet; its action is onButtonExit
    // The title in the screen's bar: "Info" while it shows the maker's page, else "Help".
    std::weak_ptr<UILabel> titleLabel;  // outlet; the view tree owns the label

    // Chooses the page shown the next time the screen comes into view.
    void prepareInfo(const std::string& which) { identifier = which; }

    // The exit button's action: dismisses the screen, animated.
    void onButtonExit(UIControl& sender);
    // Escape closes the screen as the exit button does.
    bool accessibilityPerformEscape() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didReceiveMemoryWarning() {}

    // ---- web view delegate ----
    void decidePolicyForNavigationAction(WKWebView& webView, const WKNavigationAction& navigationAction,
                                         WKNavigationActionDecisionHandler decisionHandler) override;
    void decidePolicyForNavigationResponse(WKWebView& webView, const WKNavigationResponse& navigationResponse,
                                           WKNavigationResponseDecisionHandler decisionHandler) override;
    std::shared_ptr<WKWebView> createWebView(WKWebView& webView, const WKWebViewConfiguration& configuration,
                                             const WKNavigationAction& navigationAction,
                                             const WKWindowFeatures& windowFeatures) override;

    // The bundle of the deliverable this screen is built into.
    static Bundle deliverableBundle();

private:
    friend struct HelpViewControllerTestAccess;
    void loadHelpHtml();
    void loadHelpPdf();
    void loadDocument();
    void navigateWeb();
    // Hands a plain page request for `address` to the web view.
    void loadPage(const std::string& address);
    // Shows a short message in place of a missing page.
    void showMessage(const std::string& message);
    std::shared_ptr<WKWebView> connectedWebView(const char* caller) const;
};
