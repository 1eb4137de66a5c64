/*
 * Loads a controller's view lazily, presents and dismisses controllers modally, runs segues and
 * manages child controllers, wrapping each call into a subclass or a stored callback in a
 * module_calls scope named after that object's owner. A presented controller is held strongly in
 * presented_ and points back weakly through presenting_, and children_ and parent_ are linked the
 * same way, so neither link forms an ownership cycle. present() puts the presented view into the
 * presenter's window and lays it out, then sends viewWillAppear and viewDidAppear before the
 * completion; dismiss() breaks the links and removes the view.
 */
#include "platform/uikit/UIViewController.h"

#include "platform/dispatch/ModuleCalls.h"
#include "platform/foundation/LineSink.h"
#include "platform/uikit/UIWindow.h"

namespace {

// Lets go of `object`: when this is the last hold on it, its destructor runs, in the module's
// code for an object of a module's class.
template <class T>
void letGo(std::shared_ptr<T>& object) {
    // An empty pointer returns before any module call is opened.
    if (!object) return;
    // The call scope opens before reset(), so if this was the last owner the destructor runs
    // inside it.
    module_calls::ModuleCall call(module_calls::ownerOfObject(object.get()), module_calls::CallKind::release);
    object.reset();
}

}  // namespace

UIViewController::~UIViewController() {
    // Children go first, then the presented controller, then the view, each inside its own owner's
    // call scope.
    for (auto& child : children_) letGo(child);
    letGo(presented_);
    letGo(view_);
}

std::shared_ptr<UIView> UIViewController::view() {
    if (!view_) {
        // Outlets are connected by the builder before viewDidLoad() runs.
        auto v = sceneBuilder_ ? sceneBuilder_(*this) : nullptr;
        // With no builder, or when the builder returns null, a plain 320 x 480 view is used. view_
        // is set before viewDidLoad(), so a view() call made from inside viewDidLoad() returns
        // this view instead of loading again.
        view_ = v ? v : std::make_shared<UIView>(CGRect(0, 0, 320, 480));
        // A module's controller runs its own code in each of its lifecycle calls.
        module_calls::ModuleCall call(module_calls::ownerOfObject(this), module_calls::CallKind::viewController);
        viewDidLoad();
    }
    return view_;
}

void UIViewController::prepare(UIStoryboardSegue&, const std::any&) {}

void UIViewController::present(const std::shared_ptr<UIViewController>& controller, bool animated,
                               Completion completion) {
    module_calls::HostCall host;  // host code a module calls
    // The completion is wrapped before any check, so whenever it does run, it runs as a module
    // call.
    completion = module_calls::asModuleCall(std::move(completion));
    if (!controller) return;
    if (presented_) {
        writeLine("Warning: Attempt to present a view controller while another is already presented.",
                  OutputStream::standardError);
        return;
    }
    // The links are set before the view loads, so the presented controller's viewDidLoad() can
    // already see its presenting controller.
    presented_ = controller;
    controller->presenting_ = weak_from_this();
    auto shown = controller->view();
    // Over the presenter's window, filling it, in front of everything there.
    if (view_) {
        if (auto window = UIWindow::windowOf(*view_)) {
            shown->setFrame(window->bounds());
            window->addSubview(shown);
            // No pass is requested here, so the root controller's viewDidLayoutSubviews() runs
            // only if its own view changed size.
            window->layoutPass();
        }
    }
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(controller.get()), module_calls::CallKind::viewController);
        controller->viewWillAppear(animated);
    }
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(controller.get()), module_calls::CallKind::viewController);
        controller->viewDidAppear(animated);
    }
    if (completion) completion();
}

void UIViewController::dismiss(bool animated, Completion completion) {
    module_calls::HostCall host;  // host code a module calls
    completion = module_calls::asModuleCall(std::move(completion));
    // On a presented controller, which presents nothing itself, the request goes to its presenter,
    // which then dismisses it. With neither link set, only the completion runs.
    if (!presented_) {
        if (auto parent = presenting_.lock()) {
            parent->dismiss(animated, std::move(completion));
            return;
        }
        if (completion) completion();
        return;
    }
    auto gone = std::move(presented_);
    presented_.reset();
    gone->presenting_.reset();
    // This check comes first so that dismissing never loads a view that was never shown.
    if (gone->isViewLoaded()) {
        auto shown = gone->view();
        // The view is removed only when it sits in a window, so a presented view placed anywhere
        // else stays where it is.
        if (UIWindow::windowOf(*shown)) shown->removeFromSuperview();
    }
    if (completion) completion();
}

void UIViewController::registerSegue(const std::string& identifier, DestinationFactory factory) {
    // A later registration under the same identifier replaces the earlier factory.
    segues_[identifier] = module_calls::asModuleCall(std::move(factory));
}

void UIViewController::performSegue(const std::string& identifier, const std::any& sender) {
    module_calls::HostCall host;  // host code a module calls
    auto it = segues_.find(identifier);
    if (it == segues_.end() || !it->second) {
        writeLine("Warning: No segue with identifier '" + identifier + "'.", OutputStream::standardError);
        return;
    }
    UIStoryboardSegue segue;
    segue.identifier = identifier;
    segue.source = shared_from_this();
    // A new destination is built on each call; if the factory returns null, the segue ends before
    // prepare().
    segue.destination = it->second();
    if (!segue.destination) return;
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(this), module_calls::CallKind::viewController);
        prepare(segue, sender);
    }
    // Segues always present with animation and without a completion.
    present(segue.destination, true);
}

void UIViewController::addChild(const std::shared_ptr<UIViewController>& child) {
    // Adding null, adding a controller to itself or adding an existing child returns before
    // willMove, so no callback fires.
    if (!child || child.get() == this || child->parent().get() == this) return;
    // Any previous parent is left first, so this path never leaves a child listed under two
    // parents.
    child->removeFromParent();
    {
        module_calls::ModuleCall call(module_calls::ownerOfObject(child.get()), module_calls::CallKind::viewController);
        child->willMove(shared_from_this());
    }
    children_.push_back(child);
    child->parent_ = weak_from_this();
}

void UIViewController::removeFromParent() {
    auto parent = parent_.lock();
    // The link is cleared before the search, so it is gone even when the parent no longer lists
    // this controller.
    parent_.reset();
    if (!parent) return;
    // Only the first matching entry is erased.
    auto& list = parent->children_;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == this) {
            list.erase(it);
            break;
        }
    }
}
