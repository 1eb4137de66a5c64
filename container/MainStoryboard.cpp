#include "container/MainStoryboard.h"

#include "container/HelpScreen.h"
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

std::shared_ptr<UIViewController> makeHelpScreen() { return std::make_shared<HelpScreenPlaceholder>(); }

}  // namespace

std::shared_ptr<ViewController> MainStoryboard::instantiateInitialViewController() {
    auto controller = ViewController::make();
    controller->setSceneBuilder([](UIViewController& owner) -> std::shared_ptr<UIView> {
        auto& c = static_cast<ViewController&>(owner);
        std::weak_ptr<ViewController> weak = std::static_pointer_cast<ViewController>(c.shared_from_this());

        auto root = std::make_shared<UIView>(CGRect(0, 0, kWidth, kHeight));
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

        // The effect's interface is designed on a 512-point square.
        c.pluginView = std::make_shared<UIView>(CGRect((kWidth - 512) / 2, 80, 512, 512));
        c.pluginView->backgroundColor = kPlaceholder;
        c.pluginView->clipsToBounds = true;
        root->addSubview(c.pluginView);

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
            if (auto s = weak.lock()) s->performSegue("showInfo", std::any(&sender));
        }, up);
        return root;
    });
    for (const char* identifier : {"ShowHelp", "showInfo", "showHelp"}) controller->registerSegue(identifier, makeHelpScreen);
    return controller;
}

UIMainStoryboard MainStoryboard::storyboard() {
    return UIMainStoryboard{[] { return std::static_pointer_cast<UIViewController>(instantiateInitialViewController()); }};
}
