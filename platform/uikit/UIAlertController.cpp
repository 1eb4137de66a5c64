#include "platform/uikit/UIAlertController.h"

#include <algorithm>

#include "platform/foundation/LineSink.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIWindow.h"

namespace {
constexpr CGFloat cardWidth = 270;
constexpr CGFloat padding = 16;
constexpr CGFloat fieldHeight = 26;
constexpr CGFloat fieldSpacing = 6;
constexpr CGFloat buttonHeight = 44;

std::vector<std::weak_ptr<UIAlertController>>& shownAlerts() {
    static std::vector<std::weak_ptr<UIAlertController>> alerts;
    return alerts;
}

NSStringAttributes titleAttributes() { return {UIFont::boldSystemFont(17), UIColor::black(), NSTextAlignment::center}; }
NSStringAttributes messageAttributes() { return {UIFont::systemFont(13), UIColor::black(), NSTextAlignment::center}; }

// The width at which `text` is set on the card: as few lines as the full width gives, filled as
// evenly as they can be. Wrapping at the full width can leave a word alone on the last line
// ("Please enter the file name for the current" over "file:"); the narrowest width that keeps
// the number of lines moves words down from the lines above instead, so the lines come out of
// like length. Found by halving, to a quarter point; the measures are cached, so a redraw costs
// no new layout.
CGFloat balancedWidth(const std::string& text, CGFloat width, const NSStringAttributes& attributes) {
    const CGFloat height = boundingRect(text, {width, 0}, attributes).height();
    // Never narrower than the widest word, which would then be broken inside.
    CGFloat widestWord = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        if (end > at) widestWord = std::max(widestWord, boundingRect(text.substr(at, end - at), {0, 0}, attributes).width());
        at = end + 1;
    }
    if (widestWord >= width) return width;
    CGFloat narrow = widestWord, wide = width;  // more lines at `narrow`, as many as at the full width at `wide`
    while (wide - narrow > 0.25) {
        const CGFloat middle = (narrow + wide) / 2;
        if (boundingRect(text, {middle, 0}, attributes).height() <= height) wide = middle;
        else narrow = middle;
    }
    return wide;
}

constexpr CGFloat textWidth = cardWidth - 2 * padding;

// `text` as it fits in `maxHeight` on the card: whole when it fits, else with as few characters
// around its middle as need be replaced by "…", so its start and its end (where a message says
// what happened and what follows) stay. Cut between whole characters of UTF-8.
std::string fittedText(const std::string& text, CGFloat maxHeight, const NSStringAttributes& attributes) {
    auto fits = [&](const std::string& t) { return boundingRect(t, {textWidth, 0}, attributes).height() <= maxHeight + 0.01; };
    if (fits(text)) return text;
    auto cut = [&](std::size_t n) {
        std::size_t start = (text.size() - n) / 2, end = start + n;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        return text.substr(0, start) + "\u2026" + text.substr(end);
    };
    std::size_t fewest = 1, most = text.size();
    if (!fits(cut(most))) return cut(most);
    while (fewest < most) {
        const std::size_t n = fewest + (most - fewest) / 2;
        if (fits(cut(n))) most = n;
        else fewest = n + 1;
    }
    return cut(fewest);
}
}  // namespace

// The drawn modal: a dimmed backdrop over whatever lies below, and a card in its middle with
// the title, the message, the text fields and one button per action (side by side when there
// are exactly two, stacked otherwise).
class UIAlertController::CardView : public UIView {
public:
    explicit CardView(std::weak_ptr<UIAlertController> owner) : UIView(CGRect(0, 0, 320, 480)), owner_(std::move(owner)) {}

    // Brings the subviews in line with the alert's fields and actions.
    void sync() {
        auto alert = owner_.lock();
        if (!alert) return;
        for (const auto& field : alert->textFields_)
            if (field->superview().get() != this) addSubview(field);
        for (auto& button : buttons_) button->removeFromSuperview();
        buttons_.clear();
        for (const auto& action : alert->actions_) {
            auto button = std::make_shared<UIButton>();
            button->setTitle(action->title());
            // The action Return chooses is the one drawn bold.
            button->titleFont = action == alert->returnAction() ? UIFont::boldSystemFont(17) : UIFont::systemFont(17);
            if (action->style() == UIAlertAction::Style::destructive) button->tintColor = UIColor(1.0, 0.23, 0.19, 1.0);
            button->isEnabled = action->isEnabled;
            std::weak_ptr<UIAlertController> weakAlert = owner_;
            std::weak_ptr<UIAlertAction> weakAction = action;
            button->addTarget(
                [weakAlert, weakAction](UIControl&) {
                    auto a = weakAlert.lock();
                    auto act = weakAction.lock();
                    if (a && act) a->chooseAction(act);
                },
                UIControlEvents::touchUpInside);
            addSubview(button);
            buttons_.push_back(std::move(button));
        }
        setNeedsLayout();
        setNeedsDisplay();
    }

    // The message as the card shows it: whole, or shortened in its middle where the window is
    // too short for the whole card, so the buttons stay inside the window.
    std::string shownMessage() const {
        auto alert = owner_.lock();
        if (!alert || !alert->message || alert->message->empty()) return {};
        const CGFloat room = bounds().height() - heightWithoutMessage();
        const CGFloat line = messageAttributes().font.lineHeight();
        return fittedText(*alert->message, std::max(room, line), messageAttributes());
    }

    CGRect cardRect() const {
        CGFloat h = heightWithoutMessage();
        const std::string message = shownMessage();
        if (!message.empty()) h += boundingRect(message, {textWidth, 0}, messageAttributes()).height();
        const CGRect b = bounds();
        // Centred; a card taller than the window (one whose message cannot be shortened
        // enough) starts at its top, title first.
        return CGRect(b.midX() - cardWidth / 2, std::max(b.minY(), b.midY() - h / 2), cardWidth, h);
    }

    void layoutSubviews() override {
        auto alert = owner_.lock();
        if (!alert) return;
        // A window that is never drawn (a program run without a screen) needs no card: its
        // text is not set, so no font is loaded for it. The alert still takes its actions.
        if (!UIApplication::shared().drawsWindow()) return;
        const CGRect card = cardRect();
        CGFloat y = card.maxY() - buttonRows() * buttonHeight;
        CGFloat fy = y - fieldSpacing - alert->textFields_.size() * (fieldHeight + fieldSpacing);
        for (const auto& field : alert->textFields_) {
            field->setFrame(CGRect(card.minX() + padding, fy, cardWidth - 2 * padding, fieldHeight));
            fy += fieldHeight + fieldSpacing;
        }
        if (sideBySide()) {
            for (std::size_t i = 0; i < buttons_.size(); ++i)
                buttons_[i]->setFrame(CGRect(card.minX() + i * cardWidth / 2, y, cardWidth / 2, buttonHeight));
        } else {
            for (const auto& button : buttons_) {
                button->setFrame(CGRect(card.minX(), y, cardWidth, buttonHeight));
                y += buttonHeight;
            }
        }
    }

    void draw(CGRect rect) override {
        auto* context = UIGraphicsGetCurrentContext();
        auto alert = owner_.lock();
        if (!context || !alert) return;
        context->saveGState();
        context->setFillColor(UIColor(0.0, 0.4));
        context->fill(rect);
        const CGRect card = cardRect();
        UIColor(0.96, 1.0).setFill();
        UIBezierPath(card, 13).fill();

        CGFloat y = card.minY() + padding;
        // Each text centred on the card at its balanced width (as many lines as at the full
        // width, so the card's height holds).
        auto drawText = [&](const std::string& text, const NSStringAttributes& attributes) {
            const CGFloat w = balancedWidth(text, textWidth, attributes);
            const CGFloat h = boundingRect(text, {w, 0}, attributes).height();
            ::draw(text, CGRect(card.midX() - w / 2, y, w, h), attributes);
            return h;
        };
        if (alert->title && !alert->title->empty()) y += drawText(*alert->title, titleAttributes()) + 4;
        if (const std::string shown = shownMessage(); !shown.empty()) drawText(shown, messageAttributes());

        // Hairlines between the buttons.
        UIColor(0.78, 1.0).setFill();
        CGFloat by = card.maxY() - buttonRows() * buttonHeight;
        for (std::size_t row = 0; row < buttonRows(); ++row)
            context->fill(CGRect(card.minX(), by + row * buttonHeight, cardWidth, 1));
        if (sideBySide()) context->fill(CGRect(card.midX(), by, 1, buttonHeight));
        context->restoreGState();
    }

private:
    // The card's height less its message.
    CGFloat heightWithoutMessage() const {
        auto alert = owner_.lock();
        CGFloat h = padding;
        if (alert && alert->title && !alert->title->empty())
            h += boundingRect(*alert->title, {textWidth, 0}, titleAttributes()).height() + 4;
        h += padding;
        const std::size_t fields = alert ? alert->textFields_.size() : 0;
        if (fields) h += fields * (fieldHeight + fieldSpacing) + fieldSpacing;
        return h + buttonRows() * buttonHeight;
    }
    bool sideBySide() const { return buttons_.size() == 2; }
    std::size_t buttonRows() const { return sideBySide() ? 1 : buttons_.size(); }

    std::weak_ptr<UIAlertController> owner_;
    std::vector<std::shared_ptr<UIButton>> buttons_;
};

std::shared_ptr<UIAlertController> UIAlertController::make(std::optional<std::string> title,
                                                           std::optional<std::string> message,
                                                           UIAlertControllerStyle preferredStyle) {
    std::shared_ptr<UIAlertController> alert(new UIAlertController(preferredStyle));
    alert->title = std::move(title);
    alert->message = std::move(message);
    std::weak_ptr<UIAlertController> weak = alert;
    alert->setSceneBuilder([weak](UIViewController&) -> std::shared_ptr<UIView> {
        auto self = weak.lock();
        if (!self) return nullptr;
        self->card_ = std::make_shared<CardView>(weak);
        return self->card_;
    });
    return alert;
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return;
    actions_.push_back(action);
    if (card_) card_->sync();
}

void UIAlertController::addTextField(const std::function<void(UITextField&)>& configure) {
    if (preferredStyle_ != UIAlertControllerStyle::alert) {
        writeLine("Warning: Text fields can only be added to an alert controller of style alert.",
                  OutputStream::standardError);
        return;
    }
    auto field = std::make_shared<UITextField>();
    if (configure) configure(*field);
    textFields_.push_back(field);
    if (card_) card_->sync();
}

bool UIAlertController::chooseAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action || !action->isEnabled || !isOnScreen()) return false;
    if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
    // Keep the alert and the action alive through the dismissal: the presenter drops its hold.
    auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
    for (const auto& field : textFields_) field->resignFirstResponder();
    // The dismissal takes the card out of the window.
    auto presenter = presentingViewController();
    presenter->dismiss(true, [self, action] {
        if (action->handler()) action->handler()(*action);
    });
    return true;
}

std::vector<std::string> UIAlertController::titleLines() const {
    if (!title || title->empty()) return {};
    return layoutFacts(*title, balancedWidth(*title, textWidth, titleAttributes()), titleAttributes()).lines;
}

std::vector<std::string> UIAlertController::messageLines() const {
    if (!message || message->empty()) return {};
    // On the card, the message as it fits its window.
    const std::string shown = card_ && UIWindow::windowOf(*card_) ? card_->shownMessage() : *message;
    return layoutFacts(shown, balancedWidth(shown, textWidth, messageAttributes()), messageAttributes()).lines;
}

std::shared_ptr<UIAlertAction> UIAlertController::escapeAction() const {
    for (const auto& action : actions_)
        if (action->style() == UIAlertAction::Style::cancel && action->isEnabled) return action;
    // A message whose only button is OK: Escape dismisses it as OK does.
    if (actions_.size() == 1 && actions_.front()->isEnabled) return actions_.front();
    return nullptr;
}

bool UIAlertController::accessibilityPerformEscape() {
    auto action = escapeAction();
    return action && chooseAction(action);
}

std::shared_ptr<UIAlertAction> UIAlertController::returnAction() const {
    for (const auto& action : actions_)
        if (action->style() == UIAlertAction::Style::defaultStyle && action->isEnabled) return action;
    return nullptr;
}

std::shared_ptr<UIAlertController> UIAlertController::visibleAlert() {
    auto& alerts = shownAlerts();
    std::erase_if(alerts, [](const std::weak_ptr<UIAlertController>& w) {
        auto a = w.lock();
        return !a || !a->isOnScreen();
    });
    return alerts.empty() ? nullptr : alerts.back().lock();
}

void UIAlertController::viewDidLoad() {
    if (card_) card_->sync();
}

void UIAlertController::viewDidAppear(bool) {
    auto self = std::static_pointer_cast<UIAlertController>(shared_from_this());
    auto& alerts = shownAlerts();
    std::erase_if(alerts, [&](const std::weak_ptr<UIAlertController>& w) { return w.lock() == self; });
    alerts.push_back(self);

    // In a window (where present() put the card, the alert's view, over the content), the
    // first field takes the keyboard.
    auto presenter = presentingViewController();
    if (!presenter || !presenter->isViewLoaded() || !card_) return;
    if (!UIWindow::windowOf(*presenter->view())) return;
    if (!textFields_.empty()) textFields_.front()->becomeFirstResponder();
}
