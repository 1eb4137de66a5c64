// The view hierarchy: parent (held weakly) and children, geometry kept as centre + bounds with
// a transform applied about the centre, group opacity, hidden flag, background colour, clipping,
// the redraw and layout requests, and the edge anchors with equality constraints between them.
// Constraints are recorded (on the nearest common ancestor of their two views when activated),
// not solved. Subclasses draw in `draw(_:)`, which the renderer (ViewRenderer.h) calls with the
// view's whole bounds inside a drawing pass, and arrange their children in `layoutSubviews()`.
// Views live on the main thread: [main-thread] throughout.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIColor.h"

class UIView;
class UITouch;
class UIEvent;
class UIGestureRecognizer;
using UITouchSet = std::vector<std::shared_ptr<UITouch>>;

enum class NSLayoutAttribute { top, leading, bottom, trailing };

// How a view follows a change of its superview's size (bits, combined with |): a flexible
// margin or size takes up the change; a view with none keeps its frame.
enum class UIViewAutoresizing : unsigned {
    none = 0,
    flexibleLeftMargin = 1u << 0,
    flexibleWidth = 1u << 1,
    flexibleRightMargin = 1u << 2,
    flexibleTopMargin = 1u << 3,
    flexibleHeight = 1u << 4,
    flexibleBottomMargin = 1u << 5,
};
constexpr UIViewAutoresizing operator|(UIViewAutoresizing a, UIViewAutoresizing b) {
    return static_cast<UIViewAutoresizing>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool operator&(UIViewAutoresizing a, UIViewAutoresizing b) {
    return (static_cast<unsigned>(a) & static_cast<unsigned>(b)) != 0;
}

class NSLayoutConstraint {
public:
    std::weak_ptr<UIView> firstItem;
    NSLayoutAttribute firstAttribute = NSLayoutAttribute::top;
    std::weak_ptr<UIView> secondItem;
    NSLayoutAttribute secondAttribute = NSLayoutAttribute::top;
    double constant = 0.0;
    bool isActive = false;

    // Marks each constraint active and records it on the nearest common ancestor of its views.
    static void activate(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
};

class NSLayoutAnchor {
public:
    NSLayoutAnchor(std::weak_ptr<UIView> view, NSLayoutAttribute attribute)
        : view_(std::move(view)), attribute_(attribute) {}
    // An inactive equality constraint: this anchor = other anchor + constant.
    std::shared_ptr<NSLayoutConstraint> constraint(const NSLayoutAnchor& equalTo, double constant = 0.0) const;

private:
    std::weak_ptr<UIView> view_;
    NSLayoutAttribute attribute_;
};

class UIView : public std::enable_shared_from_this<UIView> {
public:
    UIView() = default;
    explicit UIView(CGRect frame) { setFrame(frame); }
    // Lets go of its children, each as a call into the module whose class it is (its destructor
    // may run then).
    virtual ~UIView();
    // A copy of the view's geometry and appearance, outside any hierarchy: no superview, no
    // children, constraints or recognisers, and marked for drawing and layout. Used to clone
    // prototype views (table cells); assignment is not offered.
    UIView(const UIView& other);
    UIView& operator=(const UIView&) = delete;

    // Geometry. The frame is the bounding box of the bounds, transformed about the centre, in
    // the superview's space; setting it sets the centre and the size of the bounds.
    CGRect frame() const;
    void setFrame(CGRect frame);
    CGRect bounds() const { return bounds_; }
    void setBounds(CGRect bounds);
    CGPoint center() const { return center_; }
    void setCenter(CGPoint center) { center_ = center; }
    CGAffineTransform transform() const { return transform_; }
    void setTransform(const CGAffineTransform& transform) { transform_ = transform; }

    // Appearance. Alpha is the opacity of the view and its children as one group (0..1).
    CGFloat alpha = 1.0;
    bool isHidden = false;
    std::optional<UIColor> backgroundColor;  // none: clear
    bool clipsToBounds = false;
    bool isUserInteractionEnabled = true;
    bool isMultipleTouchEnabled = false;
    int tag = 0;

    // Drawing: paints the view's own content into the current graphics context. `rect` is
    // always the whole bounds. The default draws nothing.
    virtual void draw(CGRect rect);
    // Asks for the whole view to be drawn again at the next drawing pass.
    void setNeedsDisplay() { needsDisplay_ = true; }
    bool needsDisplay() const { return needsDisplay_; }
    void clearNeedsDisplay() { needsDisplay_ = false; }

    // Layout: `layoutSubviews()` runs from `layoutIfNeeded()` when a layout was requested or the
    // bounds' size changed; setting a child's frame does not lay the parent out again.
    virtual void layoutSubviews() {}
    void setNeedsLayout() { needsLayout_ = true; }
    // Lays out this view when needed, then its children, depth first.
    void layoutIfNeeded();

    // Converts a point in this view's bounds space to the space of `view` (an ancestor or any
    // view of the same tree), or to the root's space when `view` is null.
    CGPoint convert(CGPoint point, const UIView* to) const;
    // The transform from this view's bounds space into its superview's bounds space.
    CGAffineTransform transformToSuperview() const;

    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();

    bool translatesAutoresizingMaskIntoConstraints = true;
    // When this view's bounds change size, each child follows by its `autoresizingMask` (the
    // change shared among its flexible parts), before any layoutSubviews().
    UIViewAutoresizing autoresizingMask = UIViewAutoresizing::none;
    bool autoresizesSubviews = true;

    NSLayoutAnchor topAnchor() { return {weak_from_this(), NSLayoutAttribute::top}; }
    NSLayoutAnchor leadingAnchor() { return {weak_from_this(), NSLayoutAttribute::leading}; }
    NSLayoutAnchor bottomAnchor() { return {weak_from_this(), NSLayoutAttribute::bottom}; }
    NSLayoutAnchor trailingAnchor() { return {weak_from_this(), NSLayoutAttribute::trailing}; }

    // Touches (UITouch.h). A window delivers a touch to the deepest visible, interactive view
    // under its first point (`hitTestView`), and to the recognisers of that view and its
    // ancestors. The default handlers do nothing.
    virtual void touchesBegan(const UITouchSet& touches, UIEvent* event);
    virtual void touchesMoved(const UITouchSet& touches, UIEvent* event);
    virtual void touchesEnded(const UITouchSet& touches, UIEvent* event);
    virtual void touchesCancelled(const UITouchSet& touches, UIEvent* event);
    // The deepest visible (not hidden, alpha above 0.01), interactive view whose bounds hold
    // `point` (given in this view's bounds space), searching the front-most child first; null
    // when none.
    std::shared_ptr<UIView> hitTestView(CGPoint point);
    void addGestureRecognizer(const std::shared_ptr<UIGestureRecognizer>& recognizer);
    const std::vector<std::shared_ptr<UIGestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

    // Constraints recorded on this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(std::shared_ptr<NSLayoutConstraint> constraint) { constraints_.push_back(std::move(constraint)); }

private:
    // Moves and resizes the children after this view's size changed from `old`.
    void resizeSubviews(CGSize old);
    CGRect bounds_;
    CGPoint center_;
    CGAffineTransform transform_;
    bool needsDisplay_ = true;
    bool needsLayout_ = true;
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    std::vector<std::shared_ptr<UIGestureRecognizer>> recognizers_;
};
