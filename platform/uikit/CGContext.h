// The graphics context of a drawing pass, on a cairo context: a stack of graphics states
// (transform, clip, fill and stroke colours), translate, scale and clip. The renderer pushes
// one around every view's `draw(_:)`; `UIGraphicsGetCurrentContext()` returns it there and
// nullptr outside a drawing pass. Fill and stroke colours live here (not in cairo), so paths
// can fill and stroke with different colours, as the platform does.
// [main-thread]: contexts belong to the thread that draws.
#pragma once

#include <vector>

#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIColor.h"

typedef struct _cairo cairo_t;

class CGContext {
public:
    // Draws into `cr`, holding its own reference to it.
    explicit CGContext(cairo_t* cr);
    ~CGContext();
    CGContext(const CGContext&) = delete;
    CGContext& operator=(const CGContext&) = delete;

    cairo_t* cairo() const { return cr_; }

    // Pushes / pops the whole graphics state. A restore without a matching save does nothing
    // and is counted in `unbalancedRestores()`.
    void saveGState();
    void restoreGState();
    // Number of saves not yet restored.
    int gStateDepth() const { return static_cast<int>(stack_.size()); }
    int unbalancedRestores() const { return unbalancedRestores_; }

    // Change the current transformation (user space moves, then scales). A scale by zero or by
    // a number that is not finite is ignored: it would leave the context unable to draw.
    void translateBy(CGFloat tx, CGFloat ty);
    void scaleBy(CGFloat sx, CGFloat sy);
    void concatenate(const CGAffineTransform& transform);
    CGAffineTransform currentTransform() const;
    // Pixels per point of the picture (the transformation the context was made with), and how
    // many of those points one unit of the current user space spans: the size at which text
    // drawn now appears, per point of its font size.
    CGFloat pixelsPerPoint() const { return pixelsPerPoint_; }
    CGFloat pointsPerUnit() const;
    // Intersects the clip with the rectangle (in the current user space).
    void clip(CGRect rect);

    void setFillColor(const UIColor& color) { fill_ = color; }
    void setStrokeColor(const UIColor& color) { stroke_ = color; }
    const UIColor& fillColor() const { return fill_; }
    const UIColor& strokeColor() const { return stroke_; }

    // Paints the rectangle with the fill colour.
    void fill(CGRect rect);

    // Group opacity: everything drawn between the two calls is composited at `alpha`.
    void beginTransparencyLayer();
    void endTransparencyLayer(CGFloat alpha);

private:
    struct State {
        UIColor fill;
        UIColor stroke;
    };
    cairo_t* cr_;
    CGFloat pixelsPerPoint_ = 1.0;
    UIColor fill_ = UIColor::black();
    UIColor stroke_ = UIColor::black();
    std::vector<State> stack_;
    int unbalancedRestores_ = 0;
};

// [main-thread] The context of the drawing pass in progress, or nullptr.
CGContext* UIGraphicsGetCurrentContext();
// [main-thread] Makes `context` current until the matching pop (nestable).
void UIGraphicsPushContext(CGContext* context);
void UIGraphicsPopContext();
