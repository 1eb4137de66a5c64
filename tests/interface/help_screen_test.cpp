// The help screen: which page each identifier loads and when, the exact log lines of the
// navigation decisions, the answers for each kind of response address, new windows, the exit
// button, missing pieces, the HTML help, the bundles it reads from, and the drawn screen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/HelpViewController.h"
#include "platform/audiotoolbox/AudioComponentBundle.h"
#include "platform/dispatch/LineSinkTesting.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/DrawingCanvas.h"
#include "support/TempDeliverable.h"
#include "support/BuiltBundles.h"

struct HelpViewControllerTestAccess {
    static void loadHelpHtml(HelpViewController& c) { c.loadHelpHtml(); }
};

namespace {

using testing_support::CapturedOutput;
using Kind = WKWebViewRecord::Kind;

// Path of the container bundle, fixed when the tests are built. SetUp makes it the main bundle so
// the controller finds manual.pdf and help.html, and the expected addresses are built from it.
const std::string kContainerBundle = QOV_CONTAINER_BUNDLE_DIR;
// Path of the built extension bundle. Only the bundle test reads it, to check its resources and to
// load the module inside it.
const std::string kAppex = testing_support::builtExtensionBundle();

// The manual's file address as an absolute string. The web view records this form, and the
// navigation log prints it.
std::string manualAddress() { return URL::fileURL(kContainerBundle + "/Resources/manual.pdf").absoluteString(); }

// A presenting screen with the help screen on top of it.
struct Presented {
    std::shared_ptr<UIViewController> parent = std::make_shared<UIViewController>();
    std::shared_ptr<HelpViewController> help = HelpViewController::instantiate();
    // webView is held weakly, so lock() gives null when the outlet was never connected. Callers
    // assert on the result before using it.
    std::shared_ptr<WKWebView> web() const { return help->webView.lock(); }
    void show() { parent->present(help, true); }
    // Calls the exit handler directly instead of sending touch events. The exit-button test covers
    // the wired path.
    void hide() { help->onButtonExit(*help->buttonExit); }
};

// Keeps the records in the order the view made them, so index 1 is the second load of that kind.
// Callers take a fresh list after every further show instead of reusing an old one.
std::vector<const WKWebViewRecord*> recordsOf(const WKWebView& view, Kind kind) {
    std::vector<const WKWebViewRecord*> out;
    for (const auto& r : view.records()) {
        if (r.kind == kind) out.push_back(&r);
    }
    return out;
}

// The text of the label in the screen's bar.
std::string barTitle(HelpViewController& help) {
    // Takes the first UILabel among the subviews and gives an empty string when its text is unset.
    // "(no title)" comes back when no label exists, so a missing bar label fails the comparison
    // instead of matching an empty title.
    for (const auto& v : help.view()->subviews()) {
        if (auto label = std::dynamic_pointer_cast<UILabel>(v)) return label->text().value_or("");
    }
    return "(no title)";
}

class HelpScreenTest : public ::testing::Test {
protected:
    // TearDown clears the main bundle path again, so later tests do not read from this bundle by
    // accident.
    void SetUp() override { Bundle::setMainBundlePath(kContainerBundle); }
    void TearDown() override { Bundle::setMainBundlePath(""); }
    // Collects every printed line. Tests clear it right before the step whose log they compare.
    CapturedOutput output;
};

// Without prepareInfo the manual is the default page. Each navigation decision prints a label line
// followed by the address line: the action first, then the response.
TEST_F(HelpScreenTest, UnpreparedItShowsTheManualWithAPlainRequest) {
    Presented p;
    p.show();
    auto web = p.web();
    ASSERT_TRUE(web);
    const auto loads = recordsOf(*web, Kind::loadRequest);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->url, manualAddress());
    EXPECT_EQ(loads[0]->timeoutInterval, 60.0);
    EXPECT_EQ(loads[0]->cachePolicy, URLRequest::CachePolicy::useProtocolCachePolicy);
    EXPECT_EQ(web->pageKind(), WKPageKind::pdf);
    EXPECT_GE(web->pageCount(), 2);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"navigationAction: ", manualAddress(), "navigationResponse: ",
                                                        manualAddress()}));
}

// Only exact identifiers select a page. A change of case, a trailing space or an empty string
// loads nothing and leaves the bar title at "Help". "showDocument" loads only when documentURL is
// set, and only "showInfo" changes the title to "Info".
TEST_F(HelpScreenTest, EachIdentifierLoadsItsPageAndOthersLoadNothing) {
    const std::string document = URL::fileURL(kContainerBundle + "/Resources/help.html").absoluteString();
    struct Case {
        std::string identifier;
        bool withDocument;
        std::optional<std::string> loaded;  // address requested, none when nothing loads
        WKPageKind page;
        std::string title;  // in the screen's bar
    };
    const std::vector<Case> cases{
        {"showHelp", false, manualAddress(), WKPageKind::pdf, "Help"},
        {"showInfo", false, std::string(HelpViewController::kMakerWebPage), WKPageKind::webAddress, "Info"},
        {"showDocument", true, document, WKPageKind::text, "Help"},
        {"showDocument", false, std::nullopt, WKPageKind::empty, "Help"},
        {"ShowHelp", false, std::nullopt, WKPageKind::empty, "Help"},
        {"showinfo", false, std::nullopt, WKPageKind::empty, "Help"},
        {"showHelp ", false, std::nullopt, WKPageKind::empty, "Help"},
        {"", false, std::nullopt, WKPageKind::empty, "Help"},
    };
    // Each case gets a fresh screen and an empty log, so log lines and records from earlier cases
    // cannot mix in.
    for (const auto& c : cases) {
        SCOPED_TRACE("identifier '" + c.identifier + "'");
        output.clear();
        Presented p;
        p.help->prepareInfo(c.identifier);
        // documentURL is set after prepareInfo but before show. This works because the page is
        // picked when the screen appears.
        if (c.withDocument) p.help->documentURL = URL::parse(document);
        p.show();
        const auto loads = recordsOf(*p.web(), Kind::loadRequest);
        // When nothing loads there is no navigation, so there are no decision lines either.
        if (!c.loaded) {
            EXPECT_TRUE(loads.empty());
            EXPECT_TRUE(output.lines().empty());
        } else {
            ASSERT_EQ(loads.size(), 1u);
            EXPECT_EQ(loads[0]->url, *c.loaded);
            EXPECT_EQ(loads[0]->timeoutInterval, 60.0);
            EXPECT_EQ(output.lines(),
                      (std::vector<std::string>{"navigationAction: ", *c.loaded, "navigationResponse: ", *c.loaded}));
        }
        EXPECT_EQ(p.web()->pageKind(), c.page);
        EXPECT_EQ(barTitle(*p.help), c.title);
    }
}

TEST_F(HelpScreenTest, ShowInfoAsksForTheSecureWebAddress) {
    Presented p;
    p.help->prepareInfo("showInfo");
    p.show();
    // Apart from the loadRequest record, showInfo leaves a webRequest record. The scheme check
    // pins the address to https.
    const auto web = recordsOf(*p.web(), Kind::webRequest);
    ASSERT_EQ(web.size(), 1u);
    EXPECT_EQ(web[0]->url, HelpViewController::kMakerWebPage);
    EXPECT_EQ(URL::parse(web[0]->url)->scheme(), "https");
}

// Calling prepareInfo while the screen is visible changes nothing. The new choice takes effect at
// the next appearance, and showing the same choice again loads it once more, so the count grows to
// 3 rather than staying at 2.
TEST_F(HelpScreenTest, ThePageIsChosenAgainEachTimeTheScreenAppears) {
    Presented p;
    p.show();
    p.help->prepareInfo("showInfo");  // while in view: nothing changes yet
    EXPECT_EQ(recordsOf(*p.web(), Kind::loadRequest).size(), 1u);
    EXPECT_EQ(p.web()->url(), manualAddress());

    p.hide();
    // The screen must be dismissed before it can be presented again.
    EXPECT_EQ(p.parent->presentedViewController(), nullptr);
    p.show();
    const auto loads = recordsOf(*p.web(), Kind::loadRequest);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1]->url, HelpViewController::kMakerWebPage);

    p.hide();
    p.show();  // the same page again, loaded anew
    EXPECT_EQ(recordsOf(*p.web(), Kind::loadRequest).size(), 3u);
}

// A response passes when the last path component has no extension, or its last extension is pdf or
// html in any case. The query is ignored, so "INDEX.HTML?x=1.png" passes, while "htm",
// "setup.pdf.exe" and "archive.tar.gz" are cancelled.
TEST_F(HelpScreenTest, ResponsesPassOnlyWithoutAnExtensionOrAsPdfOrHtml) {
    struct Case {
        std::string address;
        WKNavigationResponsePolicy expected;
    };
    using enum WKNavigationResponsePolicy;
    const std::vector<Case> cases{
        {"file:///bundle/Resources/manual.pdf", allow},
        {"https://example.com/Guide.Pdf", allow},
        {"https://example.com/guide.PDF", allow},
        {"https://example.com/index.html", allow},
        {"https://example.com/INDEX.HTML?x=1.png", allow},
        {"https://example.com/dudurod/", allow},
        {"https://example.com/dudurod", allow},
        {"https://example.com", allow},
        {"https://example.com/index.htm", cancel},
        {"https://example.com/picture.png", cancel},
        {"https://example.com/setup.pdf.exe", cancel},
        {"https://example.com/archive.tar.gz", cancel},
        {"file:///bundle/Resources/notes.txt", cancel},
    };
    // Deciding on a response needs neither a presented screen nor a loaded view, so a bare
    // controller and a standalone view are enough.
    auto help = std::make_shared<HelpViewController>();
    WKWebView view;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        output.clear();
        // answers counts every handler call, so exactly one call per decision is expected. Only
        // calls flagged as answered set `answer`, so a dropped answer leaves it empty and fails
        // the comparison.
        int answers = 0;
        std::optional<WKNavigationResponsePolicy> answer;
        WKNavigationResponse response;
        response.response.url = c.address;
        help->decidePolicyForNavigationResponse(
            view, response, WKNavigationResponseDecisionHandler([&](WKNavigationResponsePolicy p, bool answered) {
                ++answers;
                if (answered) answer = p;
            }));
        EXPECT_EQ(answers, 1);
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(output.lines(), (std::vector<std::string>{"navigationResponse: ", c.address}));
    }
}

// An empty action is still allowed, but an empty response has no address to pass the check, so it
// is cancelled. With no address, only the label lines are printed.
TEST_F(HelpScreenTest, DecisionsWithoutAnAddressAreAnsweredToo) {
    auto help = std::make_shared<HelpViewController>();
    WKWebView view;
    int actionAnswers = 0, responseAnswers = 0;
    std::optional<WKNavigationActionPolicy> action;
    std::optional<WKNavigationResponsePolicy> response;
    help->decidePolicyForNavigationAction(view, WKNavigationAction{},
                                          WKNavigationActionDecisionHandler([&](WKNavigationActionPolicy p, bool answered) {
                                              ++actionAnswers;
                                              if (answered) action = p;
                                          }));
    help->decidePolicyForNavigationResponse(
        view, WKNavigationResponse{}, WKNavigationResponseDecisionHandler([&](WKNavigationResponsePolicy p, bool answered) {
            ++responseAnswers;
            if (answered) response = p;
        }));
    EXPECT_EQ(actionAnswers, 1);
    EXPECT_EQ(action, WKNavigationActionPolicy::allow);
    EXPECT_EQ(responseAnswers, 1);
    EXPECT_EQ(response, WKNavigationResponsePolicy::cancel);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"navigationAction: ", "navigationResponse: "}));
    EXPECT_TRUE(output.errorLines().empty());  // no answer missing or doubled
}

// The second argument asks for a new window. The delegate logs the request and refuses it, and the
// view stays on the manual. Calling createWebView directly with empty arguments also returns null.
TEST_F(HelpScreenTest, LinksAskingForANewWindowOpenNothing) {
    Presented p;
    p.show();
    output.clear();
    p.web()->activateLink("https://example.com/elsewhere.html", true);
    EXPECT_EQ(output.lines(), (std::vector<std::string>{"createWebViewWith:", "https://example.com/elsewhere.html"}));
    EXPECT_EQ(p.web()->records().back().kind, Kind::newWindowRefused);
    EXPECT_EQ(p.web()->url(), manualAddress());

    const auto direct = p.help->createWebView(*p.web(), {}, WKNavigationAction{}, {});
    EXPECT_EQ(direct, nullptr);
}

TEST_F(HelpScreenTest, TheExitButtonDismissesTheScreen) {
    Presented p;
    p.show();
    ASSERT_EQ(p.parent->presentedViewController(), p.help);
    ASSERT_TRUE(p.help->buttonExit);
    // Sending the touch event through the real button checks that the action is wired to the
    // handler, which hide() skips.
    p.help->buttonExit->sendActions(UIControlEvents::touchUpInside);
    EXPECT_EQ(p.parent->presentedViewController(), nullptr);
}

TEST_F(HelpScreenTest, AMissingManualOrWebViewIsReportedNotFatal) {
    {
        // While this object exists the controller reads from it, so the manual is not found. The
        // failure is shown as a text page instead of ending the run.
        testing_support::TempDeliverable empty;  // a bundle with an empty resource folder
        Presented p;
        p.show();
        EXPECT_EQ(output.lines().front(),
                  "HelpViewController::loadHelpPdf() : ERROR: The manual (manual.pdf) is missing from the bundle.");
        EXPECT_EQ(p.web()->pageKind(), WKPageKind::text);
        EXPECT_NE(p.web()->pageText().find("manual is missing"), std::string::npos);
    }
    Bundle::setMainBundlePath(kContainerBundle);  // the temporary bundle is gone
    output.clear();
    // Without outlets, both viewDidLoad and loadPage report the unconnected web view, and
    // presenting still finishes.
    auto bare = std::make_shared<HelpViewController>();  // no storyboard: no outlets
    auto parent = std::make_shared<UIViewController>();
    parent->present(bare, false);
    EXPECT_EQ(output.lines(),
              (std::vector<std::string>{"HelpViewController::viewDidLoad() : ERROR: The web view is not connected.",
                                        "HelpViewController::loadPage() : ERROR: The web view is not connected."}));
}

TEST_F(HelpScreenTest, TheHtmlHelpLoadsAsTextWithItsFileAsBase) {
    Presented p;
    // An identifier that loads nothing leaves the view empty, so the one loadHTMLString record
    // comes from the direct call below. Its base address is the help file's own address.
    p.help->prepareInfo("nothing");
    p.show();
    HelpViewControllerTestAccess::loadHelpHtml(*p.help);
    const auto html = recordsOf(*p.web(), Kind::loadHTMLString);
    ASSERT_EQ(html.size(), 1u);
    EXPECT_EQ(html[0]->url, URL::fileURL(kContainerBundle + "/Resources/help.html").absoluteString());
    EXPECT_EQ(p.web()->pageKind(), WKPageKind::text);
    EXPECT_EQ(p.web()->title(), "QOV Dudurod Help");
    EXPECT_NE(p.web()->pageText().find("Stereo Phase"), std::string::npos);

    // Text that is not UTF-8: the reason is logged and nothing loads.
    testing_support::TempDeliverable bad;
    // These bytes are not valid UTF-8, so reading the file as text fails.
    bad.writeResource("help.html", "<p>caf\xE9</p>");
    output.clear();
    HelpViewControllerTestAccess::loadHelpHtml(*p.help);
    EXPECT_EQ(output.lines(),
              std::vector<std::string>{
                  "The file \xE2\x80\x9Chelp.html\xE2\x80\x9D couldn\xE2\x80\x99t be opened using text encoding "
                  "Unicode (UTF-8)."});
    // The count stays at one: the failed read does not reach the web view.
    EXPECT_EQ(recordsOf(*p.web(), Kind::loadHTMLString).size(), 1u);
}

TEST(HelpBundles, EachDeliverableCarriesItsHelpAndTheExtensionFindsItsOwnBundle) {
    for (const std::string& bundle : {kContainerBundle, kAppex}) {
        SCOPED_TRACE(bundle);
        for (const char* file : {"manual.pdf", "help.html"}) {
            EXPECT_TRUE(std::filesystem::is_regular_file(bundle + "/Resources/" + file)) << file;
        }
    }
    int presets = 0;
    for (const auto& e : std::filesystem::directory_iterator(kAppex + "/Resources/Presets")) {
        presets += e.path().extension() == ".aupreset";
    }
    EXPECT_GE(presets, 12);

    // Code inside the loaded module names the module's bundle, whatever the process's main
    // bundle is; code of this test program (not in a bundle) falls back to the main bundle.
    testing_support::TempDeliverable elsewhere;
    // RTLD_NOW resolves every symbol at load time, so an unresolved one fails here with the
    // dlerror text. RTLD_LOCAL keeps the module's symbols out of later global lookups.
    void* module = ::dlopen((kAppex + "/QOV Dudurod Extension.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    void* entry = ::dlsym(module, "QOVAudioComponentBundleEntry");
    ASSERT_NE(entry, nullptr);
    // The result is compared as filesystem paths rather than as raw strings.
    EXPECT_EQ(std::filesystem::path(Bundle::forCodeAt(entry).bundlePath()), std::filesystem::path(kAppex));
    // `elsewhere` has become the main bundle, so code outside any module resolves to it.
    EXPECT_EQ(HelpViewController::deliverableBundle().bundlePath(), elsewhere.bundlePath());
    ::dlclose(module);
}

TEST_F(HelpScreenTest, TheScreenShowsTheManualsFirstPageAtOneAndTwoTimes) {
    Presented p;
    p.show();
    auto root = p.help->view();
    // The images go to a test-output folder beside the bundle, which is created if needed.
    const std::string outDir = kContainerBundle + "/../test-output";
    std::filesystem::create_directories(outDir);
    for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto image = ViewRenderer::render(*root, RenderOptions{scale, 0xFFFFFF});
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->writePNG(outDir + "/help-screen-" + std::to_string(int(scale)) + "x.png"));
        // The page: white paper with dark text on it, inside the web view below the bar.
        int dark = 0, white = 0;
        // The bar is skipped by starting 60 points down, scaled to pixels: 60 rows at 1x and 120
        // at 2x.
        const int top = static_cast<int>(60 * scale);
        // Every second pixel is sampled in both directions. Below 80 in all channels counts as
        // text, above 250 counts as paper.
        for (int y = top; y < image->height(); y += 2) {
            for (int x = 0; x < image->width(); x += 2) {
                const auto px = image->pixel(x, y);
                if (px.r < 80 && px.g < 80 && px.b < 80) ++dark;
                if (px.r > 250 && px.g > 250 && px.b > 250) ++white;
            }
        }
        // Roughly the number of sampled pixels. Text must cover more than 0.5 % of them and white
        // paper more than a third.
        const int samples = (image->width() / 2) * ((image->height() - top) / 2);
        EXPECT_GT(dark, samples / 200) << "no text on the page";
        EXPECT_GT(white, samples / 3) << "no page";
        // The bar with the exit button across the top.
        EXPECT_TRUE(testing_support::near(image->pixel(int(10 * scale), int(10 * scale)), 0xEDEDF0, 6));
    }
}

TEST_F(HelpScreenTest, TheWebPageScreenNamesTheAddress) {
    Presented p;
    p.help->prepareInfo("showInfo");
    p.show();
    auto image = ViewRenderer::render(*p.help->view(), RenderOptions{1.0, 0xFFFFFF});
    ASSERT_TRUE(image);
    const std::string outDir = kContainerBundle + "/../test-output";
    std::filesystem::create_directories(outDir);
    EXPECT_TRUE(image->writePNG(outDir + "/help-screen-info-1x.png"));
    // The 2x image is written only when rendering succeeds; its absence is not a failure here.
    if (auto twice = ViewRenderer::render(*p.help->view(), RenderOptions{2.0, 0xFFFFFF})) {
        EXPECT_TRUE(twice->writePNG(outDir + "/help-screen-info-2x.png"));
    }
    // The address is written in link blue across the middle of the page.
    int blue = 0;
    // Rows 380 to 459 of the 1x image, counting pixels with blue above 150 and red below 100.
    for (int y = 380; y < 460; ++y) {
        for (int x = 0; x < image->width(); ++x) {
            const auto px = image->pixel(x, y);
            blue += px.b > 150 && px.r < 100;
        }
    }
    EXPECT_GT(blue, 100);
}

}  // namespace
