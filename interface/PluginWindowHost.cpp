/*
 * Hosts the real view controller and audio unit in a window for tests and tools. open makes the
 * controller and window, then attaches the view before or after the unit is created, depending on
 * Order, draining the main run loop after each step. After that, drag sends finger input, render
 * draws the window, and panelPoint maps panel design coordinates to window points.
 */
#include "interface/PluginWindowHost.h"

#include "platform/foundation/RunLoop.h"

std::expected<std::unique_ptr<PluginWindowHost>, Error> PluginWindowHost::open(CGSize size, Order order) {
    // Uses new because the constructor is private.
    std::unique_ptr<PluginWindowHost> host(new PluginWindowHost());
    host->controller_ = AudioUnitViewController::instantiate();
    host->window_ = UIWindow::make(CGRect(0, 0, size.width, size.height));
    // Shared by both orders: installs the controller as root and drains the queue, so view loading
    // finishes.
    auto attach = [&] {
        host->window_->setRootViewController(host->controller_);
        host->runUntilIdle();
    };
    if (order == Order::viewFirst) attach();
    auto unit = host->controller_->createAudioUnit(QOV_Dudurod_Extension_AudioUnit::kComponentDescription);
    // On failure, the half-built host, with its window and controller, is destroyed here.
    if (!unit) return std::unexpected(unit.error());
    host->unit_ = *unit;
    // Lets the work started by creating the unit finish before the view is attached (unitFirst),
    // or after it (viewFirst).
    host->runUntilIdle();
    if (order == Order::unitFirst) attach();
    // The first draw lays out the panel's hot areas.
    (void)host->render(1.0);
    return host;
}

// The queued work runs first, so any changes it makes are laid out in the same call.
void PluginWindowHost::runUntilIdle() {
    RunLoop::main().runUntilIdle();
    window_->layoutPass();
}

std::unique_ptr<RenderedImage> PluginWindowHost::render(CGFloat scale, std::string* error) {
    window_->layoutPass();
    RenderOptions options;
    options.scale = scale;
    return ViewRenderer::render(*window_, options, error);
}

// Fewer than one step becomes one. Example: 4 steps from (0,0) to (100,0) move to x = 25, 50, 75
// and 100, so the last move already reaches to before the lift.
void PluginWindowHost::drag(CGPoint from, CGPoint to, int steps) {
    if (steps < 1) steps = 1;
    window_->sendTouch(UITouchPhase::began, from);
    runUntilIdle();
    for (int k = 1; k <= steps; ++k) {
        const double t = static_cast<double>(k) / steps;
        window_->sendTouch(UITouchPhase::moved, {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        runUntilIdle();
    }
    window_->sendTouch(UITouchPhase::ended, to);
    runUntilIdle();
}

// Inverts the panel's touch mapping. For example, design point (256,256) with scaling 0.5 and
// origin (0,64) becomes (128,192) in the panel, then is converted with a null target into window
// points.
CGPoint PluginWindowHost::panelPoint(CGPoint designPoint) {
    auto& panel = *controller_->mainView;
    const auto& model = panel.baseClass();
    const CGPoint local{model.scalingOrigin.x + designPoint.x * model.scaling.width,
                        model.scalingOrigin.y + designPoint.y * model.scaling.height};
    return panel.convert(local, nullptr);
}
