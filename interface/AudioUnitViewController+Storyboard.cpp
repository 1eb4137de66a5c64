// The plug-in's storyboard scene, as code: the host's area (root view) holding the square
// plug-in view (frame plate with the parameter panel filling it), the info overlay centred
// over it, the contrast and freeze buttons, the brightness slider and the preset button in a
// row along the bottom edge (all hidden at start; a long press shows the buttons), and the
// five gesture recognisers on the root view. Outlets are connected and actions bound before
// viewDidLoad() runs. The recognisers leave the panel's own touches alone
// (`cancelsTouchesInView` off): touchesLocked decides between a panel drag and a pan.
#include "interface/AudioUnitViewController.h"

#include <algorithm>

namespace {

// A view whose children all fill it.
class FillingView final : public UIView {
public:
    void layoutSubviews() override {
        for (const auto& child : subviews()) child->setFrame(bounds());
    }
};

// Height of the controls a long press shows.
constexpr CGFloat kControlHeight = AudioUnitViewController::kControlRowHeight;

// The host's area: keeps the overlay centred and the controls in a row along its bottom edge,
// below the panel's frame (the plug-in view is fitted to leave room for it; the panel's
// heading runs along the top, so the controls hide none of its lettering): Contrast and
// Freeze on the left, the brightness slider beside them, Presets on the right.
class PluginAreaView final : public UIView {
public:
    std::weak_ptr<UIView> overlay;
    std::weak_ptr<UIView> contrast, freeze, slider, presets;
    // Told when the area has a new size, as a view controller is when its view lays out: it
    // fits the plug-in view again (also where the host embeds the view in one of its own).
    std::weak_ptr<AudioUnitViewController> controller;
    void layoutSubviews() override {
        const CGRect b = bounds();
        if (auto c = controller.lock()) c->viewDidLayoutSubviews();
        if (auto o = overlay.lock()) o->setCenter({b.midX(), b.midY()});
        const CGFloat y = b.height() - kControlHeight - AudioUnitViewController::kControlRowInset;
        if (auto v = contrast.lock()) v->setFrame(CGRect(8, y, 68, kControlHeight));
        if (auto v = freeze.lock()) v->setFrame(CGRect(80, y, 56, kControlHeight));
        if (auto v = slider.lock()) v->setFrame(CGRect(148, y, std::max<CGFloat>(b.width() - 148 - 84, 40), kControlHeight));
        if (auto v = presets.lock()) v->setFrame(CGRect(b.width() - 72, y, 64, kControlHeight));
    }
};

std::shared_ptr<UIButton> makeButton(const std::string& title, CGRect frame) {
    auto b = std::make_shared<UIButton>(frame);
    b->setTitle(title);
    b->titleFont = UIFont::systemFont(13);
    // A dark backing keeps the title readable over the plate's own lettering.
    b->backgroundColor = UIColor(0.1, 0.1, 0.1, 0.85);
    b->isHidden = true;
    return b;
}

}  // namespace

std::shared_ptr<AudioUnitViewController> AudioUnitViewController::instantiate() {
    auto controller = makeBare();
    controller->setSceneBuilder([](UIViewController& owner) -> std::shared_ptr<UIView> {
        auto& c = static_cast<AudioUnitViewController&>(owner);
        std::weak_ptr<AudioUnitViewController> w =
            std::static_pointer_cast<AudioUnitViewController>(c.shared_from_this());

        auto root = std::make_shared<PluginAreaView>();
        root->setFrame(CGRect(0, 0, 512, 512));
        root->backgroundColor = UIColor::black();

        auto plugin = std::make_shared<FillingView>();
        plugin->setFrame(CGRect(0, 0, 512, 512));
        c.pluginView = plugin;
        c.pluginFrame = std::make_shared<PluginFrameEx>(CGRect(0, 0, 512, 512));
        c.mainView = std::make_shared<QOVParametricView>(CGRect(0, 0, 512, 512));
        plugin->addSubview(c.pluginFrame);
        plugin->addSubview(c.mainView);
        root->addSubview(plugin);

        c.infoView = std::make_shared<UIView>(CGRect(106, 224, 300, 64));
        c.infoView->backgroundColor = UIColor(0.1, 0.1, 0.1, 0.85);
        c.infoView->isHidden = true;
        c.infoView->isUserInteractionEnabled = false;
        c.infoMessage = std::make_shared<UILabel>(CGRect(8, 0, 284, 64));
        c.infoMessage->textColor = UIColor::white();
        c.infoMessage->textAlignment = NSTextAlignment::center;
        c.infoView->addSubview(c.infoMessage);
        root->addSubview(c.infoView);
        root->overlay = c.infoView;
        root->controller = w;

        c.contrastButton = makeButton("Contrast", CGRect(8, 489, 68, kControlHeight));
        c.freezeButton = makeButton("Freeze", CGRect(80, 489, 56, kControlHeight));
        c.freezeButton->alpha = 0.5;  // sizeable at start
        c.brightnessSlider = std::make_shared<UISlider>(CGRect(148, 489, 280, kControlHeight));
        c.brightnessSlider->isHidden = true;
        c.brightnessSlider->setValue(0.15f);
        c.presetsButton = makeButton("Presets", CGRect(440, 489, 64, kControlHeight));
        root->contrast = c.contrastButton;
        root->freeze = c.freezeButton;
        root->slider = c.brightnessSlider;
        root->presets = c.presetsButton;
        for (const auto& v : std::initializer_list<std::shared_ptr<UIView>>{c.contrastButton, c.freezeButton,
                                                                            c.brightnessSlider, c.presetsButton})
            root->addSubview(v);

        c.contrastButton->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onContrastButton(static_cast<UIButton&>(s));
        }, UIControlEvents::touchUpInside);
        c.freezeButton->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onFreezeButton(static_cast<UIButton&>(s));
        }, UIControlEvents::touchUpInside);
        c.brightnessSlider->addTarget([w](UIControl& s) {
            if (auto self = w.lock()) self->onBrightnessSlider(static_cast<UISlider&>(s));
        }, UIControlEvents::valueChanged);
        c.presetsButton->addTarget([w](UIControl&) {
            if (auto self = w.lock()) self->performSegue("showPresets", self);
        }, UIControlEvents::touchUpInside);

        c.panGesture = UIPanGestureRecognizer::make();
        c.pinchGesture = UIPinchGestureRecognizer::make();
        c.doubleTapGesture = UITapGestureRecognizer::make(2);
        c.tapGesture = UITapGestureRecognizer::make(1);
        c.longPressGesture = UILongPressGestureRecognizer::make();
        c.tapGesture->require(c.doubleTapGesture);
        c.panGesture->addTarget([w](UIGestureRecognizer& s) {
            if (auto self = w.lock()) self->onPanGesture(static_cast<UIPanGestureRecognizer&>(s));
        });
        c.pinchGesture->addTarget([w](UIGestureRecognizer& s) {
            if (auto self = w.lock()) self->onPinchGesture(static_cast<UIPinchGestureRecognizer&>(s));
        });
        c.doubleTapGesture->addTarget([w](UIGestureRecognizer& s) {
            if (auto self = w.lock()) self->onDoubleTapGesture(static_cast<UITapGestureRecognizer&>(s));
        });
        c.tapGesture->addTarget([w](UIGestureRecognizer& s) {
            if (auto self = w.lock()) self->onTapGesture(static_cast<UITapGestureRecognizer&>(s));
        });
        c.longPressGesture->addTarget([w](UIGestureRecognizer& s) {
            if (auto self = w.lock()) self->onlongPressGesture(static_cast<UILongPressGestureRecognizer&>(s));
        });
        for (const auto& g : std::initializer_list<std::shared_ptr<UIGestureRecognizer>>{
                 c.panGesture, c.pinchGesture, c.doubleTapGesture, c.tapGesture, c.longPressGesture}) {
            g->cancelsTouchesInView = false;
            root->addGestureRecognizer(g);
        }

        c.registerSegue("showPresets", [] { return FileViewControllerPresets::instantiate(); });
        return root;
    });
    return controller;
}
