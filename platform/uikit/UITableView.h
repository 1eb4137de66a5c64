// A vertically scrolling list of rows in sections, filled by a data source and answered by a
// delegate (both held weakly; a table may be its own). Rows are cells: the data source
// dequeues them by reuse identifier, and the table clones the prototype registered under that
// identifier (storyboard prototype cells) or hands back a cell that scrolled out of sight.
// `reloadData()` asks the data source again at once and shows the rows that fit.
//
// Touches: a tap on a row highlights it while the finger is down and selects it when lifted
// (shouldHighlight, didHighlight, didUnhighlight, didDeselect of the old row, didSelect); a
// vertical drag scrolls; a swipe to the left on a row the data source lets edit shows a
// "Delete" button at the row's end, and a tap on it commits the deletion through the data
// source. `tapRow` and `swipeToDelete` drive the same paths without a window (tests, scripts).
//
// Rows have the table's `rowHeight` unless the delegate gives one. The table clips to its
// bounds and draws its rows' separators. [main-thread] throughout.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UITableViewCell.h"
#include "platform/uikit/UIView.h"

struct IndexPath {
    long section = 0;
    long row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

enum class UITableViewStyle { plain, grouped };
enum class UITableViewCellEditingStyle { none, delete_, insert };

class UITableView;

class UITableViewDataSource {
public:
    virtual ~UITableViewDataSource() = default;
    virtual long numberOfSections(UITableView&) { return 1; }
    virtual long numberOfRowsInSection(UITableView& tableView, long section) = 0;
    virtual std::shared_ptr<UITableViewCell> cellForRowAt(UITableView& tableView, const IndexPath& indexPath) = 0;
    virtual bool canEditRowAt(UITableView&, const IndexPath&) { return false; }
    virtual void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, const IndexPath&) {}
};

class UITableViewDelegate {
public:
    virtual ~UITableViewDelegate() = default;
    // Row height in points; none: the table's rowHeight.
    virtual std::optional<CGFloat> heightForRowAt(UITableView&, const IndexPath&) { return std::nullopt; }
    virtual bool shouldHighlightRowAt(UITableView&, const IndexPath&) { return true; }
    virtual bool canFocusRowAt(UITableView&, const IndexPath&) { return true; }
    virtual void didHighlightRowAt(UITableView&, const IndexPath&) {}
    virtual void didUnhighlightRowAt(UITableView&, const IndexPath&) {}
    virtual void didSelectRowAt(UITableView&, const IndexPath&) {}
    virtual void didDeselectRowAt(UITableView&, const IndexPath&) {}
};

class UITableView : public UIView {
public:
    UITableView() { clipsToBounds = true; }
    explicit UITableView(CGRect frame, UITableViewStyle style = UITableViewStyle::plain)
        : UIView(frame), style(style) {
        clipsToBounds = true;
    }

    UITableViewStyle style = UITableViewStyle::plain;
    std::weak_ptr<UITableViewDataSource> dataSource;
    std::weak_ptr<UITableViewDelegate> delegate;
    CGFloat rowHeight = 44;
    UIColor separatorColor = UIColor(0.78, 1.0);
    // The swipe-to-delete button's fill and title colour.
    UIColor deleteButtonColor = UIColor(1.0, 0.23, 0.19, 1.0);
    UIColor deleteTitleColor = UIColor::white();

    // ---- prototypes and reuse ----
    // Registers the prototype that `dequeueReusableCell` clones for `identifier` (replacing an
    // earlier one).
    void registerPrototype(const std::string& identifier, std::shared_ptr<UITableViewCell> prototype);
    // A cell for `indexPath`: one of this identifier that left the screen, else a clone of its
    // prototype. An identifier without a prototype gives a plain cell of that identifier and
    // one warning line.
    std::shared_ptr<UITableViewCell> dequeueReusableCell(const std::string& identifier, const IndexPath& indexPath);

    // ---- data ----
    // Forgets every shown cell and the selection, asks the data source for the sections and
    // rows, and shows the cells of the rows that fit now.
    void reloadData();
    long numberOfSections() const { return static_cast<long>(rowsPerSection_.size()); }
    // The row count the data source last gave for `section` (0 for a section it does not have).
    long numberOfRows(long section) const;
    // The shown cell of a row, or null when the row is out of sight or does not exist.
    std::shared_ptr<UITableViewCell> cellForRow(const IndexPath& indexPath) const;
    // The rows whose cells are shown, top to bottom.
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // The row under `point` (table bounds space, scrolling included), or none.
    std::optional<IndexPath> indexPathForRow(CGPoint point) const;
    // The row's rectangle in the table's content (before scrolling).
    CGRect rectForRow(const IndexPath& indexPath) const;
    CGFloat contentHeight() const;

    // ---- scrolling ----
    CGFloat contentOffset() const { return contentOffset_; }
    // Scrolls so the content's y `offset` is at the top (clamped to the content).
    void setContentOffset(CGFloat offset);

    // ---- selection ----
    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    // Selects without calling the delegate (as the platform's selectRow does).
    void selectRow(const IndexPath& indexPath);
    void deselectRow(const IndexPath& indexPath);
    // The row whose delete button a swipe revealed, or none.
    std::optional<IndexPath> rowShowingDelete() const { return deleteRow_; }

    // ---- drivers (what a finger does) ----
    // A tap on the row: highlight, unhighlight, deselection of the former row and selection,
    // through the delegate. False when the row does not exist.
    bool tapRow(const IndexPath& indexPath);
    // A swipe to the left on the row, then a tap on its "Delete" button. False when the row
    // does not exist or the data source does not let it be edited.
    bool swipeToDelete(const IndexPath& indexPath);

    // ---- view ----
    void layoutSubviews() override;
    void touchesBegan(const UITouchSet& touches, UIEvent* event) override;
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override;
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override;
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override;

    static constexpr CGFloat deleteButtonWidth = 80;

private:
    bool exists(const IndexPath& indexPath) const;
    CGFloat heightOf(const IndexPath& indexPath) const;
    // Places the cells of the rows in sight, asking the data source for rows that came into
    // sight and keeping cells that went out of sight for reuse.
    void tileCells();
    void recycle(const IndexPath& indexPath);
    void setHighlighted(const IndexPath& indexPath, bool on);
    void userSelect(const IndexPath& indexPath);
    CGRect deleteButtonRect() const;
    // Shows, moves or hides the delete button for `deleteRow_`.
    void updateDeleteButton();

    long flatIndex(const IndexPath& indexPath) const;
    IndexPath pathOf(long flat) const;

    std::vector<long> rowsPerSection_;
    std::vector<long> sectionStarts_;  // flat index of each section's first row
    std::vector<CGFloat> rowTops_;     // content y of each row, flattened over the sections, plus the end
    std::map<IndexPath, std::shared_ptr<UITableViewCell>> visible_;
    std::map<std::string, std::vector<std::shared_ptr<UITableViewCell>>> reusePool_;
    std::map<std::string, std::shared_ptr<UITableViewCell>> prototypes_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> deleteRow_;
    std::shared_ptr<UIView> deleteButton_;
    CGFloat contentOffset_ = 0;
    CGSize tiledSize_{-1, -1};
    bool tiling_ = false;

    // The finger in progress.
    enum class Gesture { none, tap, scroll, swipe, deleteButton };
    Gesture gesture_ = Gesture::none;
    std::optional<IndexPath> touchRow_;
    CGPoint touchStart_{0, 0};
    CGFloat offsetAtStart_ = 0;
};
