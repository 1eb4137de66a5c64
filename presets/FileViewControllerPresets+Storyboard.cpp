// The preset browser's storyboard scene, as code: a dark plate like the plug-in's panel, a bar
// of buttons along the top (Close on the left; the Factory and User sets; Save and Import on
// the right) and the preset table below it, with its four row prototypes: "FolderItem",
// "FolderInfoItem", "SoundItem" and "Item". Outlets are connected and actions bound before
// viewDidLoad() runs. Row icons are drawn here at four times their size, so they stay crisp
// in 1x and 2x pictures.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/uikit/CGContext.h"
#include "platform/uikit/NSStringDrawing.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/ViewRenderer.h"
#include "presets/FileViewControllerPresets.h"

namespace {

// The panel's palette: plate, light lines and text, the pink emphasis.
const UIColor kPlate(0.15, 1.0);
const UIColor kTableFill(0.11, 1.0);
const UIColor kLight(0.85, 1.0);
const UIColor kDim(0.55, 1.0);
const UIColor kPink(0xC6 / 255.0, 0x35 / 255.0, 0x8D / 255.0, 1.0);

constexpr CGFloat kBarHeight = 46;
// The bar's titles: 15 points, down to 12 on the narrowest screens, with 6 to 14 points of
// padding either side.
constexpr CGFloat kBarTitleSize = 15, kMinBarTitleSize = 12;
constexpr CGFloat kMaxPadding = 14, kMinPadding = 6;
constexpr CGFloat kRowHeight = 52;
constexpr CGFloat kIconSide = 28;
const CGRect kReference(14, (kRowHeight - kIconSide) / 2, kIconSide, kIconSide);

// Draws an icon in a 28 x 28 point box.
class IconView final : public UIView {
public:
    explicit IconView(std::function<void(CGRect)> paint) : UIView(CGRect(0, 0, kIconSide, kIconSide)), paint_(std::move(paint)) {}
    void draw(CGRect rect) override { paint_(rect); }

private:
    std::function<void(CGRect)> paint_;
};

std::shared_ptr<UIImage> makeIcon(std::function<void(CGRect)> paint) {
    IconView view(std::move(paint));
    RenderOptions options;
    options.scale = 4;
    auto picture = ViewRenderer::render(view, options);
    if (!picture) return nullptr;
    const auto png = picture->pngData();
    return UIImage::fromData(png);
}

void folderIcon(CGRect) {
    UIBezierPath tab(CGRect(3, 5, 10, 6), 1.5);
    kPink.setFill();
    tab.fill();
    UIBezierPath body(CGRect(3, 8, 22, 15), 2);
    body.fill();
    kPlate.setFill();
    UIBezierPath shine(CGRect(5, 11, 18, 1.5), 0.75);
    shine.fill();
}

// A sheet with a sine sweep: a preset.
void presetIcon(CGRect) {
    UIBezierPath sheet(CGRect(5, 3, 18, 22), 2.5);
    kLight.setStroke();
    sheet.lineWidth = 1.5;
    sheet.stroke();
    UIBezierPath wave;
    wave.move(CGPoint(8, 14));
    wave.addCurve(CGPoint(14, 14), CGPoint(10, 6), CGPoint(12, 6));
    wave.addCurve(CGPoint(20, 14), CGPoint(16, 22), CGPoint(18, 22));
    kPink.setStroke();
    wave.lineWidth = 1.75;
    wave.stroke();
}

// A dimmed sheet with a folded corner: a file the browser cannot use.
void otherIcon(CGRect) {
    UIBezierPath sheet;
    sheet.move(CGPoint(6, 3));
    sheet.addLine(CGPoint(17, 3));
    sheet.addLine(CGPoint(22, 8));
    sheet.addLine(CGPoint(22, 25));
    sheet.addLine(CGPoint(6, 25));
    sheet.close();
    kDim.setStroke();
    sheet.lineWidth = 1.5;
    sheet.stroke();
    UIBezierPath fold;
    fold.move(CGPoint(17, 3));
    fold.addLine(CGPoint(17, 8));
    fold.addLine(CGPoint(22, 8));
    fold.lineWidth = 1.5;
    fold.stroke();
}

std::shared_ptr<UILabel> makeLabel(CGRect frame, const UIFont& font, const UIColor& color) {
    auto label = std::make_shared<UILabel>(frame);
    label->font = font;
    label->textColor = color;
    label->textAlignment = NSTextAlignment::left;
    label->isUserInteractionEnabled = false;  // rows take the touches
    return label;
}

std::shared_ptr<UIImageView> makeImage(CGRect frame, std::shared_ptr<UIImage> image) {
    auto view = std::make_shared<UIImageView>(frame);
    view->setImage(std::move(image));
    view->isUserInteractionEnabled = false;
    return view;
}

std::shared_ptr<UITableViewCell> makeCell(CGFloat width) {
    auto cell = std::make_shared<UITableViewCell>();
    cell->setFrame(CGRect(0, 0, width, kRowHeight));
    cell->selectionColor = kPink.withAlphaComponent(0.35);
    cell->separatorColor = UIColor(1.0, 0.10);
    cell->separatorInset = kReference.minX();
    cell->contentView();
    cell->layoutSubviews();
    return cell;
}

// A row with the reference position, an icon and two labels: name above, detail below.
std::shared_ptr<UITableViewCell> iconRow(CGFloat width, std::shared_ptr<UIImage> icon, const UIColor& nameColor) {
    auto cell = makeCell(width);
    auto content = cell->contentView();
    // [0] marks where the icon of a top-level row sits; it shows nothing.
    content->addSubview(makeImage(kReference, nullptr));
    content->addSubview(makeImage(kReference, std::move(icon)));
    // Labels start 54 points right of the reference (where the table puts them on top-level
    // rows) and end clear of a preset row's export button; the table moves their start with
    // the level and keeps their end.
    const CGFloat labelX = kReference.minX() + 54;
    const CGFloat labelWidth = std::max<CGFloat>(80, width - labelX - 100);
    // One line each: a long name keeps its start and its end (the kind), an ellipsis between.
    auto name = makeLabel(CGRect(labelX, 7, labelWidth, 21), UIFont::boldSystemFont(15), nameColor);
    name->lineBreakMode = NSLineBreakMode::byTruncatingMiddle;
    auto detail = makeLabel(CGRect(labelX, 28, labelWidth, 17), UIFont::systemFont(12), kDim);
    detail->lineBreakMode = NSLineBreakMode::byTruncatingTail;
    // The table sets the rows to its own width: the labels take up the change, so they end
    // clear of the export button at every width.
    name->autoresizingMask = UIViewAutoresizing::flexibleWidth;
    detail->autoresizingMask = UIViewAutoresizing::flexibleWidth;
    content->addSubview(name);
    content->addSubview(detail);
    return cell;
}

// The root: the button bar over the table, both following the screen's size. The bar holds
// Close, Factory and User on the left and Save and Import on the right, each as wide as its
// title and a padding; the padding (then the titles' size) gives way on narrow screens, so all
// five stay whole and apart down to 320 points.
class BrowserView final : public UIView {
public:
    std::weak_ptr<UIView> table, close, factory, user, save, import;
    void layoutSubviews() override {
        const CGRect b = bounds();
        std::vector<std::shared_ptr<UIButton>> left, right;
        for (const auto& w : {close, factory, user})
            if (auto v = std::dynamic_pointer_cast<UIButton>(w.lock())) left.push_back(v);
        for (const auto& w : {save, import})
            if (auto v = std::dynamic_pointer_cast<UIButton>(w.lock())) right.push_back(v);
        layoutBar(b.width(), left, right);
        if (auto v = table.lock()) v->setFrame(CGRect(0, kBarHeight, b.width(), std::max<CGFloat>(0, b.height() - kBarHeight)));
    }
    void draw(CGRect rect) override {
        auto* context = UIGraphicsGetCurrentContext();
        if (!context) return;
        // A light line under the bar, as the panel draws its frame.
        context->setFillColor(kLight.withAlphaComponent(0.35));
        context->fill(CGRect(rect.minX(), kBarHeight - 1, rect.width(), 1));
    }

private:
    static void layoutBar(CGFloat width, const std::vector<std::shared_ptr<UIButton>>& left,
                          const std::vector<std::shared_ptr<UIButton>>& right) {
        constexpr CGFloat kMargin = 6, kGap = 4, kButtonHeight = 30;
        const CGFloat y = (kBarHeight - kButtonHeight) / 2;
        const std::size_t count = left.size() + right.size();
        if (count == 0) return;
        // The widest padding (then the largest title size) that fits every button in the bar.
        CGFloat size = kBarTitleSize, padding = kMaxPadding;
        auto titlesWidth = [&](CGFloat titleSize) {
            CGFloat sum = 0;
            for (const auto* group : {&left, &right})
                for (const auto& button : *group)
                    sum += boundingRect(button->title().value_or(""), {0, 0}, {UIFont::systemFont(titleSize)}).width();
            return sum;
        };
        const CGFloat room = width - 2 * kMargin - kGap * static_cast<CGFloat>(count - 1) - kGap;
        CGFloat text = titlesWidth(size);
        padding = std::clamp((room - text) / (2 * static_cast<CGFloat>(count)), kMinPadding, kMaxPadding);
        while (text + 2 * padding * static_cast<CGFloat>(count) > room && size > kMinBarTitleSize) {
            size -= 1;
            text = titlesWidth(size);
            padding = std::clamp((room - text) / (2 * static_cast<CGFloat>(count)), kMinPadding, kMaxPadding);
        }
        auto widthOf = [&](const UIButton& button) {
            return std::ceil(boundingRect(button.title().value_or(""), {0, 0}, {UIFont::systemFont(size)}).width() +
                             2 * padding);
        };
        CGFloat x = kMargin;
        for (const auto& button : left) {
            button->titleFont = UIFont::systemFont(size);
            const CGFloat w = widthOf(*button);
            button->setFrame(CGRect(x, y, w, kButtonHeight));
            x += w + kGap;
        }
        x = width - kMargin;
        for (auto it = right.rbegin(); it != right.rend(); ++it) {
            (*it)->titleFont = UIFont::systemFont(size);
            const CGFloat w = widthOf(**it);
            x -= w;
            (*it)->setFrame(CGRect(x, y, w, kButtonHeight));
            x -= kGap;
        }
    }
};

// A bar button: light title, the pink one marks the set on show.
class BarButton final : public UIButton {
public:
    using UIButton::UIButton;
    void draw(CGRect rect) override {
        tintColor = isSelected ? kPink : kLight;
        UIButton::draw(rect);
        if (isSelected) {
            if (auto* context = UIGraphicsGetCurrentContext()) {
                context->setFillColor(kPink);
                context->fill(CGRect(rect.minX() + 8, rect.maxY() - 2, rect.width() - 16, 2));
            }
        }
    }
};

std::shared_ptr<UIButton> makeBarButton(const std::string& title) {
    auto b = std::make_shared<BarButton>(CGRect(0, 0, 64, 30));
    b->setTitle(title);
    b->titleFont = UIFont::systemFont(kBarTitleSize);
    b->tintColor = kLight;
    return b;
}

}  // namespace

std::shared_ptr<FileViewControllerPresets> FileViewControllerPresets::instantiate() {
    auto controller = std::make_shared<FileViewControllerPresets>();
    controller->setSceneBuilder([](UIViewController& owner) -> std::shared_ptr<UIView> {
        auto& c = static_cast<FileViewControllerPresets&>(owner);
        std::weak_ptr<FileViewControllerPresets> w =
            std::static_pointer_cast<FileViewControllerPresets>(c.shared_from_this());
        constexpr CGFloat width = 512, height = 512;

        auto root = std::make_shared<BrowserView>();
        root->setFrame(CGRect(0, 0, width, height));
        root->backgroundColor = kPlate;

        c.closeButton = makeBarButton("Close");
        c.buttonFactory = makeBarButton("Factory");
        c.buttonUser = makeBarButton("User");
        c.buttonSave = makeBarButton("Save");
        c.buttonImport = makeBarButton("Import");
        c.buttonFactory->isHidden = true;  // shown by viewDidLoad()
        c.buttonUser->isHidden = true;

        auto table = std::make_shared<::FileTableViewPresets>(CGRect(0, kBarHeight, width, height - kBarHeight));
        table->backgroundColor = kTableFill;
        table->rowHeight = kRowHeight;
        table->separatorColor = UIColor(1.0, 0.10);
        c.FileTableViewPresets = table;

        const auto folder = makeIcon(folderIcon), preset = makeIcon(presetIcon), other = makeIcon(otherIcon);
        table->registerPrototype(::FileTableViewPresets::kFolderItem, iconRow(width, folder, kLight));
        table->registerPrototype(::FileTableViewPresets::kItem, iconRow(width, other, kDim));
        {
            auto cell = iconRow(width, preset, kLight);
            auto exportButton = std::make_shared<UIButton>(CGRect(width - 88, (kRowHeight - 30) / 2, 76, 30));
            exportButton->setTitle("Export");
            exportButton->titleFont = UIFont::systemFont(14);
            exportButton->tintColor = kPink;
            // It keeps to the row's end, whatever the table's width.
            exportButton->autoresizingMask = UIViewAutoresizing::flexibleLeftMargin;
            // The button of each row reaches the table it is shown in.
            std::weak_ptr<::FileTableViewPresets> weakTable = table;
            exportButton->addTarget([weakTable](UIControl& sender) {
                if (auto t = weakTable.lock()) t->onButtonExport(static_cast<UIButton&>(sender));
            }, UIControlEvents::touchUpInside);
            cell->contentView()->addSubview(exportButton);
            table->registerPrototype(::FileTableViewPresets::kSoundItem, cell);
        }
        {
            auto cell = makeCell(width);
            auto description = makeLabel(CGRect(kReference.minX(), 4, width - 2 * kReference.minX(), kRowHeight - 8),
                                         UIFont::systemFont(12), kDim);
            description->autoresizingMask = UIViewAutoresizing::flexibleWidth;
            cell->contentView()->addSubview(description);
            table->registerPrototype(::FileTableViewPresets::kFolderInfoItem, cell);
        }

        for (const auto& v : std::initializer_list<std::shared_ptr<UIView>>{
                 table, c.closeButton, c.buttonFactory, c.buttonUser, c.buttonSave, c.buttonImport})
            root->addSubview(v);
        root->table = table;
        root->close = c.closeButton;
        root->factory = c.buttonFactory;
        root->user = c.buttonUser;
        root->save = c.buttonSave;
        root->import = c.buttonImport;

        c.closeButton->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onCloseButton(static_cast<UIButton&>(s));
        }, UIControlEvents::touchUpInside);
        c.buttonFactory->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onButtonFactory(&s);
        }, UIControlEvents::touchUpInside);
        c.buttonUser->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onButtonUser(&s);
        }, UIControlEvents::touchUpInside);
        c.buttonSave->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onButtonSave(&s);
        }, UIControlEvents::touchUpInside);
        c.buttonImport->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onButtonImport(&s);
        }, UIControlEvents::touchUpInside);
        return root;
    });
    return controller;
}
