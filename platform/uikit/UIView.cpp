/*
 * Keeps the view tree and its geometry: each view holds bounds, a centre in its superview's space
 * and a transform about that centre, and frame() and setFrame() are derived from those three.
 * Children are held strongly and the parent weakly. A size change marks layout and display and
 * autoresizes the children by their masks, and layoutIfNeeded runs layoutSubviews from the top
 * down. convert and transformToSuperview chain the per-view transforms; constraint activation
 * hands each constraint to the nearest common ancestor of its views.
 */
#include "platform/uikit/UIView.h"

#include <algorithm>

#include "platform/dispatch/ModuleCalls.h"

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
        // Null and already active constraints are skipped, so activating one twice adds it only
        // once.
        if (!c || c->isActive) continue;
        auto first = c->firstItem.lock();
        auto second = c->secondItem.lock();
        if (!first) continue;
        // Nearest common ancestor (a view counts as its own ancestor).
        std::shared_ptr<UIView> holder = first;
        if (second) {
            std::vector<std::shared_ptr<UIView>> chain;
            // Every ancestor of the first view, itself included; the first view in the second
            // view's chain that appears here is the nearest common ancestor.
            for (auto v = first; v; v = v->superview()) chain.push_back(v);
            holder.reset();
            for (auto v = second; v && !holder; v = v->superview()) {
                if (std::find(chain.begin(), chain.end(), v) != chain.end()) holder = v;
            }
            if (!holder) continue;  // views in different hierarchies cannot be constrained
        }
        c->isActive = true;
        // With no second view, the first view holds the constraint itself.
        holder->addConstraint(c);
    }
}

UIView::~UIView() {
    for (auto& child : subviews_) {
        if (!child) continue;
        // The last hold on a view of a module's class runs its destructor in the module's code.
        module_calls::ModuleCall call(module_calls::ownerOfObject(child.get()), module_calls::CallKind::release);
        child.reset();
    }
}

// Copies appearance, flags and geometry only: subviews, superview and gesture recognizers are not
// copied, so the copy starts detached with a fresh enable_shared_from_this.
UIView::UIView(const UIView& other)
    : std::enable_shared_from_this<UIView>(),
      alpha(other.alpha),
      isHidden(other.isHidden),
      backgroundColor(other.backgroundColor),
      clipsToBounds(other.clipsToBounds),
      isUserInteractionEnabled(other.isUserInteractionEnabled),
      isMultipleTouchEnabled(other.isMultipleTouchEnabled),
      tag(other.tag),
      translatesAutoresizingMaskIntoConstraints(other.translatesAutoresizingMaskIntoConstraints),
      autoresizingMask(other.autoresizingMask),
      autoresizesSubviews(other.autoresizesSubviews),
      bounds_(other.bounds_),
      center_(other.center_),
      transform_(other.transform_) {}

void UIView::addSubview(const std::shared_ptr<UIView>& view) {
    // Null and self are ignored; detaching from any former parent first keeps a view in only one
    // subview list.
    if (!view || view.get() == this) return;
    view->removeFromSuperview();
    view->superview_ = weak_from_this();
    subviews_.push_back(view);
}

void UIView::removeFromSuperview() {
    auto parent = superview_.lock();
    if (!parent) return;
    // Holds the view alive while it is erased, since the parent's list may own the last strong
    // reference.
    auto keep = shared_from_this();
    std::erase(parent->subviews_, keep);
    superview_.reset();
}

CGRect UIView::frame() const {
    // The bounds size centred on the origin, transformed, then moved to the centre. With an
    // identity transform, bounds 100×40 and centre (60,30) give the frame (10,10,100,40).
    const CGFloat w = bounds_.size.width, h = bounds_.size.height;
    const CGRect local(-w / 2, -h / 2, w, h);
    return local.applying(transform_).offsetBy(center_.x, center_.y);
}

void UIView::setFrame(CGRect frame) {
    const CGRect f = frame.standardized();
    center_ = {f.midX(), f.midY()};
    // With a transform in place, only the centre moves and the bounds size stays as it was.
    if (transform_.isIdentity()) {
        // Keeps the bounds origin, so a scroll offset held there survives a new frame.
        setBounds(CGRect(bounds_.origin.x, bounds_.origin.y, f.width(), f.height()));
    }
}

void UIView::setBounds(CGRect bounds) {
    const CGSize old = bounds_.size;
    // Only a size change marks layout and display and autoresizes; moving the origin alone, as
    // scrolling does, does neither.
    const bool resized = bounds.size != old;
    if (resized) {
        needsLayout_ = true;
        needsDisplay_ = true;
    }
    bounds_ = bounds;
    if (resized && autoresizesSubviews) resizeSubviews(old);
}

namespace {
// One axis of an autoresized frame: the change `delta` shared among the flexible parts in
// proportion to their lengths (equally when all are zero).
void autoresizeAxis(CGFloat& origin, CGFloat& length, CGFloat delta, CGFloat parentOld, bool flexLead, bool flexSize,
                    bool flexTrail) {
    // For example, flexible width and right margin with a parent going from 300 to 400 (delta
    // 100), origin 20 and length 200: trail is 80 and total 280, so the width grows by 100·200/280
    // ≈ 71.4 and the origin stays. The trailing share is the remaining gap.
    const int count = int(flexLead) + int(flexSize) + int(flexTrail);
    if (count == 0 || delta == 0) return;
    const CGFloat lead = std::max<CGFloat>(0, origin);
    const CGFloat trail = std::max<CGFloat>(0, parentOld - origin - length);
    const CGFloat total = (flexLead ? lead : 0) + (flexSize ? length : 0) + (flexTrail ? trail : 0);
    auto share = [&](bool flex, CGFloat part) -> CGFloat {
        if (!flex) return 0;
        // When every flexible part has zero length, the change is split evenly among them.
        return total > 0 ? delta * part / total : delta / count;
    };
    origin += share(flexLead, lead);
    length = std::max<CGFloat>(0, length + share(flexSize, length));
}
}  // namespace

void UIView::resizeSubviews(CGSize old) {
    const CGFloat dw = bounds_.width() - old.width, dh = bounds_.height() - old.height;
    using A = UIViewAutoresizing;
    for (const auto& child : subviews_) {
        const A m = child->autoresizingMask;
        if (m == A::none) continue;
        // Works on the frame in this view's space; for a transformed child, setFrame then moves
        // only its centre.
        CGRect f = child->frame();
        CGFloat x = f.minX(), y = f.minY(), w = f.width(), h = f.height();
        autoresizeAxis(x, w, dw, old.width, m & A::flexibleLeftMargin, m & A::flexibleWidth, m & A::flexibleRightMargin);
        autoresizeAxis(y, h, dh, old.height, m & A::flexibleTopMargin, m & A::flexibleHeight, m & A::flexibleBottomMargin);
        child->setFrame(CGRect(x, y, w, h));
    }
}

void UIView::draw(CGRect) {}

void UIView::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before layoutSubviews runs, so a layout that resizes this view sets the flag
        // again for a later pass instead of losing it.
        needsLayout_ = false;
        module_calls::ModuleCall call(module_calls::ownerOfObject(this), module_calls::CallKind::layout);
        layoutSubviews();
    }
    // Children may be replaced by a layout; walk a copy.
    const auto children = subviews_;
    // Children are laid out after their parent, so they see the sizes the parent's layout gave
    // them.
    for (const auto& child : children) child->layoutIfNeeded();
}

// For example, bounds (0,50,100,40), scrolled by 50, with centre (60,30) and an identity transform
// map the point (0,50) to (0-50+60, 50-50-20+30) = (10,10), the frame's top-left corner.
CGAffineTransform UIView::transformToSuperview() const {
    // bounds space -> centred local space -> transform about the centre -> superview space
    return CGAffineTransform::makeTranslation(-bounds_.origin.x - bounds_.size.width / 2,
                                              -bounds_.origin.y - bounds_.size.height / 2)
        .concatenating(transform_)
        .concatenating(CGAffineTransform::makeTranslation(center_.x, center_.y));
}

CGPoint UIView::convert(CGPoint point, const UIView* to) const {
    // Up to the root, then down into `to`.
    CGAffineTransform up = CGAffineTransform::identity();
    for (const UIView* v = this; v; v = v->superview_.lock().get()) {
        // When `to` is an ancestor, the walk stops there with the transforms gathered so far.
        if (v == to) return up.apply(point);
        // The root's own transform is never applied: points are carried in the root's bounds
        // space.
        if (!v->superview_.lock()) break;
        up = up.concatenating(v->transformToSuperview());
    }
    CGPoint rootPoint = up.apply(point);
    if (!to) return rootPoint;
    CGAffineTransform down = CGAffineTransform::identity();
    for (const UIView* v = to; v && v->superview_.lock(); v = v->superview_.lock().get()) {
        down = down.concatenating(v->transformToSuperview());
    }
    // Inverting the chain from `to` up to the root brings the root point down into `to`'s bounds
    // space.
    return down.inverted().apply(rootPoint);
}
