// Colours as the interface code uses them: sRGB components as doubles from 0 to 1, plus the
// image-processing colour record `CIColor` that reads the components back out. Values, no
// shared state: [any-thread], except `setFill`/`setStroke`, which change the current graphics
// context of the drawing pass [main-thread].
#pragma once

class UIColor {
public:
    UIColor(double red, double green, double blue, double alpha) : r_(red), g_(green), b_(blue), a_(alpha) {}
    // A grey: red, green and blue all equal `white`.
    UIColor(double white, double alpha) : r_(white), g_(white), b_(white), a_(alpha) {}

    static UIColor white() { return UIColor(1.0, 1.0); }
    static UIColor black() { return UIColor(0.0, 1.0); }
    static UIColor clear() { return UIColor(0.0, 0.0); }
    static UIColor lightGray() { return UIColor(2.0 / 3.0, 1.0); }

    // Fills the four components; always succeeds for these colours.
    bool getRed(double* red, double* green, double* blue, double* alpha) const {
        if (red) *red = r_;
        if (green) *green = g_;
        if (blue) *blue = b_;
        if (alpha) *alpha = a_;
        return true;
    }
    UIColor withAlphaComponent(double alpha) const { return UIColor(r_, g_, b_, alpha); }

    // [main-thread] Makes this the fill (or stroke) colour of the current graphics context;
    // does nothing outside a drawing pass.
    void setFill() const;
    void setStroke() const;

    bool operator==(const UIColor&) const = default;

private:
    double r_, g_, b_, a_;
};

class CIColor {
public:
    explicit CIColor(const UIColor& color) { color.getRed(&r_, &g_, &b_, &a_); }
    double red() const noexcept { return r_; }
    double green() const noexcept { return g_; }
    double blue() const noexcept { return b_; }
    double alpha() const noexcept { return a_; }

private:
    double r_ = 0, g_ = 0, b_ = 0, a_ = 0;
};
