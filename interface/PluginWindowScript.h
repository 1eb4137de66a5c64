// Scripted input for the plug-in window: one command per line, coordinates in window points,
// `#` starts a comment. Commands:
//   down X Y | move X Y | up X Y | cancel       one finger
//   drag X1 Y1 X2 Y2 [STEPS]                     down, STEPS moves (default 8), up
//   tap X Y | doubletap X Y                      quick taps (the single tap's wait is run out)
//   longpress X Y                                down, held 0.6 s, up
//   pinch SCALE                                  a whole pinch: began, changed to SCALE, ended
//   wait SECONDS                                 runs the main run loop on
//   resize W H                                   new window size
//   info TEXT                                    shows TEXT in the info overlay
//   png PATH                                     writes the window's picture
// After each command a frame is drawn, as a window does between events, so the next touch
// lands on the layout the last command left.
// Used by `qov-plugin-window --headless --script` and its tests. [main-thread]
#pragma once

#include <functional>
#include <string>

#include "interface/PluginWindowHost.h"

struct PluginWindowScriptResult {
    bool ok = true;
    std::string error;     // "line N: ..." for the first bad line
    bool pictureFailed = false;  // that line was a good `png` whose picture could not be made or written
    int picturesWritten = 0;
};

// Runs `script` on `host`; `scale` is the pixels per point of written pictures. `wait`
// advances the main run loop by the given seconds (real or manual clock alike).
PluginWindowScriptResult runPluginWindowScript(PluginWindowHost& host, const std::string& script, double scale = 1.0);
