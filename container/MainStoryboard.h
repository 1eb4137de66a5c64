// The program's main storyboard, as a C++ builder: its initial controller is the main screen
// (ViewController) whose scene has a title bar with the unit, Play/Stop, info and help
// buttons above the placeholder that receives the effect's interface. The scene connects the
// six outlets, binds "onButtonUnit:", "onPlayButton:", "onStopButton:" and "showHelp:" and
// registers the segues "ShowHelp", "showInfo" and "showHelp" to the help screen. [main-thread]
#pragma once

#include <memory>

#include "container/ViewController.h"
#include "platform/uikit/UIApplication.h"

struct MainStoryboard {
    // Size of the scene, in points.
    static constexpr CGFloat kWidth = 560;
    static constexpr CGFloat kHeight = 620;

    // The initial controller: a ViewController whose view, when it loads, is the scene above.
    static std::shared_ptr<ViewController> instantiateInitialViewController();
    // The storyboard for ApplicationMain.
    static UIMainStoryboard storyboard();
};
