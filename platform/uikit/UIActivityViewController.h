// The share sheet for a few items (file URLs here). There is no sharing service on this
// platform: the sheet only records that, and how, it was presented, and goes away when
// dismissed. [main-thread] throughout.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/uikit/UIViewController.h"

enum class UIModalPresentationStyle { automatic, fullScreen, pageSheet, formSheet, popover };

// Where a popover points: a view and a rectangle in that view's space.
class UIPopoverPresentationController {
public:
    std::weak_ptr<UIView> sourceView;
    CGRect sourceRect{0, 0, 0, 0};
};

class UIActivityViewController : public UIViewController {
public:
    // A sheet for `activityItems`; this platform knows no application activities of its own.
    static std::shared_ptr<UIActivityViewController> make(std::vector<URL> activityItems);

    std::optional<std::string> title;
    std::vector<std::string> excludedActivityTypes;
    UIModalPresentationStyle modalPresentationStyle = UIModalPresentationStyle::automatic;
    // Present only while the presentation style is popover.
    UIPopoverPresentationController* popoverPresentationController();

    const std::vector<URL>& activityItems() const { return items_; }
    // How many times the sheet has been put on screen.
    int presentationCount() const { return presentations_; }
    bool isOnScreen() const { return presentingViewController() != nullptr; }

    void viewDidAppear(bool animated) override;

private:
    UIActivityViewController() = default;
    std::vector<URL> items_;
    UIPopoverPresentationController popover_;
    int presentations_ = 0;
};
