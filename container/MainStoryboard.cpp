#include "container/MainStoryboard.h"

#include "interface/HelpViewController.h"
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/uikit/UILabel.h"

namespace {

const UIColor kBackground(0.11, 0.11, 0.13, 1.0);
const UIColor kBar(0.17, 0.17, 0.20, 1.0);
const UIColor kPlaceholder(0.05, 0.05, 0.06, 1.0);
const UIColor kTint(0.98, 0.62, 0.20, 1.0);

std::shared_ptr<UIButton> makeButton(CGRect frame, const char* title) {
    auto button = std::make_shared<UIButton>(frame);
    button->setTitle(std::string(title));
    button->titleFont = UIFont::boldSystemFont(15);
    button->tintColor = kTint;
    return button;
}

std::shared_ptr<UIViewController> makeHelpScreen() { return HelpViewController::instantiate(); }

// The scene's root: lays the bar and the placeholder out again whenever the window's size
// changes. The bar runs across the top (lower on short windows), the title on its left and
// the buttons on its right, each as wide as its title and a padding (down to 44 points); when
// the title and the buttons do not both fit, the title gives way (the window's own title
// still names the program). The placeholder takes the rest, with a margin, and the effect's
// interface fits itself into it.
class MainSceneView final : public UIView {
public:
    std::weak_ptr<UIView> bar, title, placeholder;
    std::vector<std::weak_ptr<UIButton>> buttons;  // left to right; Play and Stop share a place

    void layoutSubviews() override {
        const CGRect b = bounds();
        const CGFloat barHeight = b.height() < kTallEnough ? kShortBarHeight : kBarHeight;
        const CGFloat margin = (b.width() >= kTallEnough && b.height() >= kTallEnough) ? 24 : 4;
        if (auto v = bar.lock()) v->setFrame(CGRect(0, 0, b.width(), barHeight));
        // Buttons from the right edge; Play and Stop stand in the same place.
        const CGFloat buttonHeight = std::min<CGFloat>(40, barHeight - 8);
        const CGFloat y = (barHeight - buttonHeight) / 2;
        std::vector<std::shared_ptr<UIButton>> shown;
        for (const auto& w : buttons)
            if (auto button = w.lock()) shown.push_back(button);
        auto widthOf = [](const UIButton& button, CGFloat padding) {
            return std::max<CGFloat>(44, std::ceil(estimatedWidth(button.title().value_or(""), button.titleFont) + 2 * padding));
        };
        // Play and Stop take one place, as wide as the wider of the two.
        auto placeWidth = [&](std::size_t i, CGFloat padding) {
            CGFloat w = widthOf(*shown[i], padding);
            if (i + 1 < shown.size() && sharesPlace(i)) w = std::max(w, widthOf(*shown[i + 1], padding));
            return w;
        };
        auto rowWidth = [&](CGFloat padding, CGFloat gap) {
            CGFloat sum = 0;
            for (std::size_t i = 0; i < shown.size(); i += sharesPlace(i) ? 2 : 1) sum += placeWidth(i, padding) + gap;
            return sum - gap;
        };
        CGFloat padding = 20, gap = 10;
        const CGFloat room = b.width() - 16;
        while (rowWidth(padding, gap) > room && padding > 4) {
            padding -= 2;
            gap = std::max<CGFloat>(4, gap - 1);
        }
        CGFloat x = b.width() - 8 - rowWidth(padding, gap);
        const CGFloat buttonsStart = x;
        for (std::size_t i = 0; i < shown.size();) {
            const CGFloat w = placeWidth(i, padding);
            shown[i]->setFrame(CGRect(x, y, w, buttonHeight));
            if (sharesPlace(i) && i + 1 < shown.size()) shown[i + 1]->setFrame(CGRect(x, y, w, buttonHeight));
            x += w + gap;
            i += sharesPlace(i) ? 2 : 1;
        }
        if (auto t = std::dynamic_pointer_cast<UILabel>(title.lock())) {
            const CGFloat needed = std::ceil(estimatedWidth(t->text().value_or(""), t->font));
            const CGFloat titleRoom = buttonsStart - 16 - 8;
            t->isHidden = needed > titleRoom;
            t->setFrame(CGRect(16, 0, std::max<CGFloat>(0, titleRoom), barHeight));
        }
        if (auto v = placeholder.lock()) {
            const CGFloat top = barHeight + margin;
            v->setFrame(CGRect(margin, top, std::max<CGFloat>(0, b.width() - 2 * margin),
                               std::max<CGFloat>(0, b.height() - top - margin)));
        }
    }

    // Index of Play, which Stop (the next button) shares its place with.
    std::size_t sharedPlace = 1;

private:
    static constexpr CGFloat kBarHeight = 56, kShortBarHeight = 36, kTallEnough = 400;
    // A generous width for a short title: laying out never starts the text engine (and its
    // threads), so a run without a window draws and measures no text.
    static CGFloat estimatedWidth(const std::string& text, const UIFont& font) {
        return static_cast<CGFloat>(text.size()) * 0.62 * font.pointSize();
    }
    bool sharesPlace(std::size_t i) const { return i == sharedPlace; }
};

}  // namespace

std::shared_ptr<ViewController> MainStoryboard::instantiateInitialViewController() {
    auto controller = ViewController::make();
    controller->setSceneBuilder([](UIViewController& owner) -> std::shared_ptr<UIView> {
        auto& c = static_cast<ViewController&>(owner);
        std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(c.shared_from_this());

        auto root = std::make_shared<MainSceneView>();
        root->setFrame(CGRect(0, 0, kWidth, kHeight));
        root->backgroundColor = kBackground;

        auto bar = std::make_shared<UIView>(CGRect(0, 0, kWidth, 56));
        bar->backgroundColor = kBar;
        root->addSubview(bar);

        auto title = std::make_shared<UILabel>(CGRect(16, 0, 180, 56));
        title->setText(std::string("QOV Dudurod"));
        title->font = UIFont::boldSystemFont(18);
        title->textColor = UIColor::white();
        bar->addSubview(title);

        c.buttonUnit = makeButton(CGRect(200, 8, 80, 40), "Unit");
        c.playButton = makeButton(CGRect(290, 8, 80, 40), "Play");
        c.stopButton = makeButton(CGRect(290, 8, 80, 40), "Stop");
        c.buttonInfo = makeButton(CGRect(380, 8, 80, 40), "Info");
        c.buttonHelp = makeButton(CGRect(470, 8, 80, 40), "Help");
        for (const auto& b : {c.buttonUnit, c.playButton, c.stopButton, c.buttonInfo, c.buttonHelp}) bar->addSubview(b);
        root->bar = bar;
        root->title = title;
        root->buttons = {c.buttonUnit, c.playButton, c.stopButton, c.buttonInfo, c.buttonHelp};

        // The effect's interface is designed on a 512-point square.
        c.pluginView = std::make_shared<UIView>(CGRect((kWidth - 512) / 2, 80, 512, 512));
        c.pluginView->backgroundColor = kPlaceholder;
        c.pluginView->clipsToBounds = true;
        root->addSubview(c.pluginView);
        root->placeholder = c.pluginView;

        const auto up = static_cast<std::uint32_t>(UIControlEvents::touchUpInside);
        c.buttonUnit->addTarget([weak](UIControl& sender) {
            if (auto s = weak.lock()) s->onButtonUnit(std::any(&sender));
        }, up);
        c.playButton->addTarget([weak](UIControl& sender) {
            if (auto s = weak.lock()) s->onPlayButton(static_cast<UIButton&>(sender));
        }, up);
        c.stopButton->addTarget([weak](UIControl& sender) {
            if (auto s = weak.lock()) s->onStopButton(static_cast<UIButton&>(sender));
        }, up);
        c.buttonHelp->addTarget([weak](UIControl& sender) {
            if (auto s = weak.lock()) s->showHelp(std::any(&sender));
        }, up);
        // The info button leads straight to the help screen showing the maker's page.
        c.buttonInfo->addTarget([weak](UIControl& sender) {
            if (auto s = weak.lock()) s->showInfo(std::any(&sender));
        }, up);
        return root;
    });
    for (const char* identifier : {"ShowHelp", "showInfo", "showHelp"}) controller->registerSegue(identifier, makeHelpScreen);
    return controller;
}

UIMainStoryboard MainStoryboard::storyboard() {
    return UIMainStoryboard{[] { return std::static_pointer_cast<UIViewController>(instantiateInitialViewController()); }};
}
