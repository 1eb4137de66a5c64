// Alerts: a modal controller with a title, a message, text fields and actions (buttons). It is
// presented like any controller; choosing an action dismisses the alert first and then runs the
// action's handler, so a handler may present the next alert at once. The alert's view is a
// drawn modal card (title, message, fields, buttons); when the presenting controller's view
// lives in a window, the card is put on top of the window's content, its buttons take taps and
// its first field receives the typed text. In a window that is never drawn (a program run
// without a screen and without a picture asked for, UIApplication::drawsWindow) the card is not
// laid out, so its text loads no font; the alert still takes its actions.
//
// Headless drivers for tests are in UIAlertControllerTesting.h (the alert on screen, set a
// field's text, tap an action by its title). [main-thread] throughout.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/ModuleCalls.h"

#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"

class UIAlertAction {
public:
    enum class Style { defaultStyle, cancel, destructive };
    using Handler = std::function<void(UIAlertAction&)>;

    static std::shared_ptr<UIAlertAction> make(std::string title, Style style, Handler handler = {}) {
        return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
    }
    UIAlertAction(std::string title, Style style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(module_calls::asModuleCall(std::move(handler))) {}

    const std::string& title() const { return title_; }
    Style style() const { return style_; }
    const Handler& handler() const { return handler_; }
    bool isEnabled = true;

private:
    std::string title_;
    Style style_;
    Handler handler_;
};

enum class UIAlertControllerStyle { actionSheet, alert };

class UIAlertController : public UIViewController {
public:
    static std::shared_ptr<UIAlertController> make(std::optional<std::string> title,
                                                   std::optional<std::string> message,
                                                   UIAlertControllerStyle preferredStyle);

    std::optional<std::string> title;
    std::optional<std::string> message;
    UIAlertControllerStyle preferredStyle() const { return preferredStyle_; }

    // Actions keep the order in which they were added.
    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

    // Adds a text field, configured by `configure` right away. Only alerts (not action sheets)
    // hold text fields: on an action sheet this writes a warning and adds nothing.
    void addTextField(const std::function<void(UITextField&)>& configure = {});
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

    // Chooses an action of this alert, as a tap on its button does: the alert is dismissed,
    // then the handler runs. False (and nothing happens) when the alert is not on screen, the
    // action is not one of its own, or it is disabled.
    bool chooseAction(const std::shared_ptr<UIAlertAction>& action);

    // What Escape chooses: the first enabled cancel action, or else the alert's only action
    // when it has just one (a message with OK); null when Escape has nothing to choose.
    std::shared_ptr<UIAlertAction> escapeAction() const;
    // Escape on the alert: chooses escapeAction(); false (the alert stays) when there is none.
    bool accessibilityPerformEscape() override;
    // What Return chooses, and the one button the card draws bold: the first enabled action of
    // the default style; null when Return has nothing to choose.
    std::shared_ptr<UIAlertAction> returnAction() const;

    // The lines of the title and of the message as the card sets them: as many as the card's
    // width needs, of like length (no word left alone on a last line when words can move down).
    // A message too long for the window's height is shortened in its middle ("…"), so the
    // card and its buttons stay inside the window.
    std::vector<std::string> titleLines() const;
    std::vector<std::string> messageLines() const;

    // Whether the alert is presented and not yet dismissed.
    bool isOnScreen() const { return presentingViewController() != nullptr; }

    // The alert most recently put on screen that is still there, or null (what the window's
    // input and the test drivers act on).
    static std::shared_ptr<UIAlertController> visibleAlert();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

protected:
    explicit UIAlertController(UIAlertControllerStyle style) : preferredStyle_(style) {}

private:
    class CardView;
    UIAlertControllerStyle preferredStyle_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
    std::shared_ptr<CardView> card_;
};
