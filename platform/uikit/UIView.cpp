#include "platform/uikit/UIView.h"

#include <algorithm>

std::shared_ptr<NSLayoutConstraint> NSLayoutAnchor::constraint(const NSLayoutAnchor& equalTo, double constant) const {
    auto c = std::make_shared<NSLayoutConstraint>();
    c->firstItem = view_;
    c->firstAttribute = attribute_;
    c->secondItem = equalTo.view_;
    c->secondAttribute = equalTo.attribute_;
    c->constant = constant;
    return c;
}

void NSLayoutConstraint::activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints) {
    for (const auto& c : constraints) {
        if (!c || c->isActive) continue;
        auto first = c->firstItem.lock();
        auto second = c->secondItem.lock();
        if (!first) continue;
        // Nearest common ancestor (a view counts as its own ancestor).
        std::shared_ptr<UIView> holder = first;
        if (second) {
            std::vector<std::shared_ptr<UIView>> chain;
            for (auto v = first; v; v = v->superview()) chain.push_back(v);
            holder.reset();
            for (auto v = second; v && !holder; v = v->superview()) {
                if (std::find(chain.begin(), chain.end(), v) != chain.end()) holder = v;
            }
            if (!holder) continue;  // views in different hierarchies cannot be constrained
        }
        c->isActive = true;
        holder->addConstraint(c);
    }
}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(view);
}

void UIView::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    auto keep = shared_from_this();
    std::erase(parent->subviews_, keep);
    superview_.reset();
}
