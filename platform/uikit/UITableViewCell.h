// One row of a table view: a view with a reuse identifier and a content view that holds the
// row's subviews. Storyboard prototypes are cells like any other; a table hands out clones of
// them (`clone()`: the whole subview tree copied, with each view's class, geometry, appearance,
// texts, images, tags and control actions). The cell draws its selection and highlight and a
// separator line; touches that land on it or on views that do not take them go to the table.
// [main-thread] throughout.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIView.h"

class UITableView;

class UITableViewCell : public UIView {
public:
    UITableViewCell() = default;
    explicit UITableViewCell(std::optional<std::string> reuseIdentifier)
        : reuseIdentifier(std::move(reuseIdentifier)) {}
    // A copy of the cell itself, without its subviews (clone() copies those).
    UITableViewCell(const UITableViewCell& other);

    std::optional<std::string> reuseIdentifier;
    bool isSelected = false;
    bool isHighlighted = false;
    // The fill behind a selected or highlighted row, and the separator line's colour.
    UIColor selectionColor = UIColor(0.85, 1.0);
    UIColor separatorColor = UIColor(0.78, 1.0);
    // Inset of the separator from the left edge, in points.
    CGFloat separatorInset = 15;

    // The view that holds the row's content; made on first use, fills the cell.
    std::shared_ptr<UIView> contentView();

    // A new cell with the same class of views, copied from this one (its content view included).
    std::shared_ptr<UITableViewCell> clone() const;

    void layoutSubviews() override;
    void draw(CGRect rect) override;

    // Touches go on to the table that shows the cell.
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

private:
    friend std::shared_ptr<UIView> copyViewTree(const UIView& view);
    std::shared_ptr<UITableView> table() const;
    std::shared_ptr<UIView> contentView_;
};

// A copy of `view` and all its subviews. Views of the platform's own classes keep their class;
// a view of any other class is copied as its nearest platform base class. [main-thread]
std::shared_ptr<UIView> copyViewTree(const UIView& view);
