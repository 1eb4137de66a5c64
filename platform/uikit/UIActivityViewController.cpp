/*
 * Builds the share sheet around its items, hands out popover settings only in popover style, and
 * counts each appearance.
 */
#include "platform/uikit/UIActivityViewController.h"

std::shared_ptr<UIActivityViewController> UIActivityViewController::make(std::vector<URL> activityItems) {
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<UIActivityViewController> sheet(new UIActivityViewController());
    sheet->items_ = std::move(activityItems);
    return sheet;
}

UIPopoverPresentationController* UIActivityViewController::popoverPresentationController() {
    // Null in any other style.
    return modalPresentationStyle == UIModalPresentationStyle::popover ? &popover_ : nullptr;
}

void UIActivityViewController::viewDidAppear(bool) { ++presentations_; }
