// AppDelegate: the program's application delegate. It holds the window that ApplicationMain
// assigns when it loads the main storyboard; every callback leaves things as they are.
// [main-thread]
#pragma once

#include "platform/uikit/UIApplication.h"

class AppDelegate : public UIApplicationDelegate {
public:
    bool application(UIApplication& application, const LaunchOptions& didFinishLaunchingWithOptions) override;
    void applicationWillResignActive(UIApplication& application) override;
    void applicationDidEnterBackground(UIApplication& application) override;
    void applicationWillEnterForeground(UIApplication& application) override;
    void applicationDidBecomeActive(UIApplication& application) override;
    void applicationWillTerminate(UIApplication& application) override;
};
