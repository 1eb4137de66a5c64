// The table view stand-in: prototype cells cloned with their whole view tree, reuse of cells
// that scrolled away, reloadData, sections, and a finger in a window: tap to select, drag to
// scroll, swipe to reveal and commit a deletion; and the drawn selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/LineSinkTesting.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITableView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"
#include "support/DrawingCanvas.h"

using testing_support::CapturedOutput;

namespace {

// A data source and delegate that logs every call and fills "Row" cells with "s.r".
class Source final : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<long> rows{30};
    std::vector<std::string> log;
    std::map<long, bool> editable;  // row -> editable (default false)

    long numberOfSections(UITableView&) override { return static_cast<long>(rows.size()); }
    long numberOfRowsInSection(UITableView&, long section) override { return rows[static_cast<std::size_t>(section)]; }
    std::shared_ptr<UITableViewCell> cellForRowAt(UITableView& table, const IndexPath& p) override {
        log.push_back("cell " + name(p));
        auto cell = table.dequeueReusableCell("Row", p);
        if (auto label = std::dynamic_pointer_cast<UILabel>(cell->contentView()->subviews().at(0)))
            label->setText(name(p));
        return cell;
    }
    bool canEditRowAt(UITableView&, const IndexPath& p) override { return editable[p.row]; }
    void commitEditingStyle(UITableView&, UITableViewCellEditingStyle style, const IndexPath& p) override {
        log.push_back(std::string(style == UITableViewCellEditingStyle::delete_ ? "delete " : "edit ") + name(p));
    }
    void didHighlightRowAt(UITableView&, const IndexPath& p) override { log.push_back("highlight " + name(p)); }
    void didUnhighlightRowAt(UITableView&, const IndexPath& p) override { log.push_back("unhighlight " + name(p)); }
    void didSelectRowAt(UITableView&, const IndexPath& p) override { log.push_back("select " + name(p)); }
    void didDeselectRowAt(UITableView&, const IndexPath& p) override { log.push_back("deselect " + name(p)); }

    static std::string name(const IndexPath& p) { return std::to_string(p.section) + "." + std::to_string(p.row); }
    std::vector<std::string> take() { return std::exchange(log, {}); }
};

std::shared_ptr<UITableViewCell> prototype() {
    auto cell = std::make_shared<UITableViewCell>();
    cell->setFrame(CGRect(0, 0, 200, 40));
    auto label = std::make_shared<UILabel>(CGRect(50, 5, 100, 30));
    label->isUserInteractionEnabled = false;
    label->textColor = UIColor(0.2, 0.4, 0.6, 1.0);
    auto image = std::make_shared<UIImageView>(CGRect(5, 5, 30, 30));
    auto button = std::make_shared<UIButton>(CGRect(150, 5, 45, 30));
    button->setTitle("Go");
    button->tag = 7;
    cell->contentView()->addSubview(label);
    cell->contentView()->addSubview(image);
    cell->contentView()->addSubview(button);
    return cell;
}

class TableView : public ::testing::Test {
protected:
    std::shared_ptr<Source> source = std::make_shared<Source>();
    std::shared_ptr<UITableView> table = std::make_shared<UITableView>(CGRect(0, 0, 200, 200));
    std::shared_ptr<UIWindow> window = UIWindow::make(CGRect(0, 0, 200, 200));

    void SetUp() override {
        table->rowHeight = 40;
        table->dataSource = source;
        table->delegate = source;
        table->registerPrototype("Row", prototype());
        window->addSubview(table);
    }
    void finger(std::vector<CGPoint> points) {
        window->sendTouch(UITouchPhase::began, points.front());
        for (std::size_t i = 1; i + 1 < points.size(); ++i) window->sendTouch(UITouchPhase::moved, points[i]);
        window->sendTouch(UITouchPhase::ended, points.back());
    }
};

TEST_F(TableView, DequeuedCellsAreIndependentClonesOfThePrototype) {
    auto proto = prototype();
    std::vector<std::string> sent;
    auto protoButton = std::static_pointer_cast<UIButton>(proto->contentView()->subviews()[2]);
    protoButton->addTarget([&sent](UIControl& sender) { sent.push_back(std::to_string(sender.tag)); },
                           UIControlEvents::touchUpInside);
    table->registerPrototype("Other", proto);
    auto a = table->dequeueReusableCell("Other", {0, 0});
    auto b = table->dequeueReusableCell("Other", {0, 1});
    ASSERT_NE(a, b);
    EXPECT_EQ(a->reuseIdentifier, std::optional<std::string>("Other"));
    const auto& views = a->contentView()->subviews();
    ASSERT_EQ(views.size(), 3u);
    auto label = std::dynamic_pointer_cast<UILabel>(views[0]);
    auto button = std::dynamic_pointer_cast<UIButton>(views[2]);
    ASSERT_TRUE(label && std::dynamic_pointer_cast<UIImageView>(views[1]) && button);
    EXPECT_EQ(label->frame(), CGRect(50, 5, 100, 30));
    EXPECT_EQ(label->textColor, UIColor(0.2, 0.4, 0.6, 1.0));
    EXPECT_FALSE(label->isUserInteractionEnabled);
    EXPECT_EQ(button->title(), std::optional<std::string>("Go"));
    EXPECT_EQ(views[0]->superview(), a->contentView());
    EXPECT_EQ(a->contentView()->superview(), a);

    // Changing a clone leaves the prototype and the other clone alone.
    label->setText("changed");
    label->setFrame(CGRect(0, 0, 1, 1));
    EXPECT_FALSE(std::static_pointer_cast<UILabel>(proto->contentView()->subviews()[0])->text());
    EXPECT_EQ(b->contentView()->subviews()[0]->frame(), CGRect(50, 5, 100, 30));
    // The button keeps its action, and the action is sent by the clone.
    button->tag = 42;
    button->sendActions(UIControlEvents::touchUpInside);
    EXPECT_EQ(sent, (std::vector<std::string>{"42"}));

    // An identifier without a prototype: a plain cell and a warning.
    CapturedOutput output;
    auto plain = table->dequeueReusableCell("Missing", {0, 0});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->contentView()->subviews().empty());
    EXPECT_EQ(output.errorLines().size(), 1u);
}

TEST_F(TableView, ReloadShowsTheRowsThatFitAndScrollingReusesCells) {
    table->reloadData();
    // 200 points of 40-point rows: five rows are asked for, not thirty.
    EXPECT_EQ(source->take(), (std::vector<std::string>{"cell 0.0", "cell 0.1", "cell 0.2", "cell 0.3", "cell 0.4"}));
    EXPECT_EQ(table->numberOfRows(0), 30);
    EXPECT_DOUBLE_EQ(table->contentHeight(), 1200);
    auto first = table->cellForRow({0, 0}), second = table->cellForRow({0, 1});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->frame(), CGRect(0, 0, 200, 40));

    table->setContentOffset(80);  // rows 2..6 in sight; rows 0 and 1 leave
    EXPECT_EQ(source->take(), (std::vector<std::string>{"cell 0.5", "cell 0.6"}));
    EXPECT_FALSE(table->cellForRow({0, 0}));
    auto five = table->cellForRow({0, 5}), six = table->cellForRow({0, 6});
    ASSERT_TRUE(five && six);
    EXPECT_EQ(six->frame(), CGRect(0, 160, 200, 40));
    EXPECT_EQ(first->superview(), table);
    // The two cells that left came back for the two rows that arrived, with new texts.
    EXPECT_TRUE((five == first && six == second) || (five == second && six == first));
    EXPECT_EQ(std::static_pointer_cast<UILabel>(six->contentView()->subviews()[0])->text(),
              std::optional<std::string>("0.6"));

    table->setContentOffset(5000);  // clamped to the end
    EXPECT_DOUBLE_EQ(table->contentOffset(), 1000);
    EXPECT_EQ(table->indexPathForRow({10, 199}), std::optional<IndexPath>(IndexPath{0, 29}));
    table->setContentOffset(-3);
    EXPECT_DOUBLE_EQ(table->contentOffset(), 0);

    // A reload asks again, forgets the selection and keeps the offset inside the new content.
    table->selectRow({0, 1});
    source->rows = {2, 0, 3};
    source->take();
    table->reloadData();
    EXPECT_EQ(table->numberOfSections(), 3);
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_EQ(source->take(), (std::vector<std::string>{"cell 0.0", "cell 0.1", "cell 2.0", "cell 2.1", "cell 2.2"}));
    EXPECT_EQ(table->rectForRow({2, 0}), CGRect(0, 80, 200, 40));
    EXPECT_EQ(table->indexPathForRow({10, 85}), std::optional<IndexPath>(IndexPath{2, 0}));
    EXPECT_EQ(table->indexPathForRow({10, 199}), std::optional<IndexPath>(IndexPath{2, 2}));
    EXPECT_FALSE(table->indexPathForRow({10, 200}));
    EXPECT_FALSE(table->indexPathForRow({-1, 10}));
}

TEST_F(TableView, AFingerTapsSelectsAndDragsScroll) {
    table->reloadData();
    source->take();
    finger({{60, 50}, {60, 50}});
    EXPECT_EQ(source->take(), (std::vector<std::string>{"highlight 0.1", "unhighlight 0.1", "select 0.1"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), std::optional<IndexPath>(IndexPath{0, 1}));
    EXPECT_TRUE(table->cellForRow({0, 1})->isSelected);

    // A drag up scrolls by the distance moved and selects nothing.
    finger({{60, 150}, {60, 130}, {60, 70}, {60, 70}});
    EXPECT_DOUBLE_EQ(table->contentOffset(), 80);
    auto log = source->take();
    EXPECT_EQ(log.front(), "highlight 0.3");
    EXPECT_EQ(std::count(log.begin(), log.end(), "unhighlight 0.3"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& s) { return s.rfind("select", 0) == 0; }), 0);

    // The next tap lands on the scrolled rows and deselects the old row first.
    finger({{60, 10}, {60, 10}});
    EXPECT_EQ(source->take(), (std::vector<std::string>{"highlight 0.2", "unhighlight 0.2", "deselect 0.1", "select 0.2"}));

    // A tap on the row's button goes to the button, not to the row.
    std::vector<int> pressed;
    auto button = std::static_pointer_cast<UIButton>(table->cellForRow({0, 3})->contentView()->subviews()[2]);
    button->addTarget([&pressed](UIControl& s) { pressed.push_back(s.tag); }, UIControlEvents::touchUpInside);
    finger({{170, 60}, {170, 60}});
    EXPECT_EQ(pressed, (std::vector<int>{7}));
    EXPECT_TRUE(source->take().empty());
}

TEST_F(TableView, SwipeRevealsDeleteOnEditableRowsOnly) {
    source->editable[1] = true;
    table->reloadData();
    source->take();
    // Row 0 cannot be edited: a swipe there is a plain drag.
    finger({{140, 20}, {110, 22}, {60, 22}, {60, 22}});
    EXPECT_FALSE(table->rowShowingDelete());
    EXPECT_FALSE(table->swipeToDelete({0, 0}));
    source->take();

    finger({{140, 60}, {110, 62}, {60, 62}, {60, 62}});
    EXPECT_EQ(table->rowShowingDelete(), std::optional<IndexPath>(IndexPath{0, 1}));
    // The finger first highlighted the row, then the swipe took over.
    EXPECT_EQ(source->take(), (std::vector<std::string>{"highlight 0.1", "unhighlight 0.1"}));
    // The red button sits at the row's end, in front of the cell.
    auto picture = ViewRenderer::render(*window);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(testing_support::near(picture->pixel(125, 45), 0xFF3B30));
    // A tap elsewhere only hides it.
    finger({{100, 150}, {100, 150}});
    EXPECT_FALSE(table->rowShowingDelete());
    EXPECT_TRUE(source->take().empty());
    // Swipe again and tap "Delete": the data source commits the deletion.
    finger({{140, 60}, {110, 62}, {60, 62}, {60, 62}});
    finger({{170, 60}, {170, 60}});
    EXPECT_EQ(source->take(), (std::vector<std::string>{"highlight 0.1", "unhighlight 0.1", "delete 0.1"}));
    EXPECT_FALSE(table->rowShowingDelete());
    // The driver takes the same path.
    EXPECT_TRUE(table->swipeToDelete({0, 1}));
    EXPECT_EQ(source->take(), (std::vector<std::string>{"delete 0.1"}));
    EXPECT_FALSE(table->swipeToDelete({0, 99}));
}

TEST_F(TableView, DrawsTheSelectedRowAndSeparators) {
    table->backgroundColor = UIColor::white();
    table->reloadData();
    table->selectRow({0, 2});
    auto cell = table->cellForRow({0, 2});
    cell->selectionColor = UIColor(0.0, 0.5, 0.0, 1.0);
    for (const CGFloat scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        auto picture = ViewRenderer::render(*window, {scale, 0x000000});
        ASSERT_TRUE(picture);
        auto at = [&](double x, double y) { return picture->pixel(int(x * scale), int(y * scale)); };
        EXPECT_EQ(at(10, 100), (RenderedImage::Pixel{0, 128, 0, 255}));   // selected row 2
        EXPECT_EQ(at(10, 60), (RenderedImage::Pixel{255, 255, 255, 255}));  // row 1
        // The separator under row 0 starts 15 points in.
        EXPECT_NE(at(100, 39.75), (RenderedImage::Pixel{255, 255, 255, 255}));
        EXPECT_EQ(at(5, 39.75), (RenderedImage::Pixel{255, 255, 255, 255}));
    }
}

}  // namespace
