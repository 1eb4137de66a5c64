// View controllers: an object that owns one view tree, loaded lazily on the first request for
// `view()`, with the lifecycle calls a subclass overrides (viewDidLoad, viewWillAppear,
// viewDidLayoutSubviews), modal presentation with completions, and storyboard segues.
//
// Storyboards are C++ builders: a `UIStoryboard` scene builder creates the controller's views,
// connects its outlets and binds its actions when the view loads, before `viewDidLoad()`;
// segues are registered by identifier with a factory for their destination, and
// `performSegue` creates the destination, passes the segue through `prepare(for:sender:)` and
// presents it. `AUViewController` is the base of an audio unit's view controller.
// [main-thread] throughout.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/ModuleCalls.h"
#include "platform/uikit/UIView.h"

class UIViewController;

class UIStoryboardSegue {
public:
    std::optional<std::string> identifier;
    std::shared_ptr<UIViewController> source;
    std::shared_ptr<UIViewController> destination;
};

class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
    // Builds the views of a controller's scene and connects them to the controller.
    using SceneBuilder = std::function<std::shared_ptr<UIView>(UIViewController&)>;
    using DestinationFactory = std::function<std::shared_ptr<UIViewController>()>;
    using Completion = std::function<void()>;

    UIViewController() = default;
    // Lets go of its children, what it presents and its view, each as a call into the module
    // whose class it is (its destructor may run then).
    virtual ~UIViewController();
    UIViewController(const UIViewController&) = delete;
    UIViewController& operator=(const UIViewController&) = delete;

    // The root view, loaded on first use: the scene builder's view (a plain view without one),
    // then viewDidLoad().
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void loadViewIfNeeded() { (void)view(); }

    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewDidLayoutSubviews() {}
    virtual void prepare(UIStoryboardSegue& segue, const std::any& sender);

    // Presents `controller` modally over this one; the completion runs once it is on screen.
    // When this controller's view is in a window, the presented view is put in front of
    // everything in that window, filling it. Presenting while something is presented writes a
    // warning and does nothing.
    void present(const std::shared_ptr<UIViewController>& controller, bool animated, Completion completion = {});
    // Dismisses the controller presented by this one (or, called on a presented controller,
    // that controller itself): its view leaves the window; the completion runs after the
    // removal.
    void dismiss(bool animated, Completion completion = {});
    std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
    std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

    // What the Escape key (the platform's escape gesture) asks of a presented screen: close
    // itself as its own close or cancel control does. True when it did; the default does
    // nothing and returns false. The window asks only its frontmost presented screen.
    virtual bool accessibilityPerformEscape() { return false; }

    // Child controllers: a container adds a child, puts the child's view into its own views
    // and then tells the child with didMove(toParent:). addChild calls the child's
    // willMove(toParent:) and takes it out of a previous parent first; adding a child twice
    // or adding a controller to itself changes nothing.
    void addChild(const std::shared_ptr<UIViewController>& child);
    // Takes this controller out of its parent (its view stays where it is, as on the platform).
    void removeFromParent();
    const std::vector<std::shared_ptr<UIViewController>>& children() const { return children_; }
    std::shared_ptr<UIViewController> parent() const { return parent_.lock(); }
    virtual void willMove(const std::shared_ptr<UIViewController>& /*toParent*/) {}
    virtual void didMove(const std::shared_ptr<UIViewController>& /*toParent*/) {}

    // Storyboard wiring.
    void setSceneBuilder(SceneBuilder builder) { sceneBuilder_ = module_calls::asModuleCall(std::move(builder)); }
    void registerSegue(const std::string& identifier, DestinationFactory factory);
    // Creates the destination, calls prepare(for:sender:) and presents it. An unknown
    // identifier writes a warning and does nothing.
    void performSegue(const std::string& identifier, const std::any& sender = {});

private:
    std::shared_ptr<UIView> view_;
    SceneBuilder sceneBuilder_;
    std::map<std::string, DestinationFactory> segues_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    std::weak_ptr<UIViewController> parent_;
};

// The base of an audio unit's custom view controller.
class AUViewController : public UIViewController {};
