/*
 * Copies cell view trees and passes a cell's touches on to its table. `clone()` runs
 * `copyViewTree`, which copies each view with `copyOne` and then recurses into its children.
 * `copyOne` keeps the exact class when typeid matches a platform class, otherwise uses the nearest
 * platform base found by dynamic_cast, otherwise makes a plain UIView. The copy constructor copies
 * only the cell's own fields, so the tree walk adds the subviews and points the copy's
 * `contentView_` at its copied child. The touch overrides climb the superview chain to the first
 * UITableView and hand it the touch.
 */
#include "platform/uikit/UITableViewCell.h"

#include <typeinfo>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/SuperviewTouchForwardingView.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UISlider.h"
#include "platform/uikit/UITableView.h"

namespace {

// The content view: touches that reach it (none of its children took them) go on to the cell.
class UITableViewCellContentView final : public SuperviewTouchForwardingView {};

// Copy-constructs a T from the view; callers pick a T that is the view's class or one of its
// bases, so a derived view is sliced down to T.
template <class T>
std::shared_ptr<UIView> copyAs(const UIView& view) {
    return std::make_shared<T>(static_cast<const T&>(view));
}

// A copy of the view alone, keeping its class when it is one of the platform's.
std::shared_ptr<UIView> copyOne(const UIView& view) {
    const std::type_info& type = typeid(view);
    // The content view's class is matched first; otherwise none of the checks below would catch
    // it, and it would fall through to a plain UIView that no longer forwards touches.
    if (type == typeid(UITableViewCellContentView)) return copyAs<UITableViewCellContentView>(view);
    if (type == typeid(UILabel)) return copyAs<UILabel>(view);
    if (type == typeid(UIButton)) return copyAs<UIButton>(view);
    if (type == typeid(UIImageView)) return copyAs<UIImageView>(view);
    if (type == typeid(UISlider)) return copyAs<UISlider>(view);
    if (type == typeid(UITableViewCell)) return copyAs<UITableViewCell>(view);
    // Another class: its nearest platform base.
    if (dynamic_cast<const UITableViewCell*>(&view)) return copyAs<UITableViewCell>(view);
    // The first match wins, so where one listed class derives from another, the more specific one
    // has to be tested earlier.
    if (dynamic_cast<const UIButton*>(&view)) return copyAs<UIButton>(view);
    if (dynamic_cast<const UISlider*>(&view)) return copyAs<UISlider>(view);
    if (dynamic_cast<const UILabel*>(&view)) return copyAs<UILabel>(view);
    if (dynamic_cast<const UIImageView*>(&view)) return copyAs<UIImageView>(view);
    if (dynamic_cast<const UIControl*>(&view)) return copyAs<UIControl>(view);
    return std::make_shared<UIView>(view);
}

}  // namespace

// Copies the cell's own fields only: contentView_ stays null and the UIView copy constructor
// copies no subviews, so copyViewTree must add the children and relink contentView_.
UITableViewCell::UITableViewCell(const UITableViewCell& other)
    : UIView(other),
      reuseIdentifier(other.reuseIdentifier),
      isSelected(other.isSelected),
      isHighlighted(other.isHighlighted),
      selectionColor(other.selectionColor),
      separatorColor(other.separatorColor),
      separatorInset(other.separatorInset) {}

std::shared_ptr<UIView> copyViewTree(const UIView& view) {
    auto copy = copyOne(view);
    auto* cell = dynamic_cast<const UITableViewCell*>(&view);
    auto* cellCopy = dynamic_cast<UITableViewCell*>(copy.get());
    for (const auto& child : view.subviews()) {
        auto childCopy = copyViewTree(*child);
        copy->addSubview(childCopy);
        // Compared by identity with the source's content view. Without this, contentView() on the
        // clone would find contentView_ null and add a second content view beside the copied one.
        if (cell && cellCopy && cell->contentView_ == child) cellCopy->contentView_ = childCopy;
    }
    return copy;
}

std::shared_ptr<UITableViewCell> UITableViewCell::clone() const {
    // The cast holds because copyOne maps any UITableViewCell to its own class or to
    // UITableViewCell.
    auto copy = std::static_pointer_cast<UITableViewCell>(copyViewTree(*this));
    return copy;
}

std::shared_ptr<UIView> UITableViewCell::contentView() {
    if (!contentView_) {
        contentView_ = std::make_shared<UITableViewCellContentView>();
        // Sized to the cell's current bounds, so it fits before any layout pass runs.
        contentView_->setFrame(bounds());
        // It fills the cell at once when the table gives the cell its width.
        contentView_->autoresizingMask = UIViewAutoresizing::flexibleWidth | UIViewAutoresizing::flexibleHeight;
        addSubview(contentView_);
    }
    return contentView_;
}

void UITableViewCell::layoutSubviews() {
    // Refits the content view on every layout pass, not only when a resize triggers autoresizing.
    if (contentView_) contentView_->setFrame(bounds());
}

void UITableViewCell::draw(CGRect rect) {
    auto* context = UIGraphicsGetCurrentContext();
    if (!context) return;
    if (isSelected || isHighlighted) {
        context->setFillColor(selectionColor);
        context->fill(rect);
    }
    // A hairline-thin separator along the bottom edge.
    if (rect.width() > separatorInset) {
        // Skipped when the cell is no wider than the inset. For example, width 320 and inset 15
        // give a line from x 15, 305 wide and 0.5 high, with its bottom on the cell's bottom edge.
        context->setFillColor(separatorColor);
        context->fill(CGRect(rect.minX() + separatorInset, rect.maxY() - 0.5, rect.width() - separatorInset, 0.5));
    }
}

std::shared_ptr<UITableView> UITableViewCell::table() const {
    // Climbs any number of levels, since the table may hold the cell inside other views; with no
    // table above, the touch is dropped.
    for (auto v = superview(); v; v = v->superview()) {
        if (auto t = std::dynamic_pointer_cast<UITableView>(v)) return t;
    }
    return nullptr;
}

void UITableViewCell::touchesBegan(const UITouchSet& t, UIEvent* e) {
    if (auto table = this->table()) table->touchesBegan(t, e);
}
void UITableViewCell::touchesMoved(const UITouchSet& t, UIEvent* e) {
    if (auto table = this->table()) table->touchesMoved(t, e);
}
void UITableViewCell::touchesEnded(const UITouchSet& t, UIEvent* e) {
    if (auto table = this->table()) table->touchesEnded(t, e);
}
void UITableViewCell::touchesCancelled(const UITouchSet& t, UIEvent* e) {
    if (auto table = this->table()) table->touchesCancelled(t, e);
}
