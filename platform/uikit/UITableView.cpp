/*
 * Shows the data source's rows as a vertically scrolling list of cells and handles taps, scrolling
 * and swipe-to-delete. reloadData asks the data source for section and row counts, then stores
 * per-section counts, each section's first flat index and the running top of every row. tileCells
 * uses these to place cells for the rows within contentOffset_ and the view height. It asks the
 * data source only for rows without a cell and returns cells that scrolled away to per-identifier
 * reuse pools. Touches run a small gesture state machine (tap, scroll, swipe, delete button). Each
 * data source or delegate call sits inside a module_calls::ModuleCall scope.
 */
#include "platform/uikit/UITableView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/SuperviewTouchForwardingView.h"
#include "platform/uikit/UITouch.h"

namespace {

// How far a finger moves before a tap becomes a drag, in points.
constexpr CGFloat kSlop = 10;
// How far to the left a swipe goes before the delete button shows.
constexpr CGFloat kSwipe = 40;
// Rows are at least this tall, whatever a delegate says (a zero or negative height would
// make every row share one place).
constexpr CGFloat kMinimumRowHeight = 1;

// A data source or delegate of a module's class answers in the module's code: each call to one
// is a call into its module, marked right around the call (platform/dispatch/ModuleCalls.h).
module_calls::Owner ownerOf(const void* object) { return module_calls::ownerOfObject(object); }

}  // namespace

// ---- prototypes and reuse ----

void UITableView::registerPrototype(const std::string& identifier, std::shared_ptr<UITableViewCell> prototype) {
    // A null prototype unregisters the identifier.
    if (!prototype) {
        prototypes_.erase(identifier);
        return;
    }
    // The prototype takes the identifier it is registered under; a second registration under the
    // same identifier replaces the first.
    prototype->reuseIdentifier = identifier;
    prototypes_[identifier] = std::move(prototype);
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCell(const std::string& identifier,
                                                                  const IndexPath&) {
    // operator[] creates an empty pool the first time an identifier is used. A reused cell has its
    // selection and highlight cleared here.
    auto& pool = reusePool_[identifier];
    if (!pool.empty()) {
        auto cell = std::move(pool.back());
        pool.pop_back();
        cell->isSelected = false;
        cell->isHighlighted = false;
        return cell;
    }
    // With no pooled cell, a clone of the prototype is made. An unregistered identifier still
    // yields a blank cell carrying that identifier, so recycle can pool it later.
    auto it = prototypes_.find(identifier);
    if (it == prototypes_.end()) {
        writeLine("UITableView: WARNING: No prototype cell is registered for the identifier '" + identifier + "'.",
                  OutputStream::standardError);
        return std::make_shared<UITableViewCell>(identifier);
    }
    auto cell = it->second->clone();
    cell->reuseIdentifier = identifier;
    return cell;
}

// ---- data ----

long UITableView::flatIndex(const IndexPath& p) const {
    // The row must exist; nothing is checked. With row counts {3, 0, 2}, the starts are {0, 3, 3}
    // and (2, 1) maps to 4.
    return sectionStarts_[static_cast<std::size_t>(p.section)] + p.row;
}

IndexPath UITableView::pathOf(long flat) const {
    // With starts {0, 3, 3} and flat 3, upper_bound lands past the end at 3, giving section 2 and
    // row 0. flat must be at least 0 and below the total row count.
    auto it = std::upper_bound(sectionStarts_.begin(), sectionStarts_.end(), flat);
    // Empty sections share their start with the next one: take the last section starting here.
    const long section = static_cast<long>(it - sectionStarts_.begin()) - 1;
    return {section, flat - sectionStarts_[static_cast<std::size_t>(section)]};
}

bool UITableView::exists(const IndexPath& p) const {
    // The check uses the counts from the last reloadData, not a fresh answer from the data source.
    return p.section >= 0 && p.section < numberOfSections() && p.row >= 0 &&
           p.row < rowsPerSection_[static_cast<std::size_t>(p.section)];
}

long UITableView::numberOfRows(long section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    return rowsPerSection_[static_cast<std::size_t>(section)];
}

CGFloat UITableView::heightOf(const IndexPath& p) const {
    // The delegate's height wins over rowHeight only when it returns a value.
    CGFloat h = rowHeight;
    if (auto d = delegate.lock()) {
        std::optional<CGFloat> given;
        {
            module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
            given = d->heightForRowAt(const_cast<UITableView&>(*this), p);
        }
        if (given) h = *given;
    }
    // NaN, infinities, zero and negative heights all become 1; for example, −5 becomes 1.
    return std::isfinite(h) ? std::max(h, kMinimumRowHeight) : kMinimumRowHeight;
}

void UITableView::recycle(const IndexPath& p) {
    auto it = visible_.find(p);
    // Rows without a cell are ignored. A cell without a reuse identifier is dropped from the table
    // instead of pooled.
    if (it == visible_.end()) return;
    auto cell = std::move(it->second);
    visible_.erase(it);
    cell->removeFromSuperview();
    if (cell->reuseIdentifier) reusePool_[*cell->reuseIdentifier].push_back(std::move(cell));
}

void UITableView::reloadData() {
    while (!visible_.empty()) recycle(visible_.begin()->first);
    // Stored rows, selection and gesture state refer to the old rows, so they are cleared before
    // counting again.
    selected_.reset();
    deleteRow_.reset();
    gesture_ = Gesture::none;
    touchRow_.reset();
    rowsPerSection_.clear();
    sectionStarts_.clear();
    rowTops_.clear();
    auto source = dataSource.lock();
    if (source) {
        long sections = 0;
        {
            module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
            sections = source->numberOfSections(*this);
        }
        // Negative counts from the data source are treated as zero.
        sections = std::max(0L, sections);
        long start = 0;
        for (long s = 0; s < sections; ++s) {
            long rows = 0;
            {
                module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
                rows = source->numberOfRowsInSection(*this, s);
            }
            rows = std::max(0L, rows);
            rowsPerSection_.push_back(rows);
            sectionStarts_.push_back(start);
            start += rows;
        }
        // rowTops_ holds one entry per row plus the end. Heights 44, 44, 30 give {0, 44, 88, 118},
        // and contentHeight is 118.
        rowTops_.reserve(static_cast<std::size_t>(start) + 1);
        CGFloat y = 0;
        for (long flat = 0; flat < start; ++flat) {
            rowTops_.push_back(y);
            y += heightOf(pathOf(flat));
        }
        // With zero rows, this leaves {0}. The size < 2 checks elsewhere treat that as having no
        // rows.
        rowTops_.push_back(y);
    }
    // Re-clamps the offset to the new content height. setContentOffset returns early when nothing
    // changes, so tiling is also done here directly.
    setContentOffset(contentOffset_);
    tileCells();
    setNeedsDisplay();
}

CGFloat UITableView::contentHeight() const { return rowTops_.empty() ? 0 : rowTops_.back(); }

CGRect UITableView::rectForRow(const IndexPath& p) const {
    if (!exists(p)) return CGRect(0, 0, 0, 0);
    const auto flat = static_cast<std::size_t>(flatIndex(p));
    // The rect is in content coordinates, not shifted by contentOffset_.
    return CGRect(0, rowTops_[flat], bounds().width(), rowTops_[flat + 1] - rowTops_[flat]);
}

std::optional<IndexPath> UITableView::indexPathForRow(CGPoint point) const {
    if (rowTops_.size() < 2 || point.x < 0 || point.x >= bounds().width()) return std::nullopt;
    // Converts a view point to content y. With offset 100, minY 0 and point y 20, y is 120. With
    // tops {0, 44, 88, 132}, upper_bound gives index 3, so flat row 2.
    const CGFloat y = point.y - bounds().minY() + contentOffset_;
    // The bottom edge of the last row is outside, since each row covers its top up to, but not
    // including, the next row's top.
    if (y < 0 || y >= rowTops_.back()) return std::nullopt;
    auto it = std::upper_bound(rowTops_.begin(), rowTops_.end(), y);
    return pathOf(static_cast<long>(it - rowTops_.begin()) - 1);
}

std::shared_ptr<UITableViewCell> UITableView::cellForRow(const IndexPath& p) const {
    auto it = visible_.find(p);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<IndexPath> UITableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> rows;
    for (const auto& [p, cell] : visible_) rows.push_back(p);
    return rows;
}

void UITableView::setContentOffset(CGFloat offset) {
    // With content height 500 and view height 300, offsets clamp to 0…200, so 250 becomes 200.
    // Content shorter than the view pins the offset at 0.
    const CGFloat most = std::max<CGFloat>(0, contentHeight() - bounds().height());
    if (!std::isfinite(offset)) offset = 0;
    const CGFloat clamped = std::clamp<CGFloat>(offset, 0, most);
    // An unchanged offset skips tiling and redraw.
    if (clamped == contentOffset_) return;
    contentOffset_ = clamped;
    tileCells();
    setNeedsDisplay();
}

void UITableView::tileCells() {
    // A data source may touch the table while it hands out a cell; do not tile inside a tile.
    if (tiling_) return;
    tiling_ = true;
    // Records the size tiled for, so layoutSubviews retiles only when the size changes.
    tiledSize_ = bounds().size;
    const CGFloat top = contentOffset_, bottom = contentOffset_ + bounds().height();
    // The rows in sight, flat indexes first to last; none when last < first.
    long first = 0, last = -1;
    // A view with no height or no rows keeps first at 0 and last at −1, so every visible cell is
    // recycled.
    if (rowTops_.size() >= 2 && bounds().height() > 0) {
        const long rows = static_cast<long>(rowTops_.size()) - 1;
        auto lo = std::upper_bound(rowTops_.begin(), rowTops_.end(), top);
        first = std::max(0L, static_cast<long>(lo - rowTops_.begin()) - 1);
        auto hi = std::lower_bound(rowTops_.begin(), rowTops_.end(), bottom);
        // With tops {0, 44, 88, 132}, top 50 and bottom 100: first is 1 and last is 2. A row
        // starting exactly at bottom (88 with bottom 88) is left out by lower_bound.
        last = std::min(rows - 1, static_cast<long>(hi - rowTops_.begin()) - 1);
    }
    // Cells that went out of sight are kept for reuse.
    std::vector<IndexPath> gone;
    for (const auto& [p, cell] : visible_) {
        const long flat = flatIndex(p);
        if (flat < first || flat > last) gone.push_back(p);
    }
    for (const auto& p : gone) recycle(p);
    // Without a data source, no new cells are made, but out-of-range ones are still recycled.
    auto source = dataSource.lock();
    if (source) {
        for (long flat = first; flat <= last; ++flat) {
            const IndexPath p = pathOf(flat);
            auto cell = cellForRow(p);
            if (!cell) {
                {
                    module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
                    cell = source->cellForRowAt(*this, p);
                }
                // A null answer gets a blank cell, so every row in sight has a view.
                if (!cell) cell = std::make_shared<UITableViewCell>();
                // Selection is kept by index path in selected_ and reapplied here, since reused
                // cells come back cleared.
                cell->isSelected = selected_ && *selected_ == p;
                visible_[p] = cell;
                addSubview(cell);
            }
            const auto i = static_cast<std::size_t>(flat);
            // Moves content y into view coordinates by subtracting the offset and adding
            // bounds().minY().
            cell->setFrame(CGRect(0, rowTops_[i] - contentOffset_ + bounds().minY(), bounds().width(),
                                  rowTops_[i + 1] - rowTops_[i]));
            cell->layoutIfNeeded();
        }
    }
    tiling_ = false;
    // Runs after tiling_ is cleared; it hides the delete button if its row's cell just scrolled
    // out.
    updateDeleteButton();
}

// ---- selection ----

void UITableView::selectRow(const IndexPath& p) {
    // Programmatic selection sends no delegate calls. Only one row is selected at a time.
    if (!exists(p)) return;
    if (selected_) {
        if (auto old = cellForRow(*selected_)) old->isSelected = false;
    }
    selected_ = p;
    if (auto cell = cellForRow(p)) {
        cell->isSelected = true;
        cell->setNeedsDisplay();
    }
}

void UITableView::deselectRow(const IndexPath& p) {
    // Any row other than the selected one is ignored.
    if (!selected_ || *selected_ != p) return;
    if (auto cell = cellForRow(p)) {
        cell->isSelected = false;
        cell->setNeedsDisplay();
    }
    selected_.reset();
}

void UITableView::setHighlighted(const IndexPath& p, bool on) {
    // The delegate is told even when the row has no cell in sight.
    if (auto cell = cellForRow(p)) {
        cell->isHighlighted = on;
        cell->setNeedsDisplay();
    }
    auto d = delegate.lock();
    if (!d) return;
    module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
    if (on) d->didHighlightRowAt(*this, p);
    else d->didUnhighlightRowAt(*this, p);
}

void UITableView::userSelect(const IndexPath& p) {
    auto d = delegate.lock();
    // The old row is deselected and reported before the new one is selected. Selecting the
    // already-selected row sends only didSelectRowAt again.
    if (selected_ && *selected_ != p) {
        const IndexPath old = *selected_;
        deselectRow(old);
        if (d) {
            module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
            d->didDeselectRowAt(*this, old);
        }
    }
    selectRow(p);
    // The delegate may reload the table or close its screen: keep the table alive meanwhile.
    auto keep = shared_from_this();
    if (d) {
        module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
        d->didSelectRowAt(*this, p);
    }
}

bool UITableView::tapRow(const IndexPath& p) {
    // Returns false only for a missing row. A row that refuses highlighting still returns true.
    if (!exists(p)) return false;
    deleteRow_.reset();
    updateDeleteButton();
    auto d = delegate.lock();
    bool highlight = true;
    if (d) {
        module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
        highlight = d->shouldHighlightRowAt(*this, p);
    }
    if (!highlight) return true;  // a row that does not highlight is not selected either
    // Highlight on and then off gives the delegate the same pair of calls as a real tap.
    setHighlighted(p, true);
    setHighlighted(p, false);
    userSelect(p);
    return true;
}

bool UITableView::swipeToDelete(const IndexPath& p) {
    // Returns false for a missing row, no data source or a row that cannot be edited.
    if (!exists(p)) return false;
    auto source = dataSource.lock();
    if (!source) return false;
    bool editable = false;
    {
        module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
        editable = source->canEditRowAt(*this, p);
    }
    if (!editable) return false;
    // The button is dismissed before the commit. The table's row counts stay as they were until
    // reloadData runs.
    deleteRow_.reset();
    updateDeleteButton();
    auto keep = shared_from_this();
    module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
    source->commitEditingStyle(*this, UITableViewCellEditingStyle::delete_, p);
    return true;
}

// ---- view ----

void UITableView::layoutSubviews() {
    // Only a size change since the last tiling retiles, and the offset is re-clamped first since
    // the view height bounds it.
    if (tiledSize_ != bounds().size) {
        setContentOffset(contentOffset_);
        tileCells();
    }
}

CGRect UITableView::deleteButtonRect() const {
    // A zero rect contains no point, so touch tests fail when no delete row is shown.
    if (!deleteRow_ || !exists(*deleteRow_)) return CGRect(0, 0, 0, 0);
    const CGRect r = rectForRow(*deleteRow_);
    // The width is capped at the table's width: an 80-point button on a 60-point table is 60 wide
    // at x = 0.
    const CGFloat w = std::min(deleteButtonWidth, bounds().width());
    // The row's content y is moved into view coordinates the same way tileCells places cells.
    return CGRect(bounds().width() - w, r.minY() - contentOffset_ + bounds().minY(), w, r.height());
}

namespace {

// The red button a swipe reveals at the end of a row.
// The table tracks the finger on its button.
class DeleteButtonView final : public SuperviewTouchForwardingView {
public:
    // These defaults are replaced with the table's colours when updateDeleteButton creates the
    // button.
    UIColor fill = UIColor::black(), title = UIColor::white();
    void draw(CGRect rect) override {
        auto* context = UIGraphicsGetCurrentContext();
        if (!context) return;
        context->setFillColor(fill);
        context->fill(rect);
        const NSStringAttributes attributes{UIFont::systemFont(15), title, NSTextAlignment::center};
        // The title is measured at the button width and centred on midY.
        const CGFloat h = boundingRect("Delete", {rect.width(), 0}, attributes).height();
        ::draw("Delete", CGRect(rect.minX(), rect.midY() - h / 2, rect.width(), h), attributes);
    }
};

}  // namespace

void UITableView::updateDeleteButton() {
    // The button goes away once its row's cell is no longer in sight.
    if (deleteRow_ && !cellForRow(*deleteRow_)) deleteRow_.reset();
    if (!deleteRow_) {
        if (deleteButton_) deleteButton_->removeFromSuperview();
        deleteButton_.reset();
        return;
    }
    if (!deleteButton_) {
        auto button = std::make_shared<DeleteButtonView>();
        // Colours are copied only when the button is made; later changes to the table's colours do
        // not reach an existing button.
        button->fill = deleteButtonColor;
        button->title = deleteTitleColor;
        deleteButton_ = button;
    }
    deleteButton_->setFrame(deleteButtonRect());
    addSubview(deleteButton_);  // in front of the cells
}

void UITableView::touchesBegan(const UITouchSet& touches, UIEvent*) {
    if (touches.empty()) return;
    // Only the first touch in the set is used.
    const CGPoint at = touches.front()->location(this);
    touchStart_ = at;
    // Scrolling is measured from the offset where the touch began.
    offsetAtStart_ = contentOffset_;
    touchRow_.reset();
    if (deleteRow_ && deleteButtonRect().contains(at)) {
        gesture_ = Gesture::deleteButton;
        return;
    }
    if (deleteRow_) {
        // A touch anywhere else hides the delete button and does nothing more.
        deleteRow_.reset();
        updateDeleteButton();
        gesture_ = Gesture::none;
        return;
    }
    // A touch on empty space is still a tap gesture, so it can turn into a scroll.
    gesture_ = Gesture::tap;
    touchRow_ = indexPathForRow(at);
    if (touchRow_) {
        auto d = delegate.lock();
        bool highlight = true;
        if (d) {
            module_calls::ModuleCall call(ownerOf(d.get()), module_calls::CallKind::question);
            highlight = d->shouldHighlightRowAt(*this, *touchRow_);
        }
        // A row that refuses highlighting is forgotten, so releasing on it selects nothing.
        if (highlight) setHighlighted(*touchRow_, true);
        else touchRow_.reset();
    }
}

void UITableView::touchesMoved(const UITouchSet& touches, UIEvent*) {
    if (touches.empty() || gesture_ == Gesture::none) return;
    const CGPoint at = touches.front()->location(this);
    const CGFloat dx = at.x - touchStart_.x, dy = at.y - touchStart_.y;
    // A move of (6, 8) is 10 points, enough to end the tap.
    if (gesture_ == Gesture::tap && std::hypot(dx, dy) >= kSlop) {
        if (touchRow_) setHighlighted(*touchRow_, false);
        auto row = indexPathForRow(touchStart_);
        auto source = dataSource.lock();
        bool editable = false;
        // Only a leftward move larger than the vertical one can start a swipe: (−12, 5) qualifies,
        // (−6, −9) scrolls. The row is looked up from the start point, since touchRow_ may have
        // been cleared.
        if (-dx > std::abs(dy) && row && source) {
            module_calls::ModuleCall call(ownerOf(source.get()), module_calls::CallKind::question);
            editable = source->canEditRowAt(*this, *row);
        }
        if (editable) {
            gesture_ = Gesture::swipe;
            touchRow_ = row;
        } else {
            gesture_ = Gesture::scroll;
            touchRow_.reset();
        }
    }
    // Dragging down 50 points from offset 200 gives 150.
    if (gesture_ == Gesture::scroll) setContentOffset(offsetAtStart_ - dy);
    // The button appears once the finger is 40 points left of the start. It stays if the finger
    // moves back.
    if (gesture_ == Gesture::swipe && -dx >= kSwipe && touchRow_ && deleteRow_ != touchRow_) {
        deleteRow_ = touchRow_;
        updateDeleteButton();
    }
}

void UITableView::touchesEnded(const UITouchSet& touches, UIEvent*) {
    // Gesture state is cleared before any delegate or data source call, so a reentrant touch or
    // reload starts from none.
    const Gesture gesture = gesture_;
    gesture_ = Gesture::none;
    const auto row = touchRow_;
    touchRow_.reset();
    if (touches.empty()) return;
    const CGPoint at = touches.front()->location(this);
    if (gesture == Gesture::deleteButton) {
        const auto target = deleteRow_;
        // A press on the delete button counts only if it is also released inside it.
        if (target && deleteButtonRect().contains(at)) {
            swipeToDelete(*target);
        }
        return;
    }
    if (gesture == Gesture::tap && row) {
        setHighlighted(*row, false);
        // Selection happens only when the release lands on the row where the touch began.
        if (indexPathForRow(at) == row) userSelect(*row);
    }
}

void UITableView::touchesCancelled(const UITouchSet&, UIEvent*) {
    // A cancelled tap removes the highlight without selecting.
    if (gesture_ == Gesture::tap && touchRow_) setHighlighted(*touchRow_, false);
    gesture_ = Gesture::none;
    touchRow_.reset();
}
