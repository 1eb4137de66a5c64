// A host for the plug-in's interface, standing in for the extension loader and a host
// program: builds the view controller from its storyboard, asks its factory for the audio
// unit, takes the view controller as the unit's view, puts the view into a window and runs
// the main run loop. Used by the qov-plugin-window program and by the tests.
// [main-thread] throughout.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "interface/AudioUnitViewController.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"

class PluginWindowHost {
public:
    // Which arrives first: the unit (then the view loads) or the view (then the unit comes).
    enum class Order { unitFirst, viewFirst };

    // Opens the interface in a window of `size` points. The main queue is drained after each
    // step, so the returned host is connected. Fails with the factory's error.
    static std::expected<std::unique_ptr<PluginWindowHost>, Error> open(CGSize size = {512, 512},
                                                                        Order order = Order::unitFirst);

    AudioUnitViewController& controller() { return *controller_; }
    const std::shared_ptr<AudioUnitViewController>& controllerPointer() const { return controller_; }
    UIWindow& window() { return *window_; }
    const std::shared_ptr<QOV_Dudurod_Extension_AudioUnit>& audioUnit() const { return unit_; }

    // Runs the main queue's ready work and due timers, then a layout pass.
    void runUntilIdle();
    // Renders the window at `scale` pixels per point (layout first); none, with the reason in
    // `error`, when the picture cannot be made (ViewRenderer::render).
    std::unique_ptr<RenderedImage> render(CGFloat scale = 1.0, std::string* error = nullptr);

    // One finger from `from` to `to` (window points) in `steps` equal moves, then lifted; the
    // main queue is drained after every phase, as a running loop would.
    void drag(CGPoint from, CGPoint to, int steps = 8);

    // A window point at `designPoint` of the panel's 512 x 512 design space (as last drawn).
    CGPoint panelPoint(CGPoint designPoint);

private:
    PluginWindowHost() = default;
    std::shared_ptr<AudioUnitViewController> controller_;
    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<QOV_Dudurod_Extension_AudioUnit> unit_;
};
