// The view hierarchy, reduced to what layout code records: parent and children, the
// autoresizing-translation switch, the four edge anchors and equality constraints between
// them. Constraints are recorded (on the nearest common ancestor of their two views when
// activated), not solved. Views live on the main thread: [main-thread] throughout.
#pragma once

#include <memory>
#include <vector>

class UIView;

enum class NSLayoutAttribute { top, leading, bottom, trailing };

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
    virtual ~UIView() = default;

    std::shared_ptr<UIView> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<UIView>>& subviews() const { return subviews_; }
    void addSubview(const std::shared_ptr<UIView>& view);
    void removeFromSuperview();

    bool translatesAutoresizingMaskIntoConstraints = true;

    NSLayoutAnchor topAnchor() { return {weak_from_this(), NSLayoutAttribute::top}; }
    NSLayoutAnchor leadingAnchor() { return {weak_from_this(), NSLayoutAttribute::leading}; }
    NSLayoutAnchor bottomAnchor() { return {weak_from_this(), NSLayoutAttribute::bottom}; }
    NSLayoutAnchor trailingAnchor() { return {weak_from_this(), NSLayoutAttribute::trailing}; }

    // Constraints recorded on this view.
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(std::shared_ptr<NSLayoutConstraint> constraint) { constraints_.push_back(std::move(constraint)); }

private:
    std::weak_ptr<UIView> superview_;
    std::vector<std::shared_ptr<UIView>> subviews_;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
};
