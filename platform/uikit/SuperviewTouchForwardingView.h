// A view that keeps no touches for itself: every touch that reaches it goes on to its
// superview, as the platform's responder chain passes touches up. For the views a control puts
// inside itself so that the control still tracks the finger over them (a table cell's content
// view, a table's delete button). [main-thread]
#pragma once

#include "platform/uikit/UIView.h"

class SuperviewTouchForwardingView : public UIView {
public:
    using UIView::UIView;

    void touchesBegan(const UITouchSet& touches, UIEvent* event) override {
        if (auto s = superview()) s->touchesBegan(touches, event);
    }
    void touchesMoved(const UITouchSet& touches, UIEvent* event) override {
        if (auto s = superview()) s->touchesMoved(touches, event);
    }
    void touchesEnded(const UITouchSet& touches, UIEvent* event) override {
        if (auto s = superview()) s->touchesEnded(touches, event);
    }
    void touchesCancelled(const UITouchSet& touches, UIEvent* event) override {
        if (auto s = superview()) s->touchesCancelled(touches, event);
    }
};
