// An alert: a presented controller with a title, a message and buttons (actions). Nothing on
// screen here: whoever drives the program answers it by choosing an action by its title,
// which runs the action's handler and dismisses the alert. [main-thread]
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UIViewController.h"

enum class UIAlertControllerStyle { actionSheet, alert };
enum class UIAlertActionStyle { defaultStyle, cancel, destructive };

class UIAlertAction {
public:
    using Handler = std::function<void(UIAlertAction&)>;
    UIAlertAction(std::string title, UIAlertActionStyle style, Handler handler = {})
        : title(std::move(title)), style(style), handler(std::move(handler)) {}
    std::string title;
    UIAlertActionStyle style;
    Handler handler;
};

class UIAlertController : public UIViewController {
public:
    UIAlertController(std::optional<std::string> title, std::optional<std::string> message, UIAlertControllerStyle style)
        : title(std::move(title)), message(std::move(message)), preferredStyle(style) {}

    std::optional<std::string> title;
    std::optional<std::string> message;
    UIAlertControllerStyle preferredStyle;

    void addAction(std::shared_ptr<UIAlertAction> action) {
        if (action) actions_.push_back(std::move(action));
    }
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

    // Chooses the first action titled `title`: its handler runs, then the alert is dismissed.
    // False (nothing happens) when there is no such action.
    bool choose(const std::string& title);

private:
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
};
