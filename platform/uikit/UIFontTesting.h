// Test hooks for the fonts; product code does not include this header.
#pragma once

namespace ui_font_testing {

// Whether the process has loaded its fonts (made the font map) yet.
bool fontsLoaded();

}  // namespace ui_font_testing
