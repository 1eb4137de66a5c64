/*
 * A web view without a network engine: each load passes two delegate questions, first on the
 * action and then on the response, and every step is appended to a record log. HTML strings and
 * local files become a Page of text, a poppler PDF document or an unreadable notice; https
 * addresses become a page that names the address and opens it in the user's browser when tapped.
 * `pending_` holds the newest load, and an answer for any older load is recorded but goes no
 * further. An allowed response commits the page, resets the page number, pan offset and cached
 * body size, and redraws. PDF pages are drawn through cairo at a scale that keeps body text
 * legible; a drag pans the page, and a tap on an arrow or an outer third of the view turns it.
 */
#include "platform/uikit/WKWebView.h"

#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/LibraryFailures.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UITouch.h"

void writeWebViewWarning(std::string_view text) {
    writeLine("WKWebView: warning: " + std::string(text), OutputStream::standardError);
}

namespace {

// Lowers ASCII letters only; every other byte, including those of multi-byte UTF-8 characters, is
// kept as it is.
std::string lower(std::string s) {
    for (auto& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The detail text of the actionAnswered and responseAnswered records.
const char* policyText(bool allow) { return allow ? "allow" : "cancel"; }

// The detail of the committed record; the return after the switch covers a value outside the
// listed kinds.
const char* kindText(WKPageKind kind) {
    switch (kind) {
        case WKPageKind::empty: return "empty";
        case WKPageKind::pdf: return "pdf";
        case WKPageKind::text: return "text";
        case WKPageKind::webAddress: return "webAddress";
        case WKPageKind::unreadable: return "unreadable";
    }
    return "empty";
}

// The MIME type a local file is served with, from its extension.
std::string mimeTypeFor(const URL& url) {
    // The extension is compared in lower case, so "Report.PDF" maps to application/pdf; an unknown
    // or missing extension gives octet-stream, which actionDecided turns into an unreadable page.
    const std::string ext = lower(url.pathExtension());
    if (ext == "pdf") return "application/pdf";
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "txt") return "text/plain";
    if (ext == "png") return "image/png";
    return "application/octet-stream";
}

// Callers use -1000 for an unusable address, -1100 for a file that cannot be read and -1002 for a
// scheme that is not loaded.
Error webError(std::int64_t code, std::string text) { return Error{"NSURLErrorDomain", code, std::move(text)}; }

// Appends the character with code point `cp` as UTF-8.
void appendUtf8(std::string& out, unsigned long cp) {
    // Zero, values past the Unicode range and surrogate halves become U+FFFD, so an entity such as
    // "&#0;" or "&#xD800;" still gives valid UTF-8.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    // One to four bytes by range: 0xE9 is below 0x800, so it gives 0xC0|(0xE9>>6)=0xC3, then
    // 0x80|(0xE9&0x3F)=0xA9.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The position of "</name" (any letter case) at or after `from`; the end when there is none.
std::size_t findClosingTag(std::string_view html, std::size_t from, std::string_view name) {
    // Tries each "</" from `from` onward; each letter is lowered before comparing, so `name` must
    // already be lower case, as both callers pass it.
    for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 2)) {
        // Stops once fewer characters are left after "</" than the name has.
        if (html.size() - at - 2 < name.size()) break;
        bool same = true;
        for (std::size_t k = 0; k < name.size() && same; ++k) {
            char c = html[at + 2 + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == name[k];
        }
        if (same) return at;
    }
    // With no closing tag, the caller jumps to the end, so an unclosed script or style drops the
    // rest of the document.
    return html.size();
}

}  // namespace

// HTML as readable text: the title, then the body's text with block elements on lines of their
// own, list items marked, entities decoded, scripts and styles left out. Nothing runs.
struct HtmlText {
    // Text between <title> and </title>, with whitespace collapsed.
    std::string title;
    // Body text; newlines mark block boundaries, and trailing spaces and newlines are trimmed at
    // the end.
    std::string text;

    // One pass over the input. `sink` points at the title while inside <title>, otherwise at the
    // body. A run of whitespace only sets `pendingSpace`, and a single space is written just
    // before the next visible piece.
    static HtmlText from(std::string_view html) {
        HtmlText out;
        std::string* sink = &out.text;
        bool pendingSpace = false;
        // Trims trailing spaces, then tops up the trailing newlines to `count`, so adjacent blocks
        // never stack more. For example, "a\n" with count 2 has one newline and gains one, giving
        // "a\n\n". It always writes to the body, even while the title is the sink.
        auto newline = [&](int count) {
            std::string& t = out.text;
            while (!t.empty() && t.back() == ' ') t.pop_back();
            // At the start of the text no newline is added, so the body never opens with blank
            // lines.
            if (t.empty()) return;
            int have = 0;
            for (auto it = t.rbegin(); it != t.rend() && *it == '\n'; ++it) ++have;
            while (have++ < count) t.push_back('\n');
            pendingSpace = false;
        };
        std::size_t i = 0;
        while (i < html.size()) {
            const char c = html[i];
            if (c == '<') {
                // A comment is skipped whole; an unclosed comment ends the input.
                if (html.compare(i, 4, "<!--") == 0) {
                    const auto end = html.find("-->", i + 4);
                    i = end == std::string_view::npos ? html.size() : end + 3;
                    continue;
                }
                const auto end = html.find('>', i + 1);
                // A '<' with no later '>' ends the parse; what follows is dropped.
                if (end == std::string_view::npos) break;
                // The whole tag, attributes included, is lowered before the name is read.
                std::string tag = lower(std::string(html.substr(i + 1, end - i - 1)));
                i = end + 1;
                const bool closing = !tag.empty() && tag.front() == '/';
                if (closing) tag.erase(0, 1);
                // The name ends at whitespace or '/', so "<br/>" gives "br" and "</P>" gives a
                // closing "p".
                const auto nameEnd = tag.find_first_of(" \t\r\n/");
                const std::string name = tag.substr(0, nameEnd);
                if (!closing && (name == "script" || name == "style")) {
                    // The script or style content is skipped; its closing tag is then read as an
                    // ordinary tag with no effect.
                    i = findClosingTag(html, i, name);
                    continue;
                }
                if (name == "title") {
                    // The opening tag sends text to the title, and the closing tag sends it back
                    // to the body.
                    sink = closing ? &out.text : &out.title;
                    continue;
                }
                if (name == "br") {
                    newline(1);
                } else if (name == "p" || name == "h1" || name == "h2" || name == "h3" || name == "h4" ||
                           name == "ul" || name == "ol" || name == "table" || name == "dl") {
                    // Both opening and closing block tags break lines, so "<p>a</p><p>b</p>" gives
                    // "a\n\nb".
                    newline(2);
                } else if (name == "div" || name == "tr" || name == "dt" || name == "dd") {
                    newline(1);
                } else if (name == "li" && !closing) {
                    newline(1);
                    out.text += "\xE2\x80\xA2 ";  // bullet
                } else if (name == "td" || name == "th") {
                    // Table cells are set apart by a single space, not by lines.
                    pendingSpace = true;
                }
                // Any other tag is dropped without effect.
                continue;
            }
            std::string piece;
            if (c == '&') {
                const auto semi = html.find(';', i);
                // At most 10 characters may span the '&' through the ';'; otherwise the '&' is
                // kept as text.
                if (semi != std::string_view::npos && semi - i <= 10) {
                    const std::string entity(html.substr(i + 1, semi - i - 1));
                    bool known = true;
                    if (entity == "amp") piece = "&";
                    else if (entity == "lt") piece = "<";
                    else if (entity == "gt") piece = ">";
                    else if (entity == "quot") piece = "\"";
                    else if (entity == "apos") piece = "'";
                    else if (entity == "nbsp") piece = "\xC2\xA0";
                    else if (entity.size() > 1 && entity[0] == '#') {
                        const bool hex = entity[1] == 'x' || entity[1] == 'X';
                        const std::string digits = entity.substr(hex ? 2 : 1);
                        // Seven digits at most, so stoul cannot overflow: "#x41" reads hex "41"
                        // and "#65" reads decimal 65, both giving "A".
                        const bool valid = !digits.empty() && digits.size() <= 7 &&
                                           digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                                               std::string::npos;
                        if (valid) appendUtf8(piece, std::stoul(digits, nullptr, hex ? 16 : 10));
                        else known = false;
                    } else {
                        // Unknown names such as "copy" are kept literally; only the '&' is
                        // consumed, and parsing goes on after it.
                        known = false;
                    }
                    if (known) {
                        i = semi + 1;
                    } else {
                        piece = "&";
                        ++i;
                    }
                } else {
                    piece = "&";
                    ++i;
                }
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                // Whitespace is not written here; it becomes at most one space before the next
                // piece.
                pendingSpace = true;
                ++i;
                continue;
            } else {
                piece.push_back(c);
                ++i;
            }
            // The space is left out at the start of the sink, after a newline or after a space.
            if (pendingSpace && !sink->empty() && sink->back() != '\n' && sink->back() != ' ') sink->push_back(' ');
            pendingSpace = false;
            *sink += piece;
        }
        while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == ' ')) out.text.pop_back();
        return out;
    }
};

// One loaded document. It is not copyable because it owns a reference to its poppler document,
// which the destructor releases; it is shared by shared_ptr between a Pending and `page_`.
struct WKWebView::Page {
    WKPageKind kind = WKPageKind::empty;
    std::string url;
    std::string title;
    std::string text;
    // Set only for a PDF that poppler could parse; the kind is then pdf.
    PopplerDocument* pdf = nullptr;

    Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    ~Page() {
        if (pdf != nullptr) g_object_unref(pdf);
    }
};

// One load in flight. `html` is set only for loadHTMLString, so no address is read; `response` and
// `page` are filled once the action is allowed, for the response question.
struct WKWebView::Pending {
    std::shared_ptr<WKNavigation> navigation;
    WKNavigationAction action;
    std::optional<std::string> html;  // a page handed over as text
    URLResponse response;
    std::shared_ptr<Page> page;
};

WKWebView::~WKWebView() = default;

// Appends one entry to the log of loads and decisions.
void WKWebView::record(WKWebViewRecord::Kind kind, std::string url, std::string detail) {
    records_.push_back(WKWebViewRecord{kind, std::move(url), std::move(detail)});
}

// Records the request with its timeout and cache policy, then starts a navigation that reads the
// address itself.
std::shared_ptr<WKNavigation> WKWebView::load(const URLRequest& request) {
    WKWebViewRecord r{WKWebViewRecord::Kind::loadRequest, request.url, {}};
    r.timeoutInterval = request.timeoutInterval;
    r.cachePolicy = request.cachePolicy;
    records_.push_back(std::move(r));
    WKNavigationAction action;
    action.request = request;
    return begin(std::move(action), std::nullopt);
}

std::shared_ptr<WKNavigation> WKWebView::loadHTMLString(const std::string& html, const std::optional<URL>& baseURL) {
    // Without a base URL the page's address is "about:blank"; it is recorded, asked about and
    // becomes the committed page's url.
    const std::string address = baseURL ? baseURL->absoluteString() : std::string("about:blank");
    record(WKWebViewRecord::Kind::loadHTMLString, address);
    WKNavigationAction action;
    action.request.url = address;
    return begin(std::move(action), html);
}

std::shared_ptr<WKNavigation> WKWebView::begin(WKNavigationAction action, std::optional<std::string> html) {
    auto pending = std::make_shared<Pending>();
    // Every load gets a navigation with the next number; the returned object identifies it in
    // didFinish and didFail.
    pending->navigation = std::make_shared<WKNavigation>(nextNavigation_++);
    pending->action = std::move(action);
    pending->html = std::move(html);
    pending_ = pending;  // an older, undecided load is stale from now on
    // With no delegate, the handler runs at once, so the page can already be committed, or the
    // load failed, before begin returns.
    askAction(pending);
    return pending->navigation;
}

void WKWebView::askAction(const std::shared_ptr<Pending>& pending) {
    record(WKWebViewRecord::Kind::actionAsked, pending->action.request.url);
    // Counts handlers given out and not yet run; actionDecided and responseDecided take it back
    // down.
    ++pendingDecisions_;
    // The handler holds only a weak pointer to `alive_`; once that is gone with the view, an
    // answer returns without touching `this`.
    std::weak_ptr<bool> alive = alive_;
    WKNavigationActionDecisionHandler handler([this, alive, pending](WKNavigationActionPolicy policy, bool answered) {
        if (alive.expired()) return;
        actionDecided(pending, policy, answered);
    });
    if (auto delegate = navigationDelegate_.lock()) {
        // A delegate of a module's class answers in the module's code.
        module_calls::ModuleCall call(module_calls::ownerOfObject(delegate.get()), module_calls::CallKind::question);
        delegate->decidePolicyForNavigationAction(*this, pending->action, handler);
    } else {
        // With no navigation delegate, every action is allowed.
        handler(WKNavigationActionPolicy::allow);
    }
}

void WKWebView::actionDecided(const std::shared_ptr<Pending>& pending, WKNavigationActionPolicy policy,
                              bool answered) {
    --pendingDecisions_;
    const bool allow = policy == WKNavigationActionPolicy::allow;
    const std::string& address = pending->action.request.url;
    // Even an answer for a stale load is recorded before being dropped.
    record(WKWebViewRecord::Kind::actionAnswered, address, answered ? policyText(allow) : "unanswered");
    if (pending_ != pending) return;  // a newer load took over
    // A cancelled action ends the load quietly: no error and no didFail.
    if (!allow) {
        pending_.reset();
        return;
    }

    auto page = std::make_shared<Page>();
    page->url = address;
    URLResponse response;
    response.url = address;
    if (pending->html) {
        const HtmlText text = HtmlText::from(*pending->html);
        page->kind = WKPageKind::text;
        page->title = text.title;
        page->text = text.text;
        response.mimeType = "text/html";
        // The expected length is the byte size of the given HTML string.
        response.expectedContentLength = static_cast<std::int64_t>(pending->html->size());
    } else {
        const auto url = URL::parse(address);
        // An empty or unparsable address fails with -1000 before anything is read.
        if (address.empty() || !url) {
            fail(pending, webError(-1000, "The address \"" + address + "\" is not valid."));
            return;
        }
        if (url->isFileURL()) {
            // The read is capped at maxDocumentBytes; a failed read fails the load with -1100 and
            // the read's own description.
            const auto bytes = FileManager::defaultManager()->readFile(url->path(), FileReadOptions{maxDocumentBytes});
            if (!bytes) {
                fail(pending, webError(-1100, bytes.error().localizedDescription));
                return;
            }
            response.mimeType = mimeTypeFor(*url);
            response.expectedContentLength = static_cast<std::int64_t>(bytes->size());
            // The file name is the default title; a non-empty PDF or HTML title replaces it.
            page->title = url->lastPathComponent();
            if (response.mimeType == "application/pdf") {
                library_failures::install();
                GBytes* data = g_bytes_new(bytes->data(), bytes->size());
                GError* error = nullptr;
                page->pdf = poppler_document_new_from_bytes(data, nullptr, &error);
                // The local reference to the byte copy is dropped as soon as the document has been
                // made.
                g_bytes_unref(data);
                if (page->pdf != nullptr) {
                    page->kind = WKPageKind::pdf;
                    if (gchar* t = poppler_document_get_title(page->pdf)) {
                        if (*t != '\0') page->title = t;
                        g_free(t);
                    }
                } else {
                    // A PDF poppler cannot parse does not fail the load: it commits as an
                    // unreadable page showing poppler's message.
                    page->kind = WKPageKind::unreadable;
                    page->text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
                }
                if (error != nullptr) g_error_free(error);
            } else if (response.mimeType == "text/html" || response.mimeType == "text/plain") {
                const std::string source(bytes->begin(), bytes->end());
                if (response.mimeType == "text/html") {
                    const HtmlText text = HtmlText::from(source);
                    if (!text.title.empty()) page->title = text.title;
                    page->text = text.text;
                } else {
                    page->text = source;
                }
                page->kind = WKPageKind::text;
            } else {
                // PNG and octet-stream files also become unreadable pages rather than failures.
                page->kind = WKPageKind::unreadable;
                page->text = "This kind of document cannot be shown here.";
            }
        } else if (url->scheme() == "https") {
            // No network here: the address is recorded and shown; a browser opens it.
            record(WKWebViewRecord::Kind::webRequest, address);
            response.mimeType = "text/html";
            HTTPURLResponse http;
            http.statusCode = 200;
            response.http = http;
            page->kind = WKPageKind::webAddress;
            page->title = url->host();
        } else {
            fail(pending, webError(-1002, "The address \"" + address + "\" uses a scheme this view does not load."));
            return;
        }
    }
    // Kept on the Pending for the response question and, when allowed, the commit.
    pending->response = std::move(response);
    pending->page = std::move(page);
    askResponse(pending);
}

void WKWebView::askResponse(const std::shared_ptr<Pending>& pending) {
    record(WKWebViewRecord::Kind::responseAsked, pending->response.url);
    ++pendingDecisions_;
    std::weak_ptr<bool> alive = alive_;
    WKNavigationResponseDecisionHandler handler(
        [this, alive, pending](WKNavigationResponsePolicy policy, bool answered) {
            if (alive.expired()) return;
            responseDecided(pending, policy, answered);
        });
    WKNavigationResponse response;
    response.response = pending->response;
    // The delegate is told the type cannot be shown only for unreadable pages.
    response.canShowMIMEType = pending->page->kind != WKPageKind::unreadable;
    if (auto delegate = navigationDelegate_.lock()) {
        module_calls::ModuleCall call(module_calls::ownerOfObject(delegate.get()), module_calls::CallKind::question);
        delegate->decidePolicyForNavigationResponse(*this, response, handler);
    } else {
        handler(WKNavigationResponsePolicy::allow);
    }
}

void WKWebView::responseDecided(const std::shared_ptr<Pending>& pending, WKNavigationResponsePolicy policy,
                                bool answered) {
    --pendingDecisions_;
    const bool allow = policy == WKNavigationResponsePolicy::allow;
    record(WKWebViewRecord::Kind::responseAnswered, pending->response.url, answered ? policyText(allow) : "unanswered");
    // As with actions, an answer for a superseded load is recorded and then dropped.
    if (pending_ != pending) return;
    if (!allow) {
        // Unlike a cancelled action, a refused response is reported to the delegate through
        // didFail.
        fail(pending, Error{"WebKitErrorDomain", 102, "Frame load interrupted"});
        return;
    }
    // Commit: the earlier browser failure, page number, pan offset and cached body size all belong
    // to the old page. Clearing `pending_` makes any later answer for this load stale.
    browserFailure_.clear();
    page_ = std::move(pending->page);
    currentPage_ = 0;
    pageOffset_ = {0, 0};
    bodySize_.reset();
    pending_.reset();
    record(WKWebViewRecord::Kind::committed, page_->url, kindText(page_->kind));
    setNeedsDisplay();
    if (auto delegate = navigationDelegate_.lock()) {
        module_calls::ModuleCall call(module_calls::ownerOfObject(delegate.get()), module_calls::CallKind::question);
        // Called after the page is committed, so the delegate sees the new url and title.
        delegate->didFinishNavigation(*this, pending->navigation);
    }
}

void WKWebView::fail(const std::shared_ptr<Pending>& pending, const Error& error) {
    record(WKWebViewRecord::Kind::failed, pending->action.request.url, error.localizedDescription);
    // Cleared only when this is still the newest load, so a newer one stays pending.
    if (pending_ == pending) pending_.reset();
    if (auto delegate = navigationDelegate_.lock()) {
        module_calls::ModuleCall call(module_calls::ownerOfObject(delegate.get()), module_calls::CallKind::question);
        delegate->didFailNavigation(*this, pending->navigation, error);
    }
}

// A link in the same view starts an ordinary load of the linkActivated type. A new window is asked
// of the UI delegate; with no delegate or no view returned, the refusal is recorded. A returned
// view then loads the request through its own decisions.
void WKWebView::activateLink(const std::string& url, bool newWindow) {
    WKNavigationAction action;
    action.request.url = url;
    action.navigationType = WKNavigationType::linkActivated;
    if (!newWindow) {
        begin(std::move(action), std::nullopt);
        return;
    }
    action.targetsMainFrame = false;
    record(WKWebViewRecord::Kind::newWindowAsked, url);
    std::shared_ptr<WKWebView> opened;
    if (auto delegate = uiDelegate_.lock()) {
        module_calls::ModuleCall call(module_calls::ownerOfObject(delegate.get()), module_calls::CallKind::question);
        opened = delegate->createWebView(*this, configuration_, action, {});
    }
    if (!opened) {
        record(WKWebViewRecord::Kind::newWindowRefused, url);
        return;
    }
    record(WKWebViewRecord::Kind::newWindowOpened, url);
    opened->load(action.request);
}

// No address until a page has been committed.
std::optional<std::string> WKWebView::url() const {
    if (!page_) return std::nullopt;
    return page_->url;
}

std::optional<std::string> WKWebView::title() const {
    if (!page_) return std::nullopt;
    return page_->title;
}

std::string WKWebView::pageText() const { return page_ ? page_->text : std::string(); }

WKPageKind WKWebView::pageKind() const { return page_ ? page_->kind : WKPageKind::empty; }

// Zero for every page that is not a parsed PDF.
int WKWebView::pageCount() const {
    if (!page_ || page_->pdf == nullptr) return 0;
    return poppler_document_get_n_pages(page_->pdf);
}

void WKWebView::setCurrentPage(int page) {
    const int count = pageCount();
    // Clamped into the document: with 5 pages, 7 becomes 4 and -1 becomes 0. Only a real change
    // resets the pan offset and redraws.
    const int clamped = count == 0 ? 0 : std::clamp(page, 0, count - 1);
    if (clamped != currentPage_) {
        currentPage_ = clamped;
        pageOffset_ = {0, 0};
        setNeedsDisplay();
    }
}

CGFloat WKWebView::bodyTextSize() const {
    if (!page_ || page_->pdf == nullptr) return 0;
    // The result is cached per page number; responseDecided clears the cache on commit.
    if (bodySize_ && bodySize_->first == currentPage_) return bodySize_->second;
    CGFloat body = 0;
    if (PopplerPage* page = poppler_document_get_page(page_->pdf, currentPage_)) {
        // Characters per size, counted over the page's text runs; the size with most wins.
        std::vector<std::pair<double, long>> counts;
        GList* runs = poppler_page_get_text_attributes(page);
        for (GList* l = runs; l; l = l->next) {
            const auto* run = static_cast<const PopplerTextAttributes*>(l->data);
            if (!(run->font_size > 0) || run->end_index < run->start_index) continue;
            // Sizes are rounded to a quarter point, so runs at 10.98 and 11.02 both count as 11.
            const double size = std::round(run->font_size * 4) / 4;
            auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == size; });
            // Index ranges are inclusive, hence the +1.
            const long n = run->end_index - run->start_index + 1;
            if (it == counts.end()) counts.emplace_back(size, n);
            else it->second += n;
        }
        poppler_page_free_text_attributes(runs);
        long most = 0;
        for (const auto& [size, n] : counts) {
            // Strictly greater, so on a tie the size met first wins; a page with no usable runs
            // gives 0.
            if (n > most) {
                most = n;
                body = size;
            }
        }
        g_object_unref(page);
    }
    // A result of 0 is cached too, so a page without text is not scanned again.
    bodySize_ = std::make_pair(currentPage_, body);
    return body;
}

std::optional<WKWebView::PagePlacement> WKWebView::placement() const {
    if (!page_ || page_->pdf == nullptr) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(page_->pdf, currentPage_);
    if (page == nullptr) return std::nullopt;
    double pw = 0, ph = 0;
    poppler_page_get_size(page, &pw, &ph);
    g_object_unref(page);
    const CGRect b = bounds();
    // These 12 and 22 must match kPageMargin and kIndicatorHeight and the numbers in draw, or the
    // page would overlap the indicator strip.
    constexpr CGFloat margin = 12;
    const CGFloat indicator = pageCount() > 1 ? 22 : 0;
    const CGSize room{b.width() - 2 * margin, b.height() - 2 * margin - indicator};
    if (!(pw > 0 && ph > 0 && room.width > 0 && room.height > 0)) return std::nullopt;
    // The whole page where its body text stays legible so; else as large as that takes.
    CGFloat s = std::min(room.width / pw, room.height / ph);
    // Raised so body text appears at legibleTextSize at least; the page can then outgrow the room
    // and becomes pannable.
    if (const CGFloat body = bodyTextSize(); body > 0) s = std::max(s, legibleTextSize / body);
    const CGFloat w = pw * s, h = ph * s;
    // Centred where it fits, moved by the offset where it does not.
    const CGFloat x = w <= room.width ? b.minX() + (b.width() - w) / 2 : b.minX() + margin - pageOffset_.x;
    // Vertically, a page that fits is centred within the room below the top margin.
    const CGFloat y = h <= room.height ? b.minY() + margin + (room.height - h) / 2 : b.minY() + margin - pageOffset_.y;
    return PagePlacement{CGRect(x, y, w, h), s, room};
}

// Zero when there is no PDF page or no room to show it.
CGFloat WKWebView::pageScale() const {
    const auto p = placement();
    return p ? p->scale : 0;
}

void WKWebView::clampOffset() {
    const auto p = placement();
    if (!p) {
        pageOffset_ = {0, 0};
        return;
    }
    // The offset ranges from 0 to the overflow: a frame 800 wide in a 376-wide room allows 0 to
    // 424; with no overflow it is 0.
    pageOffset_.x = std::clamp(pageOffset_.x, 0.0, std::max(0.0, p->frame.width() - p->room.width));
    pageOffset_.y = std::clamp(pageOffset_.y, 0.0, std::max(0.0, p->frame.height() - p->room.height));
}

void WKWebView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (touches.empty() || !touches.front()) return;
    // In view coordinates; the offset at this moment is the base every later move adds to.
    dragStart_ = touches.front()->location(this);
    offsetAtDragStart_ = pageOffset_;
    dragged_ = false;
}

void WKWebView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (touches.empty() || !touches.front() || !placement()) return;
    const CGPoint p = touches.front()->location(this);
    const CGFloat dx = p.x - dragStart_.x, dy = p.y - dragStart_.y;
    // Moves within 10 points of the start do not count as a drag, so a slightly unsteady tap still
    // turns pages; once dragging, every move pans.
    if (!dragged_ && std::hypot(dx, dy) < 10) return;
    dragged_ = true;
    // The offset moves against the finger: dragging 30 points left adds 30 to x and shows more of
    // the right side.
    pageOffset_ = {offsetAtDragStart_.x - dx, offsetAtDragStart_.y - dy};
    clampOffset();
    setNeedsDisplay();
}

namespace {

// The same margin and indicator height that placement and draw use.
constexpr CGFloat kPageMargin = 12;
constexpr CGFloat kIndicatorHeight = 22;
// The smallest tap area of a control, and the room between the page number and its arrows.
constexpr CGFloat kMinimumTapWidth = 44;
constexpr CGFloat kArrowGap = 8;

NSStringAttributes indicatorTextAttributes() {
    NSStringAttributes a;
    a.font = UIFont::systemFont(12);
    a.foregroundColor = UIColor(0.25, 0.25, 0.3, 1.0);
    return a;
}

// The arrows are drawn larger and in the blue of the screen's other controls: they are buttons.
NSStringAttributes indicatorArrowAttributes() {
    NSStringAttributes a;
    a.font = UIFont::boldSystemFont(20);
    a.foregroundColor = UIColor(0.0, 0.48, 1.0, 1.0);
    return a;
}

}  // namespace

std::optional<WKWebView::PageIndicator> WKWebView::pageIndicator() const {
    const int count = pageCount();
    // Shown only for documents of two or more pages.
    if (count < 2) return std::nullopt;
    const CGRect b = bounds();
    PageIndicator p;
    p.text = "page " + std::to_string(currentPage_ + 1) + " of " + std::to_string(count);
    // The strip below the room pages are shown in, down to the view's foot.
    const CGFloat top = b.maxY() - kPageMargin - kIndicatorHeight;
    p.strip = CGRect(b.minX(), top, b.width(), b.maxY() - top);
    // Evaluates to 13 points above the view's foot.
    const CGFloat midY = b.maxY() - kPageMargin / 2 - kIndicatorHeight / 2 + 4;
    const CGRect text = boundingRect(p.text, CGSize{b.width(), 1e9}, indicatorTextAttributes());
    p.label = CGRect(b.midX() - text.width() / 2, midY - text.height() / 2, text.width(), text.height());
    const auto arrows = indicatorArrowAttributes();
    auto place = [&](const char* glyph, bool before) {
        const CGRect g = boundingRect(glyph, CGSize{b.width(), 1e9}, arrows);
        const CGFloat x = before ? p.label.minX() - kArrowGap - g.width() : p.label.maxX() + kArrowGap;
        // On the text's baseline, as a glyph of the same line would stand.
        const CGFloat baseline = p.label.minY() + indicatorTextAttributes().font.ascender();
        const CGRect drawn(x, baseline - arrows.font.ascender(), g.width(), g.height());
        // At least 44 points wide, as tall as the whole strip and centred on the glyph, so a small
        // arrow is still easy to hit.
        const CGFloat w = std::max(kMinimumTapWidth, g.width());
        return std::make_pair(drawn, CGRect(drawn.midX() - w / 2, p.strip.minY(), w, p.strip.height()));
    };
    // Previous only when not on the first page, next only when not on the last; the other area
    // stays empty and cannot be tapped.
    if (currentPage_ > 0) std::tie(p.previous, p.previousArea) = place("\xE2\x80\xB9", true);
    if (currentPage_ + 1 < count) std::tie(p.next, p.nextArea) = place("\xE2\x80\xBA", false);
    return p;
}

void WKWebView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    if (touches.empty() || !touches.front()) return;
    // The end of a drag is not a tap.
    if (dragged_) {
        dragged_ = false;
        return;
    }
    if (page_ && page_->kind == WKPageKind::webAddress) {
        // No web engine here: a tap hands the page to the user's browser; when none can be
        // reached the page says why, where the user looks.
        if (const auto url = URL::parse(page_->url)) {
            std::weak_ptr<UIView> weak = weak_from_this();
            const std::string shown = page_->url;
            // The answer may come later; the callback holds only a weak view and drops the answer
            // when the view is gone or shows another address by then.
            UIApplication::shared().openTellingWhy(*url, [weak, shown](bool opened, const std::string& why) {
                auto view = std::static_pointer_cast<WKWebView>(weak.lock());
                if (!view || view->url() != shown) return;
                // A success clears an earlier failure; a failure's reason is shown by draw.
                view->browserFailure_ = opened ? std::string() : why;
                view->setNeedsDisplay();
            });
        }
        return;
    }
    // Only documents of several pages turn pages.
    if (pageCount() < 2) return;
    const CGPoint p = touches.front()->location(this);
    // The arrows beside the page number are buttons of their own.
    if (const auto indicator = pageIndicator()) {
        if (indicator->previousArea && indicator->previousArea->contains(p)) {
            setCurrentPage(currentPage_ - 1);
            return;
        }
        if (indicator->nextArea && indicator->nextArea->contains(p)) {
            setCurrentPage(currentPage_ + 1);
            return;
        }
    }
    const CGFloat w = bounds().width();
    // Outside the arrows, the right third turns forward and the left third back: at width 300, x >
    // 200 is next, x < 100 is previous, and the middle does nothing.
    if (p.x > w * 2 / 3) setCurrentPage(currentPage_ + 1);
    else if (p.x < w / 3) setCurrentPage(currentPage_ - 1);
}

void WKWebView::draw(CGRect rect) {
    CGContext* context = UIGraphicsGetCurrentContext();
    if (context == nullptr) return;
    // Every path after this save reaches a matching restore, so the renderer's balance check
    // holds; the early return above comes before the save.
    context->saveGState();
    context->clip(rect);
    const CGFloat margin = 12;

    if (page_ && page_->pdf != nullptr) {
        // A reader's view: the page fitted into the view with a margin, centred, on grey.
        context->setFillColor(UIColor(0.82, 0.82, 0.84, 1.0));
        context->fill(rect);
        const int count = pageCount();
        // Room for "page n of m" below the page when there are several.
        const CGFloat indicator = count > 1 ? 22 : 0;
        // Re-clamped before placing, so a view that shrank or grew does not leave the page panned
        // past its edges.
        clampOffset();
        PopplerPage* page = poppler_document_get_page(page_->pdf, currentPage_);
        const auto where = placement();
        if (page != nullptr && where) {
            const CGRect f = where->frame;
            const CGFloat s = where->scale;
            context->saveGState();
            // The page shows in the room above the page indicator.
            context->clip(CGRect(rect.minX(), rect.minY(), rect.width(), rect.height() - indicator));
            context->setFillColor(UIColor(0.0, 0.0, 0.0, 0.18));
            // A soft shadow offset by 2 points down and right, under the white page.
            context->fill(CGRect(f.minX() + 2, f.minY() + 2, f.width(), f.height()));
            context->setFillColor(UIColor::white());
            context->fill(f);
            cairo_t* cr = context->cairo();
            // The direct cairo changes (clip, translate, scale, font options) are undone here,
            // inside the context's own save.
            cairo_save(cr);
            cairo_rectangle(cr, f.minX(), f.minY(), f.width(), f.height());
            cairo_clip(cr);
            // Translate, then scale: poppler draws in page points, mapped onto the placed frame.
            cairo_translate(cr, f.minX(), f.minY());
            cairo_scale(cr, s, s);
            // Glyphs at the page's own positions, outlines lightly hinted: text keeps its letter
            // spacing and stays crisp at every scale.
            cairo_font_options_t* options = cairo_font_options_create();
            cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
            cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
            cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
            cairo_set_font_options(cr, options);
            cairo_font_options_destroy(options);
            poppler_page_render(page, cr);
            cairo_restore(cr);
            context->restoreGState();
        }
        // The page reference is released whether or not it could be placed.
        if (page != nullptr) g_object_unref(page);
        // Drawn after the inner restore, so the strip clip no longer applies and the indicator
        // shows below the page.
        if (const auto p = pageIndicator()) {
            ::draw(p->text, p->label, indicatorTextAttributes());
            const auto arrows = indicatorArrowAttributes();
            if (p->previous) ::draw("\xE2\x80\xB9", *p->previous, arrows);
            if (p->next) ::draw("\xE2\x80\xBA", *p->next, arrows);
        }
        context->restoreGState();
        return;
    }

    context->setFillColor(UIColor::white());
    context->fill(rect);
    if (page_) {
        NSStringAttributes body;
        body.font = UIFont::systemFont(14);
        body.foregroundColor = UIColor(0.1, 0.1, 0.1, 1.0);
        NSStringAttributes heading = body;
        heading.font = UIFont::boldSystemFont(18);
        // Text is inset by twice the margin, 24 points, on each side.
        const CGRect inner(rect.minX() + 2 * margin, rect.minY() + 2 * margin, rect.width() - 4 * margin,
                           rect.height() - 4 * margin);
        switch (page_->kind) {
            case WKPageKind::text: {
                CGFloat top = inner.minY();
                if (!page_->title.empty()) {
                    // The title's measured height sets where the body starts, 10 points below it.
                    const CGRect r = boundingRect(page_->title, inner.size, heading);
                    ::draw(page_->title, CGRect(inner.minX(), top, inner.width(), r.height()), heading);
                    top += r.height() + 10;
                }
                ::draw(page_->text, CGRect(inner.minX(), top, inner.width(), inner.maxY() - top), body);
                break;
            }
            case WKPageKind::webAddress: {
                // No web engine here: the page is named, and a browser shows it.
                heading.alignment = NSTextAlignment::center;
                body.alignment = NSTextAlignment::center;
                body.foregroundColor = UIColor(0.0, 0.4, 0.8, 1.0);
                const CGFloat mid = inner.midY();
                ::draw("Web page", CGRect(inner.minX(), mid - 40, inner.width(), 24), heading);
                ::draw(page_->url, CGRect(inner.minX(), mid - 8, inner.width(), 40), body);
                body.foregroundColor = UIColor(0.4, 0.4, 0.4, 1.0);
                body.font = UIFont::systemFont(12);
                // Filled in by the tap callback in touchesEnded when no browser could be opened.
                if (browserFailure_.empty()) {
                    ::draw("Tap to open it in your web browser.", CGRect(inner.minX(), mid + 30, inner.width(), 20), body);
                } else {
                    // The tap reached no browser: why, and what the user can do instead.
                    body.foregroundColor = UIColor(0.7, 0.1, 0.1, 1.0);
                    ::draw("Your web browser could not be opened: " + browserFailure_ +
                               ". Copy the address above into a browser, or tap to try again.",
                           CGRect(inner.minX(), mid + 30, inner.width(), inner.maxY() - mid - 30), body);
                }
                break;
            }
            // Shows the poppler message or the fixed sentence set in actionDecided.
            case WKPageKind::unreadable: {
                heading.alignment = NSTextAlignment::center;
                body.alignment = NSTextAlignment::center;
                ::draw("This document cannot be shown.", CGRect(inner.minX(), inner.midY() - 30, inner.width(), 24),
                       heading);
                ::draw(page_->text, CGRect(inner.minX(), inner.midY(), inner.width(), 60), body);
                break;
            }
            case WKPageKind::empty:
            // A pdf kind is set only with a parsed document, which the branch above draws.
            case WKPageKind::pdf:
                break;
        }
    }
    // Balances the save at the top of draw.
    context->restoreGState();
}
