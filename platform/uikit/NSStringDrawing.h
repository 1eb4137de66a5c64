// Measuring and drawing attributed text: a font, a foreground colour, a paragraph alignment
// and line-break mode (the attributes the interface uses). By default text wraps at word
// boundaries (inside a word when one word is too long) to the given width; lines are laid out
// from the top of the rectangle. A truncating line-break mode keeps the text on one line
// (line breaks in it drawn as symbols) and puts an ellipsis where it cuts; clipping keeps it on
// one line and cuts at the width. Layout does not depend on the drawing scale, so a 2x picture
// holds the same lines as a 1x one. Invalid UTF-8 is replaced, never rejected. [main-thread]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/uikit/CGGeometry.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"

enum class NSTextAlignment { left, center, right, justified, natural };

// Where a text that does not fit its width breaks or is cut.
enum class NSLineBreakMode { byWordWrapping, byCharWrapping, byClipping, byTruncatingHead, byTruncatingTail,
                             byTruncatingMiddle };

struct NSStringAttributes {
    UIFont font = UIFont::systemFont(12);
    UIColor foregroundColor = UIColor::black();
    NSTextAlignment alignment = NSTextAlignment::natural;
    NSLineBreakMode lineBreakMode = NSLineBreakMode::byWordWrapping;
};

// How a text lays out at a width: its lines and whether an ellipsis stands for a cut part.
struct NSTextLayoutFacts {
    int lineCount = 0;
    bool isTruncated = false;
    CGRect bounds;  // as boundingRect gives it
    std::vector<std::string> lines;  // the text of each line as laid out, before any ellipsis
};

// The rectangle the text needs when laid out at `size.width` (no wrapping when the width is
// not a positive finite number); `size.height` does not limit it, as with line-fragment-origin
// measuring. Origin (0, 0); width the widest line, height the sum of the line heights.
CGRect boundingRect(std::string_view text, CGSize size, const NSStringAttributes& attributes);

// Draws the text into the current graphics context, wrapped to the rectangle's width and
// aligned in it, its first line at the rectangle's top. Nothing outside a drawing pass.
// Callers that must not draw outside the rectangle clip to it first.
void draw(std::string_view text, CGRect rect, const NSStringAttributes& attributes);

// How `text` lays out at `width` with these attributes, as draw() lays it out.
NSTextLayoutFacts layoutFacts(std::string_view text, CGFloat width, const NSStringAttributes& attributes);
