// Test helper for layouts at every window size: the sizes and scales the interface must serve,
// a view's rectangle in window points, and checks that controls lie inside their window, do
// not overlap, are reached by a tap at their centre, and that every drawn text appears at a
// legible size. With QOV_LAYOUT_PICTURES set to a folder, `keepPicture` writes each checked
// screen there as PNG, to be looked at.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/NSStringDrawingTesting.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "platform/uikit/ViewRenderer.h"

namespace testing_support {

struct WindowSize {
    CGFloat width, height;
};

// From the smallest size the windows allow up to a large desktop.
inline const std::vector<WindowSize>& windowSizes() {
    static const std::vector<WindowSize> sizes = {{320, 240}, {400, 450}, {480, 320}, {512, 512},
                                                  {560, 620}, {900, 700}, {1920, 1080}};
    return sizes;
}

inline std::string sizeName(const WindowSize& s) {
    return std::to_string(int(s.width)) + "x" + std::to_string(int(s.height));
}

// The view's bounds in its window's points.
inline CGRect windowRect(const UIView& view) {
    const CGRect b = view.bounds();
    const CGPoint a = view.convert(b.origin, nullptr);
    const CGPoint c = view.convert(CGPoint{b.maxX(), b.maxY()}, nullptr);
    return CGRect(std::min(a.x, c.x), std::min(a.y, c.y), std::abs(c.x - a.x), std::abs(c.y - a.y));
}

inline bool contains(CGRect outer, CGRect inner, CGFloat slack = 0.01) {
    return inner.minX() >= outer.minX() - slack && inner.minY() >= outer.minY() - slack &&
           inner.maxX() <= outer.maxX() + slack && inner.maxY() <= outer.maxY() + slack;
}

inline bool overlaps(CGRect a, CGRect b, CGFloat slack = 0.01) {
    return a.minX() < b.maxX() - slack && b.minX() < a.maxX() - slack && a.minY() < b.maxY() - slack &&
           b.minY() < a.maxY() - slack;
}

// Each control lies inside `area` (window points), no two overlap, and a tap at each one's
// centre reaches that control.
inline void expectControlsReachable(UIWindow& window, CGRect area,
                                    const std::vector<std::pair<std::string, std::shared_ptr<UIView>>>& controls) {
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& [name, view] = controls[i];
        ASSERT_TRUE(view) << name;
        const CGRect r = windowRect(*view);
        EXPECT_TRUE(contains(area, r)) << name << " lies outside (" << r.minX() << ", " << r.minY() << ", "
                                       << r.width() << ", " << r.height() << ")";
        EXPECT_GT(r.width(), 20) << name;
        EXPECT_GT(r.height(), 15) << name;
        for (std::size_t j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(overlaps(r, windowRect(*controls[j].second))) << name << " overlaps " << controls[j].first;
        const CGPoint centre{r.midX(), r.midY()};
        auto hit = window.hitTestView(centre);
        bool reached = false;
        for (auto v = hit; v; v = v->superview()) reached = reached || v == view;
        EXPECT_TRUE(reached) << "a tap on " << name << " reaches another view";
    }
}

// Collects every text drawn while it lives.
class DrawnTexts {
public:
    struct Text {
        std::string text;
        CGFloat pointSize;
        CGRect ink;
    };
    DrawnTexts() {
        previous_ = setTextDrawObserver([this](const DrawnText& t) {
            texts.push_back({std::string(t.text), t.pointSize, t.ink});
        });
    }
    ~DrawnTexts() { setTextDrawObserver(std::move(previous_)); }
    DrawnTexts(const DrawnTexts&) = delete;
    DrawnTexts& operator=(const DrawnTexts&) = delete;
    std::vector<Text> texts;

private:
    std::function<void(const DrawnText&)> previous_;
};

// Writes the picture to $QOV_LAYOUT_PICTURES/<name>.png when that variable names a folder.
inline void keepPicture(const RenderedImage* picture, const std::string& name) {
    const char* folder = std::getenv("QOV_LAYOUT_PICTURES");
    if (!folder || !*folder || !picture) return;
    picture->writePNG(std::string(folder) + "/" + name + ".png");
}

}  // namespace testing_support
