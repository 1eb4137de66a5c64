// A web view for local documents: it shows a PDF file (drawn with poppler), an HTML page as
// plain text, or, for a secure web address, the address itself (a tap hands it to the user's
// browser through UIApplication::open; when no browser could be reached, the page says so and
// why, under the address). There is no network and no
// script engine: a file: address is read from the disk (a regular file, at most
// `maxDocumentBytes`), an https: address is recorded and answered with a synthetic response,
// and every other scheme fails the navigation.
//
// A load runs as the platform's does: the navigation delegate decides on the action (the
// request), the address is resolved into a response, the delegate decides on the response,
// then the page is shown and the delegate hears that the navigation finished (or failed).
// Every decision is asked once, through a handler that takes the first answer only; a second
// answer is refused with a warning, and a handler dropped without an answer cancels its
// navigation with a warning. Answers may come later, from the main queue; a newer load makes
// an older, undecided one stale. Links that ask for a new window go to the UI delegate's
// `createWebView`, and a view that gets none opens nothing.
// [main-thread] throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLSession.h"
#include "platform/uikit/UIView.h"

class WKWebView;

// [main-thread] Writes one warning line of the web view to standard error.
void writeWebViewWarning(std::string_view text);

enum class WKNavigationActionPolicy : int { cancel = 0, allow = 1 };
enum class WKNavigationResponsePolicy : int { cancel = 0, allow = 1 };
enum class WKNavigationType : int {
    linkActivated = 0,
    formSubmitted = 1,
    backForward = 2,
    reload = 3,
    formResubmitted = 4,
    other = -1,
};

// One load, as handed to the navigation delegate's progress calls.
class WKNavigation {
public:
    explicit WKNavigation(std::uint64_t number) : number_(number) {}
    std::uint64_t number() const { return number_; }

private:
    std::uint64_t number_;
};

struct WKNavigationAction {
    URLRequest request;  // an empty `url` means the action carries no address
    WKNavigationType navigationType = WKNavigationType::other;
    bool targetsMainFrame = true;  // false: the link asks for a new window
};

struct WKNavigationResponse {
    URLResponse response;  // an empty `url` means the response carries no address
    bool isForMainFrame = true;
    bool canShowMIMEType = true;
};

class WKWebViewConfiguration {};
struct WKWindowFeatures {};

// A decision handler: the first call answers, later calls are refused with a warning. When the
// last copy goes away unanswered, the decision counts as "cancel" and a warning is written.
template <class Policy>
class WKDecisionHandler {
public:
    using Continuation = std::function<void(Policy, bool answered)>;
    WKDecisionHandler() = default;
    explicit WKDecisionHandler(Continuation continuation)
        : state_(std::make_shared<State>(std::move(continuation))) {}

    void operator()(Policy policy) const {
        if (!state_) return;
        state_->answer(policy);
    }
    bool isAnswered() const { return state_ && state_->answered; }

private:
    struct State {
        explicit State(Continuation c) : continuation(std::move(c)) {}
        ~State();
        void answer(Policy policy);
        Continuation continuation;
        bool answered = false;
    };
    std::shared_ptr<State> state_;
};

using WKNavigationActionDecisionHandler = WKDecisionHandler<WKNavigationActionPolicy>;
using WKNavigationResponseDecisionHandler = WKDecisionHandler<WKNavigationResponsePolicy>;

// What the web view's owner decides and hears about navigations. Every method is optional:
// without a delegate, or with the defaults, actions and responses are allowed.
class WKNavigationDelegate {
public:
    virtual ~WKNavigationDelegate() = default;
    virtual void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&,
                                                 WKNavigationActionDecisionHandler decisionHandler) {
        decisionHandler(WKNavigationActionPolicy::allow);
    }
    virtual void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse&,
                                                   WKNavigationResponseDecisionHandler decisionHandler) {
        decisionHandler(WKNavigationResponsePolicy::allow);
    }
    virtual void didFinishNavigation(WKWebView&, const std::shared_ptr<WKNavigation>&) {}
    virtual void didFailNavigation(WKWebView&, const std::shared_ptr<WKNavigation>&, const Error&) {}
};

// What the web view asks of its owner's interface: new windows.
class WKUIDelegate {
public:
    virtual ~WKUIDelegate() = default;
    // A web view for a link that asks for a new window, or none to open nothing.
    virtual std::shared_ptr<WKWebView> createWebView(WKWebView&, const WKWebViewConfiguration&,
                                                     const WKNavigationAction&, const WKWindowFeatures&) {
        return nullptr;
    }
};

// The kinds of page a web view shows.
enum class WKPageKind { empty, pdf, text, webAddress, unreadable };

// One entry of the view's activity log (what was asked, answered, loaded, refused), in order.
struct WKWebViewRecord {
    enum class Kind {
        loadRequest,       // url, timeout, cachePolicy
        loadHTMLString,    // url = base address
        actionAsked,       // url
        actionAnswered,    // url, detail "allow" / "cancel"
        responseAsked,     // url
        responseAnswered,  // url, detail "allow" / "cancel"
        webRequest,        // an https address the view was asked to show (no network)
        committed,         // url, detail the page kind
        failed,            // url, detail the error text
        newWindowAsked,    // url
        newWindowRefused,  // url
        newWindowOpened,   // url
    };
    Kind kind;
    std::string url;
    std::string detail;
    double timeoutInterval = 0.0;
    URLRequest::CachePolicy cachePolicy = URLRequest::CachePolicy::useProtocolCachePolicy;
};

class WKWebView : public UIView {
public:
    // Largest document read from the disk.
    static constexpr std::size_t maxDocumentBytes = std::size_t{64} << 20;

    WKWebView() = default;
    explicit WKWebView(CGRect frame, WKWebViewConfiguration configuration = {})
        : UIView(frame), configuration_(configuration) {}
    ~WKWebView() override;

    // The delegates are held weakly, as on the platform.
    void setNavigationDelegate(const std::shared_ptr<WKNavigationDelegate>& delegate) { navigationDelegate_ = delegate; }
    void setUIDelegate(const std::shared_ptr<WKUIDelegate>& delegate) { uiDelegate_ = delegate; }
    std::shared_ptr<WKNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    std::shared_ptr<WKUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }
    const WKWebViewConfiguration& configuration() const { return configuration_; }

    // Starts loading `request`; returns the navigation (also when the delegate cancels it).
    std::shared_ptr<WKNavigation> load(const URLRequest& request);
    // Shows `html` as the page, with `baseURL` as its address.
    std::shared_ptr<WKNavigation> loadHTMLString(const std::string& html, const std::optional<URL>& baseURL);

    // The user activates a link to `url` in the page; `newWindow` when the link asks for one.
    void activateLink(const std::string& url, bool newWindow);

    // The page on show.
    std::optional<std::string> url() const;
    std::optional<std::string> title() const;
    WKPageKind pageKind() const;
    // The text of a text page (HTML reduced to text), or what went wrong with an unreadable one.
    std::string pageText() const;
    // Why the web address on show could not be handed to a browser at the last tap (empty when
    // it was, or before a tap); the page shows it.
    const std::string& browserFailure() const { return browserFailure_; }
    bool isLoading() const { return pending_ != nullptr; }
    // PDF pages: the count and the one on show (0-based; clamped to the document). A tap on the
    // right third of the view turns to the next page, on the left third to the previous one;
    // a document of several pages shows "page n of m" below the page, between a "‹" and a "›"
    // drawn as controls where there is a page to turn to: a tap on either turns the page.
    int pageCount() const;
    int currentPage() const { return currentPage_; }
    void setCurrentPage(int page);
    // A page is shown whole, but never so small that its body text (the size most of its
    // characters have) falls below `legibleTextSize` points; a page then taller or wider than
    // the view is moved by dragging it (a tap still turns the page).
    static constexpr CGFloat legibleTextSize = 12;
    // Points of the view per point of the page on show (0 without a PDF page).
    CGFloat pageScale() const;
    // The size of most characters of the page on show, in the page's points (0 when it has no
    // text).
    CGFloat bodyTextSize() const;
    // How far the page on show is moved (view points; 0, 0 shows its top left corner).
    CGPoint pageOffset() const { return pageOffset_; }
    // The page indicator below a document of several pages, in view points: the strip it
    // stands in, the "page n of m" text, and where the "‹" and "›" are drawn and take taps (a
    // tap area at least 44 points wide, as high as the strip); an arrow is absent where there
    // is no page to turn to. None for a document of one page or none.
    struct PageIndicator {
        CGRect strip;
        CGRect label;
        std::string text;
        std::optional<CGRect> previous, next;          // the glyphs
        std::optional<CGRect> previousArea, nextArea;  // their tap areas
    };
    std::optional<PageIndicator> pageIndicator() const;

    // Everything the view did, in order.
    const std::vector<WKWebViewRecord>& records() const { return records_; }
    // Decisions asked and not (yet) answered.
    int pendingDecisions() const { return pendingDecisions_; }

    void draw(CGRect rect) override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;

private:
    // Where the page on show lies in the view, and its scale; empty without a PDF page.
    struct PagePlacement {
        CGRect frame;  // in view points, the offset applied
        CGFloat scale = 0;
        CGSize room;   // the part of the view pages are shown in
    };
    std::optional<PagePlacement> placement() const;
    void clampOffset();
    struct Page;
    struct Pending;
    void record(WKWebViewRecord::Kind kind, std::string url, std::string detail = {});
    std::shared_ptr<WKNavigation> begin(WKNavigationAction action, std::optional<std::string> html);
    void askAction(const std::shared_ptr<Pending>& pending);
    void actionDecided(const std::shared_ptr<Pending>& pending, WKNavigationActionPolicy policy, bool answered);
    void askResponse(const std::shared_ptr<Pending>& pending);
    void responseDecided(const std::shared_ptr<Pending>& pending, WKNavigationResponsePolicy policy, bool answered);
    void fail(const std::shared_ptr<Pending>& pending, const Error& error);

    WKWebViewConfiguration configuration_;
    std::weak_ptr<WKNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WKUIDelegate> uiDelegate_;
    std::shared_ptr<Page> page_;
    std::shared_ptr<Pending> pending_;
    std::uint64_t nextNavigation_ = 1;
    int currentPage_ = 0;
    CGPoint pageOffset_{0, 0};
    CGPoint dragStart_{0, 0};
    CGPoint offsetAtDragStart_{0, 0};
    bool dragged_ = false;
    mutable std::optional<std::pair<int, CGFloat>> bodySize_;  // page, size
    int pendingDecisions_ = 0;
    std::string browserFailure_;
    std::vector<WKWebViewRecord> records_;
    // Answers that arrive after the view is gone find this expired.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

template <class Policy>
void WKDecisionHandler<Policy>::State::answer(Policy policy) {
    if (answered) {
        writeWebViewWarning("a navigation decision was answered more than once; the later answer is ignored");
        return;
    }
    answered = true;
    auto c = std::move(continuation);
    continuation = nullptr;
    if (c) c(policy, true);
}

template <class Policy>
WKDecisionHandler<Policy>::State::~State() {
    if (answered || !continuation) return;
    writeWebViewWarning("a navigation decision was never answered; the navigation is cancelled");
    continuation(Policy::cancel, false);
}
