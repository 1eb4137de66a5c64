// Test-only drivers for alerts, standing in for a user in front of the screen: find the alert
// on screen, type into its fields, tap its buttons. Product code never includes this header.
// [main-thread]
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/UIAlertController.h"

namespace testing_support {

// The alert on screen (the one most recently presented and not yet dismissed), or null.
inline std::shared_ptr<UIAlertController> presentedAlert() { return UIAlertController::visibleAlert(); }

// Replaces the text of field `index` of the alert on screen; false when there is no alert or
// no such field.
inline bool setFieldText(std::size_t index, std::string text) {
    auto alert = presentedAlert();
    if (!alert || index >= alert->textFields().size()) return false;
    alert->textFields()[index]->text = std::move(text);
    return true;
}

// Taps the first enabled action titled `title` on the alert on screen: the alert goes away,
// then the action's handler runs. False when there is no alert or no such enabled action.
inline bool tapAlertAction(std::string_view title) {
    auto alert = presentedAlert();
    if (!alert) return false;
    for (const auto& action : alert->actions())
        if (action->title() == title && action->isEnabled) return alert->chooseAction(action);
    return false;
}

// The titles of the alert's actions, in order.
inline std::vector<std::string> actionTitles(const UIAlertController& alert) {
    std::vector<std::string> titles;
    for (const auto& action : alert.actions()) titles.push_back(action->title());
    return titles;
}

}  // namespace testing_support
