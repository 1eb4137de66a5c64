// A view that writes its touch phases into a shared log ("<name> began" ...) and keeps the
// last touch's place in its own points.
#pragma once

#include <string>
#include <vector>

#include "platform/uikit/UITouch.h"
#include "platform/uikit/UIView.h"

namespace testing_support {

struct LoggingView final : UIView {
    LoggingView(std::string n, CGRect f, std::vector<std::string>& l) : UIView(f), name(std::move(n)), log(l) {}
    std::string name;
    std::vector<std::string>& log;
    CGPoint last{};
    void touchesBegan(const UITouchSet& t, UIEvent*) override { note("began", t); }
    void touchesMoved(const UITouchSet& t, UIEvent*) override { note("moved", t); }
    void touchesEnded(const UITouchSet& t, UIEvent*) override { note("ended", t); }
    void touchesCancelled(const UITouchSet& t, UIEvent*) override { note("cancelled", t); }
    void note(const char* what, const UITouchSet& t) {
        log.push_back(name + " " + what);
        last = t.front()->location(this);
    }
};

}  // namespace testing_support
