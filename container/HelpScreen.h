// The help screen the main screen's segues lead to, until the program carries the full help
// screen: it records which content it was told to show (`identifier`, default "showHelp").
// [main-thread]
#pragma once

#include <string>

#include "platform/uikit/UIViewController.h"

class HelpScreenPlaceholder : public UIViewController {
public:
    std::string identifier = "showHelp";
    void prepareInfo(const std::string& which) { identifier = which; }
};
