#include "platform/uikit/UIAlertController.h"

bool UIAlertController::choose(const std::string& wanted) {
    for (const auto& action : actions_) {
        if (action->title != wanted) continue;
        auto keep = shared_from_this();
        auto chosen = action;
        if (chosen->handler) chosen->handler(*chosen);
        dismiss(true);
        return true;
    }
    return false;
}
