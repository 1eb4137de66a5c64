// The web view: what each kind of address loads, that every navigation decision is asked once
// and taken once (late, doubled and dropped answers), stale loads, new windows, HTML as text,
// and the drawn PDF page.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/LineSinkTesting.h"
#include "platform/uikit/UITouch.h"
#include "platform/uikit/ViewRenderer.h"
#include "platform/uikit/WKWebView.h"
#include "support/DrawingCanvas.h"
#include "support/TempFolder.h"

namespace {

using testing_support::CapturedOutput;
using testing_support::TempFolder;
using Kind = WKWebViewRecord::Kind;

// A one-page PDF, 200 x 100 points: the left half black, the right half white.
void writeHalfBlackPdf(const std::string& path) {
    // Only the rectangle from x 0 to 100 is filled; the other half of the page is never painted,
    // so the two halves can be told apart once drawn.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 100);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, 100, 100);
    cairo_fill(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    // The context is destroyed first, then the surface is finished so that every pending byte of
    // the PDF reaches the file before any test loads it; destroying the surface alone would come
    // last.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// A PDF of `pages` pages, 200 x 100 points each, page i (0-based) black up to x = 50 (i + 1).
void writeStripedPdf(const std::string& path, int pages) {
    // One surface of fixed size serves every page: each pass of the loop fills one page and emits
    // it.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 200, 100);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        // Traced: page 0 is black to x 50, page 1 to 100, page 2 to 150, so each page shows where
        // its black ends and a test can tell which page is drawn.
        cairo_rectangle(cr, 0, 0, 50.0 * (i + 1), 100);
        cairo_fill(cr);
        // cairo_show_page emits the page and clears it, so each following page starts blank rather
        // than keeping the black of the page before.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Only the address is set; every other field keeps URLRequest's defaults, which the ordering test
// relies on when it checks the recorded cache policy.
URLRequest request(const std::string& url) {
    URLRequest r;
    r.url = url;
    return r;
}

// A navigation delegate whose answers a test chooses: at once (allow or cancel), twice, never
// (the handler is dropped), or later (the handler is kept).
class ScriptedDelegate : public WKNavigationDelegate {
public:
    // allow and cancel answer at once; twice answers allow and then cancel; drop never calls the
    // handler and lets it go; keep stores the handler so a test can answer later.
    enum class Mode { allow, cancel, twice, drop, keep };
    Mode actionMode = Mode::allow;
    Mode responseMode = Mode::allow;
    // Each ask appends its URL before the answer, so a test can count how often each decision was
    // asked, even when the answer is dropped or kept.
    std::vector<std::string> actions, responses;
    // Stored handlers keep their decision pending until a test calls them; the late-answer tests
    // call them in a chosen order.
    std::vector<WKNavigationActionDecisionHandler> keptActions;
    std::vector<WKNavigationResponseDecisionHandler> keptResponses;
    std::vector<WKNavigationResponse> responseDetails;
    // finished counts didFinishNavigation calls and failures keeps each error passed to
    // didFailNavigation, so a test can tell a finished load from a failed one.
    int finished = 0;
    std::vector<Error> failures;

    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& action,
                                         WKNavigationActionDecisionHandler handler) override {
        actions.push_back(action.request.url);
        answer(actionMode, handler, keptActions, WKNavigationActionPolicy::allow, WKNavigationActionPolicy::cancel);
    }
    void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& response,
                                           WKNavigationResponseDecisionHandler handler) override {
        responses.push_back(response.response.url);
        // The whole response is kept so tests can read its MIME type, canShowMIMEType and any HTTP
        // status.
        responseDetails.push_back(response);
        answer(responseMode, handler, keptResponses, WKNavigationResponsePolicy::allow,
               WKNavigationResponsePolicy::cancel);
    }
    void didFinishNavigation(WKWebView&, const std::shared_ptr<WKNavigation>&) override { ++finished; }
    void didFailNavigation(WKWebView&, const std::shared_ptr<WKNavigation>&, const Error& error) override {
        failures.push_back(error);
    }

private:
    // One helper serves both decisions: the handler and policy types differ between actions and
    // responses, so the two policy values come in as arguments.
    template <class Handler, class Policy>
    static void answer(Mode mode, Handler& handler, std::vector<Handler>& kept, Policy allow, Policy cancel) {
        switch (mode) {
            case Mode::allow: handler(allow); break;
            case Mode::cancel: handler(cancel); break;
            // The first answer is allow and the second cancel; the tests expect the allow to hold
            // and the cancel to be ignored with a warning.
            case Mode::twice:
                handler(allow);
                handler(cancel);
                break;
            // The handler goes out of scope uncalled when the delegate method returns; the view is
            // expected to cancel, record "unanswered" and write one warning.
            case Mode::drop: break;
            case Mode::keep: kept.push_back(handler); break;
        }
    }
};

// Returns the same view for every new-window request, so a test can afterwards read which address
// that view loaded.
class UIDelegateOpening : public WKUIDelegate {
public:
    // Made once per delegate; every createWebView call hands out this one view.
    std::shared_ptr<WKWebView> opened = std::make_shared<WKWebView>(CGRect(0, 0, 100, 100));
    std::shared_ptr<WKWebView> createWebView(WKWebView&, const WKWebViewConfiguration&, const WKNavigationAction&,
                                             const WKWindowFeatures&) override {
        return opened;
    }
};

// Reduces the record log to its kinds so that a whole sequence can be compared as one vector.
std::vector<Kind> kinds(const WKWebView& view) {
    std::vector<Kind> out;
    for (const auto& r : view.records()) out.push_back(r.kind);
    return out;
}

// Each test gets a fresh temporary folder holding a one-page PDF, an HTML page and a text file
// named as a PDF, and a view whose navigation delegate answers allow unless a test sets another
// mode.
class WebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeHalfBlackPdf(folder / "page.pdf");
        folder.write("help.html", "<html><head><title>Help</title></head><body><p>Hello &amp; welcome</p></body></html>");
        folder.write("broken.pdf", "this is not a PDF at all");
        view->setNavigationDelegate(delegate);
    }
    // Builds the file URL string of a name in the temporary folder; loads and url() comparisons
    // both use this form.
    std::string fileAddress(const std::string& name) const { return URL::fileURL(folder / name).absoluteString(); }

    TempFolder folder;
    std::shared_ptr<WKWebView> view = std::make_shared<WKWebView>(CGRect(0, 0, 400, 300));
    std::shared_ptr<ScriptedDelegate> delegate = std::make_shared<ScriptedDelegate>();
    // Collects the lines written while the fixture lives, so tests can count warnings through
    // errorLines().
    CapturedOutput output;
};

TEST_F(WebViewTest, EachKindOfAddressLoadsOrFailsAsItShould) {
    struct Case {
        std::string address;
        WKPageKind page;          // page after the load (empty: nothing shown)
        bool asksResponse;        // the address resolved into a response
        std::int64_t errorCode;   // 0: no failure
    };
    // Existing files yield a response even when the content cannot be read; a missing file, the
    // other schemes and the empty address fail before any response, each with its own code.
    const std::vector<Case> cases{
        {fileAddress("page.pdf"), WKPageKind::pdf, true, 0},
        {fileAddress("help.html"), WKPageKind::text, true, 0},
        {"https://www.qov-audio.example/dudurod/", WKPageKind::webAddress, true, 0},
        {fileAddress("broken.pdf"), WKPageKind::unreadable, true, 0},
        {fileAddress("missing.pdf"), WKPageKind::empty, false, -1100},
        {"http://example.com/manual.pdf", WKPageKind::empty, false, -1002},
        {"javascript:alert(1)", WKPageKind::empty, false, -1002},
        {"ftp://example.com/a.pdf", WKPageKind::empty, false, -1002},
        {"", WKPageKind::empty, false, -1000},
    };
    // A new view and delegate per case, so counts, failures and the page kind start from nothing
    // each time.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        auto fresh = std::make_shared<WKWebView>(CGRect(0, 0, 400, 300));
        auto d = std::make_shared<ScriptedDelegate>();
        fresh->setNavigationDelegate(d);
        fresh->load(request(c.address));
        EXPECT_EQ(fresh->pageKind(), c.page);
        // The action is asked exactly once in every case, including those that fail afterwards.
        EXPECT_EQ(d->actions.size(), 1u);
        EXPECT_EQ(d->responses.size(), c.asksResponse ? 1u : 0u);
        if (c.errorCode != 0) {
            ASSERT_EQ(d->failures.size(), 1u);
            EXPECT_EQ(d->failures[0].code, c.errorCode);
            EXPECT_EQ(d->finished, 0);
        } else {
            EXPECT_TRUE(d->failures.empty());
            EXPECT_EQ(d->finished, 1);
            // On success the view reports exactly the address it was given.
            EXPECT_EQ(fresh->url(), c.address);
        }
        // Whatever the outcome, no decision is left pending and the view has stopped loading.
        EXPECT_EQ(fresh->pendingDecisions(), 0);
        EXPECT_FALSE(fresh->isLoading());
    }
}

TEST_F(WebViewTest, ALoadRecordsTheRequestAndEveryDecisionInOrder) {
    URLRequest r = request(fileAddress("page.pdf"));
    // A timeout other than the default shows that the first record copies the request's own
    // fields.
    r.timeoutInterval = 60;
    view->load(r);
    // Six records in this order: index 2 holds the action's answer and index 5 the commit, which
    // the two checks below read.
    EXPECT_EQ(kinds(*view), (std::vector<Kind>{Kind::loadRequest, Kind::actionAsked, Kind::actionAnswered,
                                                Kind::responseAsked, Kind::responseAnswered, Kind::committed}));
    const auto& first = view->records().front();
    EXPECT_EQ(first.url, r.url);
    EXPECT_EQ(first.timeoutInterval, 60.0);
    EXPECT_EQ(first.cachePolicy, URLRequest::CachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(view->records()[2].detail, "allow");
    EXPECT_EQ(view->records()[5].detail, "pdf");
    EXPECT_EQ(view->pageCount(), 1);
    ASSERT_EQ(delegate->responseDetails.size(), 1u);
    // A local file ending in .pdf is answered with the PDF MIME type and marked as showable.
    EXPECT_EQ(delegate->responseDetails[0].response.mimeType, "application/pdf");
    EXPECT_TRUE(delegate->responseDetails[0].canShowMIMEType);
}

TEST_F(WebViewTest, WebAddressesAreRecordedNotFetched) {
    view->load(request("https://www.qov-audio.example/dudurod/"));
    std::vector<std::string> web;
    for (const auto& r : view->records()) {
        // Only records of the kind webRequest are gathered; the check below expects exactly one,
        // for the loaded address, while the delegate still receives an HTTP response with status
        // 200.
        if (r.kind == Kind::webRequest) web.push_back(r.url);
    }
    EXPECT_EQ(web, std::vector<std::string>{"https://www.qov-audio.example/dudurod/"});
    ASSERT_EQ(delegate->responseDetails.size(), 1u);
    ASSERT_TRUE(delegate->responseDetails[0].response.http);
    EXPECT_EQ(delegate->responseDetails[0].response.http->statusCode, 200);
}

TEST_F(WebViewTest, ASecondAnswerIsIgnoredWithAWarning) {
    delegate->actionMode = ScriptedDelegate::Mode::twice;
    // Both decisions are answered twice, so two warnings are expected below, one for the action
    // and one for the response.
    delegate->responseMode = ScriptedDelegate::Mode::twice;
    view->load(request(fileAddress("page.pdf")));
    // The first answers (allow) hold: the page is shown, each decision counted once.
    EXPECT_EQ(view->pageKind(), WKPageKind::pdf);
    EXPECT_EQ(delegate->actions.size(), 1u);
    EXPECT_EQ(delegate->responses.size(), 1u);
    EXPECT_EQ(kinds(*view), (std::vector<Kind>{Kind::loadRequest, Kind::actionAsked, Kind::actionAnswered,
                                                Kind::responseAsked, Kind::responseAnswered, Kind::committed}));
    // Each decision answered twice writes one warning naming the repeated answer; the record
    // sequence matches a plain load, so the second answers add no records.
    const auto errors = output.errorLines();
    ASSERT_EQ(errors.size(), 2u);
    for (const auto& e : errors) EXPECT_NE(e.find("answered more than once"), std::string::npos) << e;
}

TEST_F(WebViewTest, ADroppedHandlerCancelsWithAWarningAndLeavesThePage) {
    // A shown PDF is needed first, so the refused loads below can be seen to leave it in place.
    view->load(request(fileAddress("page.pdf")));
    ASSERT_EQ(view->pageKind(), WKPageKind::pdf);

    // Output is cleared each pass so the warning count belongs to one mode only: drop warns once,
    // cancel stays silent.
    for (const auto mode : {ScriptedDelegate::Mode::drop, ScriptedDelegate::Mode::cancel}) {
        SCOPED_TRACE(static_cast<int>(mode));
        output.clear();
        delegate->actionMode = mode;
        view->load(request(fileAddress("help.html")));
        EXPECT_EQ(view->pageKind(), WKPageKind::pdf);
        EXPECT_EQ(view->url(), fileAddress("page.pdf"));
        EXPECT_EQ(view->pendingDecisions(), 0);
        EXPECT_FALSE(view->isLoading());
        // The last record names how the action ended: "unanswered" for the dropped handler,
        // "cancel" for the explicit refusal.
        EXPECT_EQ(view->records().back().detail, mode == ScriptedDelegate::Mode::drop ? "unanswered" : "cancel");
        EXPECT_EQ(output.errorLines().size(), mode == ScriptedDelegate::Mode::drop ? 1u : 0u);
    }

    // A cancelled response keeps the old page too, and reports the interrupted load.
    delegate->actionMode = ScriptedDelegate::Mode::allow;
    // The action is allowed and only the response is cancelled, so the load gets as far as the
    // response before it stops and is reported as a failure.
    delegate->responseMode = ScriptedDelegate::Mode::cancel;
    view->load(request(fileAddress("help.html")));
    EXPECT_EQ(view->pageKind(), WKPageKind::pdf);
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(delegate->failures[0].domain, "WebKitErrorDomain");
    EXPECT_EQ(delegate->failures[0].code, 102);
}

TEST_F(WebViewTest, LateAnswersCountOnlyForTheNewestLoad) {
    // Both loads stay pending with their handlers kept, so two decisions are open and the view
    // counts as loading.
    delegate->actionMode = ScriptedDelegate::Mode::keep;
    view->load(request(fileAddress("page.pdf")));
    view->load(request(fileAddress("help.html")));
    EXPECT_TRUE(view->isLoading());
    EXPECT_EQ(view->pendingDecisions(), 2);
    ASSERT_EQ(delegate->keptActions.size(), 2u);

    // The newer load is answered first, then the stale one: only the newer page shows.
    delegate->keptActions[1](WKNavigationActionPolicy::allow);
    // The stale load's answer arrives after the newer load has committed; it must neither ask a
    // response nor replace the page, so responses holds only the newer address.
    delegate->keptActions[0](WKNavigationActionPolicy::allow);
    EXPECT_EQ(view->pageKind(), WKPageKind::text);
    EXPECT_EQ(view->url(), fileAddress("help.html"));
    EXPECT_EQ(delegate->responses, std::vector<std::string>{fileAddress("help.html")});
    EXPECT_EQ(view->pendingDecisions(), 0);
    EXPECT_FALSE(view->isLoading());
}

TEST_F(WebViewTest, AnAnswerAfterTheViewIsGoneDoesNothing) {
    delegate->actionMode = ScriptedDelegate::Mode::keep;
    view->load(request(fileAddress("page.pdf")));
    ASSERT_EQ(delegate->keptActions.size(), 1u);
    // The view is released while its handler is still kept; calling the handler afterwards must
    // not go on to ask a response.
    view.reset();
    delegate->keptActions[0](WKNavigationActionPolicy::allow);
    EXPECT_TRUE(delegate->responses.empty());
    delegate->keptActions.clear();
}

TEST_F(WebViewTest, NewWindowsOpenOnlyWhenTheInterfaceDelegateGivesAView) {
    // A page is loaded first, so the checks below can show that opening a new window leaves it as
    // it was.
    view->load(request(fileAddress("page.pdf")));

    // No interface delegate: refused, the page stays.
    view->activateLink("https://example.com/other", true);
    // With true as the second argument a new window is asked for; with no interface delegate set,
    // it is refused and recorded as such.
    EXPECT_EQ(view->records().back().kind, Kind::newWindowRefused);
    EXPECT_EQ(view->url(), fileAddress("page.pdf"));

    auto ui = std::make_shared<UIDelegateOpening>();
    view->setUIDelegate(ui);
    view->activateLink(fileAddress("help.html"), true);
    EXPECT_EQ(view->records().back().kind, Kind::newWindowOpened);
    // The new window's view loads the link while the original keeps its page.
    EXPECT_EQ(ui->opened->url(), fileAddress("help.html"));
    EXPECT_EQ(view->url(), fileAddress("page.pdf"));

    // A link into the same window navigates it, through the decisions.
    view->activateLink(fileAddress("help.html"), false);
    // With false the link loads in this view, asking the delegate's decisions as any load does.
    EXPECT_EQ(view->url(), fileAddress("help.html"));
}

TEST_F(WebViewTest, NamedPipesAreNotReadAsDocuments) {
    const std::string fifo = folder / "pipe.pdf";
    // A FIFO given a .pdf name: the load must report one failure and show nothing, and must return
    // although no process ever writes into the pipe.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    view->load(request(URL::fileURL(fifo).absoluteString()));
    ASSERT_EQ(delegate->failures.size(), 1u);
    EXPECT_EQ(view->pageKind(), WKPageKind::empty);
}

TEST(WebViewHtml, PagesAreShownAsPlainText) {
    struct Case {
        std::string html;
        std::string title;
        std::string text;
    };
    // Traced: the title is taken from its tag and kept out of the text; paragraphs are parted by a
    // blank line; script and style contents vanish, even in capitals or never closed; list items
    // get a prefix each; known entities decode and unknown ones stay; comments drop and whitespace
    // collapses; br gives one newline; an unfinished tag drops; a zero or out-of-range code point
    // gives the same replacement bytes.
    const std::vector<Case> cases{
        {"<html><head><title>Manual</title></head><body><h1>Flanger</h1><p>Rate &amp; depth</p></body></html>",
         "Manual", "Flanger\n\nRate & depth"},
        {"<p>One</p><script>alert('x')</script><style>p{}</style><p>Two</p>", "", "One\n\nTwo"},
        {"<p>A</p><SCRIPT>if (a </b) x()</SCRIPT><p>B</p><script>never closed", "", "A\n\nB"},
        {"<ul><li>Delay</li><li>Depth</li></ul>", "", "\xE2\x80\xA2 Delay\n\xE2\x80\xA2 Depth"},
        {"a&lt;b&gt;c &#65;&#x42; &bogus; &#xZZ;", "", "a<b>c AB &bogus; &#xZZ;"},
        {"<!-- hidden --><p>  spaced \n\t words </p>", "", "spaced words"},
        {"line<br>next", "", "line\nnext"},
        {"unclosed <p", "", "unclosed"},
        {"&#0;&#x110000;", "", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        auto view = std::make_shared<WKWebView>(CGRect(0, 0, 200, 200));
        // With no base URL the page is reported at about:blank.
        view->loadHTMLString(c.html, std::nullopt);
        ASSERT_EQ(view->pageKind(), WKPageKind::text);
        EXPECT_EQ(view->url(), "about:blank");
        EXPECT_EQ(view->title(), c.title);
        // The text is drawn: read it back through the accessor of the page on show.
        std::string shown;
        // The last commit record is kept, whose detail names the kind of page shown.
        for (const auto& r : view->records()) {
            if (r.kind == Kind::committed) shown = r.detail;
        }
        EXPECT_EQ(shown, "text");
        EXPECT_EQ(view->pageText(), c.text);
    }
}

TEST(WebViewDrawing, ThePdfPageIsFittedCentredAndDrawnAtEveryScale) {
    TempFolder folder;
    writeHalfBlackPdf(folder / "page.pdf");
    auto view = std::make_shared<WKWebView>(CGRect(0, 0, 400, 300));
    view->load(request(URL::fileURL(folder / "page.pdf").absoluteString()));
    ASSERT_EQ(view->pageKind(), WKPageKind::pdf);
    // 200 x 100 page into 376 x 276 (12-point margins): scale 1.88, 376 x 188 at (12, 56).
    for (const double scale : {1.0, 2.0}) {
        // Traced: 376 / 200 = 1.88 and 276 / 100 = 2.76, so the width limits the scale to 1.88;
        // the page is 376 x 188, centred at y (300 - 188) / 2 = 56, with the black half from x 12
        // to 200 and the white half from 200 to 388.
        SCOPED_TRACE(scale);
        auto image = ViewRenderer::render(*view, RenderOptions{scale, 0xFFFFFF});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width(), static_cast<int>(400 * scale));
        // Points are given in view coordinates and multiplied by the scale, so the same positions
        // are checked at 1x and 2x.
        auto at = [&](double x, double y) { return image->pixel(int(x * scale), int(y * scale)); };
        EXPECT_TRUE(testing_support::near(at(100, 150), 0x000000, 8));   // left half of the page
        EXPECT_TRUE(testing_support::near(at(300, 150), 0xFFFFFF, 8));   // right half
        EXPECT_TRUE(testing_support::near(at(200, 20), 0xD1D1D6, 8));    // grey above the page
        EXPECT_TRUE(testing_support::near(at(200, 280), 0xD1D1D6, 8));   // and below
        EXPECT_TRUE(testing_support::near(at(5, 150), 0xD1D1D6, 8));     // margin
    }
    EXPECT_EQ(ViewRenderer::unbalancedDraws(), 0);
}

TEST(WebViewDrawing, TapsAtTheSidesTurnThePagesOfALongDocument) {
    TempFolder folder;
    writeStripedPdf(folder / "three.pdf", 3);
    auto view = std::make_shared<WKWebView>(CGRect(0, 0, 400, 300));
    view->load(request(URL::fileURL(folder / "three.pdf").absoluteString()));
    ASSERT_EQ(view->pageCount(), 3);

    // Each tap is one touch in its ended phase at the given x and the view's vertical middle,
    // passed with no event.
    auto tap = [&](double x) {
        auto touch = std::make_shared<UITouch>();
        touch->phase = UITouchPhase::ended;
        touch->windowLocation = {x, 150};
        view->touchesEnded({touch}, nullptr);
    };
    // Right third: forward, left third: back, middle: nothing; the ends hold.
    struct Step {
        double x;
        int page;
    };
    // Traced from page 0: the right third moves to 1 and then 2, stays at 2 on the last page, the
    // middle changes nothing, the left third goes back to 1 and then 0, stays at 0, and the right
    // third ends on page index 1.
    for (const Step& step : {Step{350, 1}, Step{350, 2}, Step{350, 2}, Step{200, 2}, Step{50, 1}, Step{50, 0},
                             Step{50, 0}, Step{350, 1}}) {
        tap(step.x);
        EXPECT_EQ(view->currentPage(), step.page) << "tap at " << step.x;
    }

    // Page 2 of 3 is drawn (black up to 100 of its 200 points) above its page number. The
    // page is 200 x 100 in 376 x 254 (22 points kept for the number): scale 1.88 at (12, 45).
    auto image = ViewRenderer::render(*view, RenderOptions{1.0, 0xFFFFFF});
    ASSERT_TRUE(image);
    // Traced: (254 - 188) / 2 + 12 = 45, so the page spans y 45 to 233, and with page index 1
    // black to 100 points, x 12 to 200 is black: x 150 falls in the black, 250 in the white.
    EXPECT_TRUE(testing_support::near(image->pixel(150, 140), 0x000000, 8));
    EXPECT_TRUE(testing_support::near(image->pixel(250, 140), 0xFFFFFF, 8));
    // Dark pixels are counted in the band beneath the page where the number is drawn; more than 20
    // show that something is written there.
    int textPixels = 0;
    for (int y = 260; y < 300; ++y) {
        for (int x = 150; x < 250; ++x) textPixels += image->pixel(x, y).r < 128;
    }
    EXPECT_GT(textPixels, 20) << "no page number";

    // A new document starts on its first page.
    view->load(request(URL::fileURL(folder / "three.pdf").absoluteString()));
    // Loading the same document again starts it over on its first page.
    EXPECT_EQ(view->currentPage(), 0);
}

// The "‹" and "›" beside the page number are buttons: a tap on either turns the page (they
// stand in the middle third, where a tap on the page does nothing). Each shows only where
// there is a page to turn to, and its tap area is at least 44 points wide; a tap on the page
// number itself turns nothing.
TEST(WebViewDrawing, TheArrowsBesideThePageNumberTurnThePages) {
    TempFolder folder;
    writeStripedPdf(folder / "three.pdf", 3);
    auto view = std::make_shared<WKWebView>(CGRect(0, 0, 400, 300));
    view->load(request(URL::fileURL(folder / "three.pdf").absoluteString()));
    ASSERT_EQ(view->pageCount(), 3);
    auto tap = [&](CGPoint p) {
        auto touch = std::make_shared<UITouch>();
        touch->phase = UITouchPhase::ended;
        touch->windowLocation = p;
        view->touchesEnded({touch}, nullptr);
    };
    auto centre = [](const CGRect& r) { return CGPoint{r.midX(), r.midY()}; };

    // The indicator gives the label's text and rectangle, the strip it lies in, and each arrow's
    // glyph and tap area, present only where there is a page to turn to.
    auto first = view->pageIndicator();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "page 1 of 3");
    EXPECT_FALSE(first->previous) << "no page before the first";
    ASSERT_TRUE(first->next && first->nextArea);
    EXPECT_GE(first->nextArea->width(), 44);
    EXPECT_TRUE(first->nextArea->contains(centre(*first->next)));
    EXPECT_GT(first->next->minX(), first->label.maxX());
    // The strip lies in the bottom 12-point margin plus the 22 points kept for the number, with
    // half a point of tolerance.
    EXPECT_GE(first->strip.minY(), 300 - 12 - 22 - 0.5);
    struct Step {
        const char* what;
        std::function<CGPoint()> where;
        int page;
    };
    // The indicator is read afresh at each call because the arrows come and go as the page
    // changes; each step computes its position only when tapped.
    auto indicator = [&] { return *view->pageIndicator(); };
    // Traced: the label leaves page 0; the right arrow's centre gives 1; a point inside its tap
    // area's corner, outside the glyph, gives 2; the left arrow twice returns to 1 and then 0.
    const Step steps[] = {
        {"the page number", [&] { return centre(indicator().label); }, 0},
        {"›", [&] { return centre(*indicator().next); }, 1},
        {"› at its tap area's edge", [&] { return CGPoint{indicator().nextArea->maxX() - 1, indicator().strip.maxY() - 1}; }, 2},
        {"‹", [&] { return centre(*indicator().previous); }, 1},
        {"‹ again", [&] { return centre(*indicator().previous); }, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        tap(step.where());
        EXPECT_EQ(view->currentPage(), step.page);
    }
    // On the last page only "‹" shows.
    view->setCurrentPage(2);
    // On the last page only the backward arrow is offered.
    EXPECT_TRUE(indicator().previous);
    EXPECT_FALSE(indicator().next);

    // The arrows are drawn in the blue of a control, the page number in grey, at 1x and 2x.
    view->setCurrentPage(1);
    // PNG files of both scales are written beside the bundle folder so the drawing can be looked
    // at; each write must succeed.
    const std::string outDir = std::string(QOV_CONTAINER_BUNDLE_DIR) + "/../test-output";
    std::filesystem::create_directories(outDir);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto image = ViewRenderer::render(*view, RenderOptions{scale, 0xFFFFFF});
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->writePNG(outDir + "/web-view-page-arrows-" + std::to_string(int(scale)) + "x.png"));
        // Pixels inside each glyph's rectangle, scaled, count as the control colour when blue is
        // above 200 and red below 80; the bound 4 × scale² grows with the area, 4 at 1x and 16 at
        // 2x.
        for (const auto& glyph : {*indicator().previous, *indicator().next}) {
            int blue = 0;
            for (int y = int(glyph.minY() * scale); y < int(glyph.maxY() * scale); ++y)
                for (int x = int(glyph.minX() * scale); x < int(glyph.maxX() * scale); ++x)
                    blue += image->pixel(x, y).b > 200 && image->pixel(x, y).r < 80;
            EXPECT_GT(blue, 4 * scale * scale) << "an arrow is drawn as a control";
        }
    }
}

}  // namespace
