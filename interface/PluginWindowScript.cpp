/*
 * Runs a text script of touch, gesture, wait, resize, info and picture commands against a
 * PluginWindowHost. Each line is stripped of its comment, split into a command and numbers,
 * checked, and turned into host or window calls, draining the main queue after them. The first bad
 * line stops the run with a "line N:" error; the picture count and failure flag record what png
 * lines did. After every good command a frame is drawn at scale 1, so the next touch hits the
 * current layout.
 */
#include "interface/PluginWindowScript.h"

#include <cmath>
#include <sstream>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace {

// Reads every number to the end of the line and rejects infinities and NaN. The count must lie in
// required..required+optional, and eof must be set, so trailing text fails: "10 20" passes for two
// numbers, while "10 20 x" stops at x without reaching the end and fails.
bool numbers(std::istringstream& in, std::vector<double>& out, std::size_t required, std::size_t optional = 0) {
    out.clear();
    double v;
    while (in >> v) {
        if (!std::isfinite(v)) return false;
        out.push_back(v);
    }
    return out.size() >= required && out.size() <= required + optional && in.eof();
}

}  // namespace

PluginWindowScriptResult runPluginWindowScript(PluginWindowHost& host, const std::string& script, double scale) {
    PluginWindowScriptResult result;
    std::istringstream lines(script);
    std::string line;
    // Counts every line, including blank and comment-only ones, so the line in an error matches
    // the script.
    int number = 0;
    auto& window = host.window();
    // Returns a copy of the result, keeping the number of pictures already written.
    auto fail = [&](const std::string& why) {
        result.ok = false;
        result.error = "line " + std::to_string(number) + ": " + why;
        return result;
    };
    auto wait = [&](double seconds) {
        RunLoop::main().runFor(seconds);
        host.runUntilIdle();
    };
    while (std::getline(lines, line)) {
        ++number;
        // Everything after # is dropped, including in png paths and info text.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string command;
        if (!(in >> command)) continue;
        std::vector<double> n;
        if (command == "down" || command == "move" || command == "up") {
            if (!numbers(in, n, 2)) return fail("expected X Y");
            const auto phase = command == "down" ? UITouchPhase::began
                               : command == "move" ? UITouchPhase::moved
                                                   : UITouchPhase::ended;
            window.sendTouch(phase, {n[0], n[1]});
            host.runUntilIdle();
        } else if (command == "cancel") {
            // Without an active touch it only drains the queue.
            if (window.isTouching()) window.sendTouch(UITouchPhase::cancelled, {0, 0});
            host.runUntilIdle();
        } else if (command == "drag") {
            if (!numbers(in, n, 4, 1)) return fail("expected X1 Y1 X2 Y2 [STEPS]");
            // The step count is range-checked as a double, then truncated, so 2.7 gives 2 steps.
            const double steps = n.size() > 4 ? n[4] : 8;
            if (steps < 1 || steps > 10000) return fail("steps must be 1 to 10000");
            host.drag({n[0], n[1]}, {n[2], n[3]}, static_cast<int>(steps));
        } else if (command == "tap" || command == "doubletap") {
            if (!numbers(in, n, 2)) return fail("expected X Y");
            const int taps = command == "tap" ? 1 : 2;
            // Each tap's down and up are sent back to back. The wait afterwards outlasts the tap
            // recognizer's failure wait by 0.05 s, so a single tap is recognised before the next
            // command.
            for (int k = 0; k < taps; ++k) {
                window.sendTouch(UITouchPhase::began, {n[0], n[1]});
                window.sendTouch(UITouchPhase::ended, {n[0], n[1]});
                host.runUntilIdle();
            }
            wait(UITapGestureRecognizer::kWaitForFailure + 0.05);
        } else if (command == "longpress") {
            if (!numbers(in, n, 2)) return fail("expected X Y");
            window.sendTouch(UITouchPhase::began, {n[0], n[1]});
            wait(0.6);
            window.sendTouch(UITouchPhase::ended, {n[0], n[1]});
            host.runUntilIdle();
        } else if (command == "pinch") {
            // The scale must be positive; 0 and negatives fail.
            if (!numbers(in, n, 1) || n[0] <= 0) return fail("expected a positive SCALE");
            auto pinch = host.controller().pinchGesture;
            if (!pinch) return fail("no pinch gesture");
            // The pinch starts at scale 1.0, then jumps straight to the requested scale and ends
            // there.
            pinch->simulate(UIGestureRecognizerState::began, 1.0);
            pinch->simulate(UIGestureRecognizerState::changed, n[0]);
            pinch->simulate(UIGestureRecognizerState::ended, n[0]);
            host.runUntilIdle();
        } else if (command == "wait") {
            if (!numbers(in, n, 1) || n[0] < 0 || n[0] > 3600) return fail("expected SECONDS (0 to 3600)");
            wait(n[0]);
        } else if (command == "resize") {
            if (!numbers(in, n, 2) || n[0] < 1 || n[1] < 1 || n[0] > 8192 || n[1] > 8192)
                return fail("expected W H (1 to 8192)");
            window.resize({n[0], n[1]});
            host.runUntilIdle();
        } else if (command == "info") {
            std::string text;
            // The rest of the line after leading whitespace; it may be empty.
            std::getline(in >> std::ws, text);
            host.controller().showInfo(text);
            host.runUntilIdle();
        } else if (command == "png") {
            std::string path;
            std::getline(in >> std::ws, path);
            while (!path.empty() && (path.back() == ' ' || path.back() == '\t' || path.back() == '\r')) path.pop_back();
            if (path.empty()) return fail("expected PATH");
            std::string why;
            // Pictures use the script's scale, unlike the layout frame drawn after each command.
            auto image = host.render(scale, &why);
            if (!image || !image->writePNG(path, &why)) {
                result.pictureFailed = true;
                return fail("cannot write " + path + ": " + why);
            }
            ++result.picturesWritten;
        } else {
            return fail("unknown command '" + command + "'");
        }
        // A window draws a frame between the events it handles, and the panel lays out its hot
        // areas as it draws: without it, a touch after a pinch or a resize would be placed
        // with the layout from before.
        (void)host.render(1.0);
    }
    // ok is still true here, since every failure returned early.
    return result;
}
